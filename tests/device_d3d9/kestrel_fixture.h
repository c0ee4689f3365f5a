// Test support for the device layer: loads libkestrelgfx.so with dlopen, as
// the executable does, creates drivers through the exported entry point, and
// sees every device call through a counting proxy. The proxy is installed by
// this test program's own Direct3DCreate9, which the library resolves before
// the stand-in's (the program exports its symbols).
#pragma once

#include "counting_device.h"
#include "driver3d/driver.h"
#include "driver3d/drv_wnd.h"
#include "driver3d/state_block.h"
#include "driver3d/util3d.h"
#include "stderr_capture.h"

#include <gtest/gtest.h>

#include <d3d9_standin.h>

#include <string>
#include <vector>

namespace Driver3D
{
class CDriverDX9; // the library's driver; IDriver is its first and only base
}

namespace KestrelTest
{
// A buffer lock seen by the device: the buffer, offset, size, flags.
struct CLockRecord
{
    void* buffer;
    UINT offset;
    UINT size;
    DWORD flags;
};

// Every vertex- and index-buffer lock since the last clear.
std::vector<CLockRecord>& lockLog();

Driver3D::IDriver* createDriver();
void deleteDriver(Driver3D::IDriver* driver);

// World and view matrices to identity and a projection onto a target of
// width x height pixels (origin top left).
void screenSpace(Driver3D::IDriver* driver, float width, float height);

// A quad over [x0, x1] x [y0, y1] in target pixels at depth z, texture
// coordinates 0 to 1, drawn with the current states.
void drawScreenQuad(Driver3D::IDriver* driver, float x0, float y0, float x1, float y1, float z = 0.5f);

// Depth test and writes off, no culling; stage 0 shows the texture's colour
// and alpha, or the diffuse colour when there is no texture.
Driver3D::CStateBlock showing(Driver3D::CTexture* texture);

// A driver made, initialised (800 x 600, hidden) and shut down per test.
class CDriverTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    void init(const Driver3D::CDisplaySettings& settings = Driver3D::CDisplaySettings());

    CCountingDevice* device() const { return CCountingDirect3D::lastDevice(); }
    // Device calls recorded since the last clearCalls whose text starts with `prefix`.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const;
    void clearCalls() { device()->calls.clear(); }

    Driver3D::IDriver* driver = nullptr;
};
} // namespace KestrelTest
