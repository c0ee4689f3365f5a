// Test support for the device layer: loads libkestrelgfx.so with dlopen, as
// the executable does, creates drivers through the exported entry point, and
// sees every device call through a counting proxy. The proxy is installed by
// this test program's own Direct3DCreate9, which the library resolves before
// the stand-in's (the program exports its symbols).
#pragma once

#include "counting_device.h"
#include "driver3d/driver.h"
#include "driver3d/drv_wnd.h"
#include "driver3d/util3d.h"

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

// Everything the library writes to stderr (its log) while alive.
class CStderrCapture
{
public:
    CStderrCapture();
    ~CStderrCapture();
    std::string text(); // stops the capture on first call
    std::vector<std::string> lines();

private:
    int m_saved = -1;
    std::string m_path;
    std::string m_text;
    bool m_done = false;
};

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
