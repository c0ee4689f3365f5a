// Small program-side texture kinds for the device-layer tests: a 2D texture
// over one bitmap, a volume over slice bitmaps and a cube over face bitmaps,
// each with the share name the test gives (empty: not shared), and a resource
// listener that counts what it hears.
#pragma once

#include "driver3d/cubic_texture.h"
#include "driver3d/resource_listener.h"
#include "driver3d/texture_2d.h"
#include "driver3d/texture_3d.h"
#include "util/bitmap.h"

#include <string>
#include <vector>

namespace KestrelTest
{
// Texture classes that keep their images in public members, so a test paints or resizes the
// bitmaps directly and the driver then fetches them through the virtual getters when it uploads.
// Tests set the refresh flag before a draw and read the request, release and listener counters
// afterwards. The counters start at zero and are not reset by these classes, so an expected value
// is a total since construction.
class CTestTexture2D : public Driver3D::CTexture2D
{
public:
    explicit CTestTexture2D(const std::string& shareName = std::string()) : m_shareName(shareName) {}
    bool isShared() override { return !m_shareName.empty(); }
    bool needsRefresh() override { return refresh; }
    void releaseBitmaps() override { ++released; }
    std::string getShareName() override { return m_shareName; }
    int getWidth() override { return bitmap.isEmpty() ? 0 : int(bitmap.getWidth()); }
    int getHeight() override { return bitmap.isEmpty() ? 0 : int(bitmap.getHeight()); }
    // Hands out the member itself, so the texture keeps ownership. An empty bitmap still gives a
    // non-null pointer here, unlike CTestCube::getFaceBitmap.
    Util::CBitmap* getBitmap() override
    {
        ++requests;
        return &bitmap;
    }

    Util::CBitmap bitmap;
    int released = 0;
    int requests = 0; // getBitmap calls
    bool refresh = false;

private:
    std::string m_shareName;
};

class CTestVolume : public Driver3D::CTexture3D
{
public:
    explicit CTestVolume(const std::string& shareName = "test volume") : m_shareName(shareName) {}
    // Not shared whatever the name, although the default name is not empty; in CTestTexture2D the
    // name decides.
    bool isShared() override { return false; }
    void releaseBitmaps() override {}
    std::string getShareName() override { return m_shareName; }
    // The size is that of slice 0 alone, so a test can give later slices another layout without
    // this class noticing.
    int getWidth() override { return slices.empty() ? 0 : int(slices[0].getWidth()); }
    int getHeight() override { return slices.empty() ? 0 : int(slices[0].getHeight()); }
    uint32_t getNumSlices() override { return uint32_t(slices.size()); }
    // The index is not checked and must be below getNumSlices(). The pointer goes into the vector,
    // so resizing `slices` makes it invalid.
    Util::CBitmap* getSlice(uint32_t index) override { return &slices[index]; }
    void releaseSlice(uint32_t) override {}

    std::vector<Util::CBitmap> slices;

private:
    std::string m_shareName;
};

class CTestCube : public Driver3D::CCubicTexture
{
public:
    explicit CTestCube(const std::string& shareName) : m_shareName(shareName) {}
    void releaseBitmaps() override {}
    std::string getShareName() override { return m_shareName; }
    Util::CBitmap* getFaceBitmap(int face) override
    {
        // Counted before the empty check, so a face without an image still shows that it was asked
        // for.
        ++requests[face];
        return faces[face].isEmpty() ? nullptr : &faces[face];
    }

    Util::CBitmap faces[6];
    int requests[6] = {}; // getFaceBitmap calls per face

private:
    std::string m_shareName;
};

class CCountingListener : public Driver3D::IResourceListener
{
public:
    void onTextureCreated() override { ++texturesCreated; }
    void onTextureUploaded() override { ++texturesUploaded; }
    void onCubeTextureUploaded() override { ++cubesUploaded; }
    void onPixelShaderCreated() override { ++pixelShadersCreated; }
    void onVertexShaderCreated() override { ++vertexShadersCreated; }
    void onPixelShaderCompiled() override { ++pixelCompiles; }
    void onVertexShaderCompiled() override { ++vertexCompiles; }
    void onVertexBufferCreated() override {}
    void onIndexBufferCreated() override {}

    int texturesCreated = 0, texturesUploaded = 0, cubesUploaded = 0;
    int pixelShadersCreated = 0, vertexShadersCreated = 0, pixelCompiles = 0, vertexCompiles = 0;
};
} // namespace KestrelTest
