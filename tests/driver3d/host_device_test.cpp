// The device host against the real device library: the library is loaded by
// file name from this program's own folder, as the executable loads it, and
// drives a hidden device; what was drawn is read back from the back buffer.
// Textures, targets and shaders are the executable's own kinds, made into
// device objects by the library.
#include "driver3d/cubic_texture_composite.h"
#include "driver3d/cubic_texture_proc.h"
#include "driver3d/driver.h"
#include "driver3d/driver_loader.h"
#include "driver3d/drv_wnd.h"
#include "driver3d/dynamic_vertex_buffer_pool.h"
#include "driver3d/pooled_render_target.h"
#include "driver3d/render_target_pool.h"
#include "driver3d/simple_mesh.h"
#include "driver3d/state_block.h"
#include "driver3d/texture_2d_file.h"
#include "driver3d/texture_3d_bitmap.h"
#include "driver3d/vertex_format.h"
#include "driver3d/vertex_shader.h"
#include "util/bitmap.h"
#include "util/matrix34.h"
#include "util/memory_stream.h"
#include "util/smart_ptr.h"
#include "util/vector.h"

#include "log_capture.h"
#include "pixel_check.h"
#include "real_driver_fixture.h"
#include "stderr_capture.h"
#include "temp_dir.h"
#include "tga_fixture.h"

#include <gtest/gtest.h>

#include <d3d9.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Driver3D;

namespace
{
// 8-bit channels may differ by 2: rasterisers round colour conversions
// differently, and that is all the tolerance covers.
const int TOLERANCE = 2;
const int EDGE = 64;

void expectPixel(uint32_t actual, uint32_t expected, const std::string& where)
{
    expectPixelNear(actual, expected, TOLERANCE, where);
}

// Red, green and blue only: what a texel's alpha leaves in the back buffer
// depends on the back buffer's format.
void expectColour(uint32_t actual, Util::CRGBA expected, const std::string& where)
{
    expectPixel(actual | 0xFF000000u, expected.toUint32() | 0xFF000000u, where.c_str());
}

// A copy of `object` made as scene files carry textures: written as a
// polymorphic pointer, read back through the class registry.
template <class T> T* streamedCopy(Util::IStreamable& object)
{
    Util::CMemoryStream out(true);
    Util::IStreamable* pointer = &object;
    out.serialPtr(pointer);
    Util::CMemoryStream in(false);
    in.setBuffer(out.getBuffer());
    Util::IStreamable* read = nullptr;
    in.serialPtr(read);
    T* typed = dynamic_cast<T*>(read);
    EXPECT_NE(nullptr, typed);
    if (!typed)
        delete read;
    return typed;
}

// 64 x 64 pixels.
class HostDevice : public RealDriverFixture
{
protected:
    HostDevice() : RealDriverFixture(EDGE, EDGE) {}
};
} // namespace

TEST_F(HostDevice, SimpleMeshDrawsItsTriangles)
{
    // The left half of the screen, as two triangles.
    const float positions[] = {0, 0, 0.5f, 32, 0, 0.5f, 32, 64, 0.5f, 0, 64, 0.5f};
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    CSimpleMesh mesh;
    ASSERT_TRUE(mesh.create(driver.get(), positions, 4, indices, 2));

    beginFrame();
    driver->setStateBlock(flat(Util::CRGBA(200, 100, 50, 255)));
    driver->setVertexShader(nullptr);
    mesh.draw();
    driver->endScene();

    const std::vector<uint32_t> pixels = readBack();
    ASSERT_EQ(size_t(EDGE * EDGE), pixels.size());
    expectPixel(pixels[10 * EDGE + 10], 0xFFC86432, "inside");
    expectPixel(pixels[50 * EDGE + 20], 0xFFC86432, "inside, lower");
    expectPixel(pixels[10 * EDGE + 50], 0xFF000000, "outside");
    mesh.release();
}

// Ranges of the dynamic pool drawn from the library's own buffers: the second
// range of a frame must not disturb the first, and the next frames reuse the
// buffers without leaving old vertices behind.
TEST_F(HostDevice, DynamicRangesDrawAcrossFrames)
{
    CDynamicVertexBufferPool pool;
    pool.init(BUFFER_DYNAMIC, 64);
    const TVertexFormat format = VF_POSITION;

    // A quad as two triangles covering [x0, x1) x [y0, y1).
    auto writeQuad = [](CDynamicVertexRange& range, float x0, float y0, float x1, float y1)
    {
        float* data = static_cast<float*>(range.lock());
        ASSERT_NE(nullptr, data);
        const float quad[6][3] = {{x0, y0, 0.5f}, {x1, y0, 0.5f}, {x1, y1, 0.5f},
                                  {x0, y0, 0.5f}, {x1, y1, 0.5f}, {x0, y1, 0.5f}};
        std::memcpy(data + size_t(range.getFirstVertex()) * 3, quad, sizeof quad);
        range.unlock();
    };

    for (int frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE(frame);
        // Left quarter in frame 0, then further right each frame.
        const float x = float(frame) * 16.f;
        CDynamicVertexRange top = pool.alloc(format, 6);
        writeQuad(top, x, 0, x + 16, 32);
        CDynamicVertexRange bottom = pool.alloc(format, 6);
        writeQuad(bottom, x, 32, x + 16, 64);
        EXPECT_EQ(6, bottom.getFirstVertex());

        beginFrame();
        driver->setStateBlock(flat(Util::CRGBA(0, 255, 0, 255)));
        driver->setVertexShader(nullptr);
        ASSERT_NE(nullptr, top.getVertexBuffer(driver.get()));
        driver->drawTriList(uint32_t(top.getFirstVertex()), 2);
        ASSERT_NE(nullptr, bottom.getVertexBuffer(driver.get()));
        driver->drawTriList(uint32_t(bottom.getFirstVertex()), 2);
        driver->endScene();

        const std::vector<uint32_t> pixels = readBack();
        ASSERT_EQ(size_t(EDGE * EDGE), pixels.size());
        const int cx = int(x) + 8;
        expectPixel(pixels[16 * EDGE + cx], 0xFF00FF00, "top quad");
        expectPixel(pixels[48 * EDGE + cx], 0xFF00FF00, "bottom quad");
        const int other = (cx + 32) % EDGE;
        expectPixel(pixels[16 * EDGE + other], 0xFF000000, "elsewhere");
        pool.nextFrame();
    }
}

// A file texture loaded from a TGA shows its texels: texel (x, y) of the
// loaded picture appears where texture coordinates ((x + 0.5) / 4, (y + 0.5) / 2)
// are drawn.
TEST_F(HostDevice, FileTextureShowsItsPicture)
{
    TempDir dir;
    const std::vector<Util::CRGBA> texels = HostTest::sampleTexels();
    dir.write("picture.tga", HostTest::makeTga(4, 2, texels));
    Util::CSmartPtr<CTexture2DFile> texture(
        new CTexture2DFile(dir.path() + "/picture.tga", CTexture2DFile::RGBA));
    texture->setPointFiltering();

    drawFullScreen(texture.get());
    const std::vector<uint32_t> pixels = readBack();
    ASSERT_EQ(size_t(EDGE * EDGE), pixels.size());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            expectColour(pixels[size_t(32 * y + 16) * EDGE + size_t(16 * x + 8)], texels[size_t(y * 4 + x)],
                         "texel " + std::to_string(x) + "," + std::to_string(y));
}

// A file that cannot be found gives the default picture, 16 x 16 black with
// both diagonals red, and says so in the log.
TEST_F(HostDevice, MissingFileShowsTheDefaultTexture)
{
    TempDir dir;
    Util::CSmartPtr<CTexture2DFile> texture(
        new CTexture2DFile(dir.path() + "/absent.tga", CTexture2DFile::RGBA));
    texture->setPointFiltering();
    LogCapture log;
    drawFullScreen(texture.get());
    EXPECT_NE(std::string::npos,
              log.text().find("Can't find texture " + dir.path() + "/absent.tga, building default texture"))
        << log.text();

    const std::vector<uint32_t> pixels = readBack();
    ASSERT_EQ(size_t(EDGE * EDGE), pixels.size());
    const Util::CRGBA red(255, 0, 0, 255), black(0, 0, 0, 255);
    struct
    {
        int x, y;
        Util::CRGBA colour;
    } const cases[] = {
        {0, 0, red},   {7, 7, red},   {15, 15, red}, {15, 0, red},    {0, 15, red},   {8, 7, red},
        {3, 0, black}, {8, 2, black}, {0, 8, black}, {14, 15, black}, {6, 10, black},
    };
    // 4 x 4 pixels a texel.
    for (const auto& c : cases)
        expectColour(pixels[size_t(4 * c.y + 2) * EDGE + size_t(4 * c.x + 2)], c.colour,
                     "texel " + std::to_string(c.x) + "," + std::to_string(c.y));
}

// Textures with one share name use one device texture, whichever of them made
// it; another conversion of the same file is another device texture.
TEST_F(HostDevice, ShareNameSharesTheDeviceTexture)
{
    TempDir dir;
    const std::vector<Util::CRGBA> texels = HostTest::sampleTexels();
    dir.write("picture.tga", HostTest::makeTga(4, 2, texels));
    const std::string file = dir.path() + "/picture.tga";
    Util::CSmartPtr<CTexture2DFile> first(new CTexture2DFile(file, CTexture2DFile::RGBA));
    Util::CSmartPtr<CTexture2DFile> second(new CTexture2DFile(file, CTexture2DFile::RGBA));
    Util::CSmartPtr<CTexture2DFile> normals(new CTexture2DFile(file, CTexture2DFile::NormalMap));

    IDirect3DBaseTexture9* shared = boundDeviceTexture(first.get());
    ASSERT_NE(nullptr, shared);
    EXPECT_EQ(shared, boundDeviceTexture(second.get()));
    IDirect3DBaseTexture9* other = boundDeviceTexture(normals.get());
    EXPECT_NE(nullptr, other);
    EXPECT_NE(shared, other);

    // The one that made it gone, the other still shows the picture.
    first = nullptr;
    second->setPointFiltering();
    drawFullScreen(second.get());
    const std::vector<uint32_t> pixels = readBack();
    ASSERT_EQ(size_t(EDGE * EDGE), pixels.size());
    expectColour(pixels[16 * EDGE + 8], texels[0], "texel 0,0");
    expectColour(pixels[48 * EDGE + 40], texels[6], "texel 2,1");
}

// The normalisation cube map sampled through the device: each face holds the
// directions of its side of the cube, laid out as the device reads cube faces.
// Every sample aims at the centre of one texel, whose value encodes the
// texel's corner direction d as (d + 1) x 127 per channel.
TEST_F(HostDevice, NormalizerCubeFacesPointTheirWay)
{
    const uint32_t size = 16;
    const float step = 2.f / float(size);
    Util::CSmartPtr<CCubicTextureProc> cube(normalizerCubeMap(size));
    cube->setPointFiltering();

    struct CFace
    {
        const char* name;
        Util::CVector axis, column, row; // the device's face layout
        Util::CRGBA axisColour;
    };
    const CFace faces[] = {
        {"+X", {1, 0, 0}, {0, 0, -1}, {0, -1, 0}, {254, 127, 127, 255}},
        {"-X", {-1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {0, 127, 127, 255}},
        {"+Y", {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {127, 254, 127, 255}},
        {"-Y", {0, -1, 0}, {1, 0, 0}, {0, 0, -1}, {127, 0, 127, 255}},
        {"+Z", {0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {127, 127, 254, 255}},
        {"-Z", {0, 0, -1}, {-1, 0, 0}, {0, -1, 0}, {127, 127, 0, 255}},
    };
    auto encode = [](Util::CVector d)
    {
        d.normalize();
        return Util::CRGBA(int((d.x + 1) * 127), int((d.y + 1) * 127), int((d.z + 1) * 127), 255);
    };

    // Per face two texels: the one whose corner is the axis itself, and one
    // four columns on and two rows back, which tells the layout's handedness.
    struct CSample
    {
        std::string what;
        Util::CVector aim;
        Util::CRGBA expected;
    };
    std::vector<CSample> samples;
    for (const CFace& f : faces)
    {
        const Util::CVector toCentre = (f.column + f.row) * (step / 2);
        samples.push_back({std::string(f.name) + " axis", f.axis + toCentre, f.axisColour});
        const Util::CVector corner = f.axis + f.column * (4 * step) - f.row * (2 * step);
        samples.push_back({std::string(f.name) + " off axis", corner + toCentre, encode(corner)});
    }

    // One 8 x 8 cell a sample, every corner of its quad aiming the same way.
    std::vector<float> corners;
    for (size_t k = 0; k < samples.size(); ++k)
    {
        const float x = float(8 * (k % 8)), y = float(8 * (k / 8));
        const Util::CVector& d = samples[k].aim;
        const float quad[4][2] = {{x, y}, {x + 8, y}, {x + 8, y + 8}, {x, y + 8}};
        for (const auto& q : quad)
            corners.insert(corners.end(), {q[0], q[1], d.x, d.y, d.z});
    }
    drawQuads(cube.get(), 3, corners);

    const std::vector<uint32_t> pixels = readBack();
    ASSERT_EQ(size_t(EDGE * EDGE), pixels.size());
    for (size_t k = 0; k < samples.size(); ++k)
        expectColour(pixels[(8 * (k / 8) + 4) * EDGE + 8 * (k % 8) + 4], samples[k].expected,
                     samples[k].what);
}

// A target given back to the pool is handed out again for the same kind and
// size: the same object over the same device texture, still holding what was
// drawn into it.
TEST_F(HostDevice, PoolHandsBackTheSameDeviceTarget)
{
    CRenderTargetPool pool;
    pool.setDriver(driver.get());

    CTexture2DRenderable* target = pool.allocPow2RT2D(CTexture::COLOR_BUFFER, EDGE);
    ASSERT_NE(nullptr, target);
    EXPECT_EQ(CTexture::COLOR_BUFFER, target->getFormat());
    EXPECT_EQ(EDGE, target->getWidth());
    EXPECT_EQ(EDGE, target->getHeight());
    driver->setRenderTarget(target, nullptr, 0);
    driver->beginScene();
    driver->clear(CLEAR_COLOR, Util::CRGBA(30, 160, 90, 255), 1.f, 0);
    driver->endScene();
    driver->setRenderTarget(nullptr, nullptr, 0);
    IDirect3DBaseTexture9* deviceTarget = boundDeviceTexture(target);
    ASSERT_NE(nullptr, deviceTarget);
    {
        CPooledRenderTarget handle(&pool, target);
    }

    // While it is free, another size is another target.
    CPooledRenderTarget smaller(&pool, pool.allocPow2RT2D(CTexture::COLOR_BUFFER, EDGE / 2));
    ASSERT_NE(nullptr, smaller.get());
    EXPECT_NE(static_cast<CTexture*>(target), smaller.get());

    CTexture2DRenderable* again = pool.allocPow2RT2D(CTexture::COLOR_BUFFER, EDGE);
    ASSERT_EQ(target, again);
    EXPECT_EQ(deviceTarget, boundDeviceTexture(again));
    again->setPointFiltering();
    drawFullScreen(again);
    const std::vector<uint32_t> pixels = readBack();
    ASSERT_EQ(size_t(EDGE * EDGE), pixels.size());
    expectColour(pixels[32 * EDGE + 32], Util::CRGBA(30, 160, 90, 255), "pooled target's contents");
    EXPECT_TRUE(pool.freeRT(again));

    // The same for cube targets.
    CTextureCubicRenderable* cube = pool.allocPow2RTCubic(CTexture::COLOR_BUFFER, 16);
    ASSERT_NE(nullptr, cube);
    EXPECT_EQ(16, cube->getSize());
    IDirect3DBaseTexture9* deviceCube = boundDeviceTexture(cube);
    ASSERT_NE(nullptr, deviceCube);
    EXPECT_TRUE(pool.freeRT(cube));
    CTextureCubicRenderable* cubeAgain = pool.allocPow2RTCubic(CTexture::COLOR_BUFFER, 16);
    EXPECT_EQ(cube, cubeAgain);
    EXPECT_EQ(deviceCube, boundDeviceTexture(cubeAgain));
    EXPECT_TRUE(pool.freeRT(cubeAgain));
    driver->setStateBlock(textured(nullptr));
}

// A vertex shader made from assembly text places the vertices and colours
// them from a constant.
TEST_F(HostDevice, AssemblyVertexShaderDraws)
{
    CVertexShader shader("vs.1.1\n"
                         "dcl_position v0\n"
                         "m4x4 oPos, v0, c0\n"
                         "mov oD0, c4\n",
                         false);
    EXPECT_FALSE(shader.isCreated());
    const float positions[] = {0, 0, 0.5f, 32, 0, 0.5f, 32, 64, 0.5f, 0, 64, 0.5f};
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    CSimpleMesh mesh;
    ASSERT_TRUE(mesh.create(driver.get(), positions, 4, indices, 2));

    CStateBlock block;
    block.enableDepthTest(false);
    block.enableDepthWrite(false);
    block.cullMode = CULL_NONE;
    block.setColorStage(0, TA_DIFFUSE, TA_DIFFUSE, TOP_SELECTARG1);
    block.setAlphaStage(0, TA_DIFFUSE, TA_DIFFUSE, TOP_SELECTARG1);

    beginFrame();
    driver->setStateBlock(block);
    driver->setVertexShader(&shader);
    driver->setWorldViewProjConstants(0);
    driver->setVertexShaderConstant4f(4, 0.2f, 0.6f, 1.f, 1.f);
    mesh.draw();
    driver->setVertexShader(nullptr);
    driver->endScene();
    EXPECT_TRUE(shader.isCreated());

    const std::vector<uint32_t> pixels = readBack();
    ASSERT_EQ(size_t(EDGE * EDGE), pixels.size());
    expectPixel(pixels[10 * EDGE + 10], 0xFF3399FF, "inside");
    expectPixel(pixels[50 * EDGE + 20], 0xFF3399FF, "inside, lower");
    expectPixel(pixels[10 * EDGE + 50], 0xFF000000, "outside");
    mesh.release();
}

// Textures read from a stream whose images the device cannot take together
// get no device texture, and the library logs why; the same kinds with
// matching images do get one.
TEST_F(HostDevice, MismatchedImagesFromAStreamGiveNoDeviceTexture)
{
    TempDir dir;
    dir.write("square.tga", HostTest::makeTga(64, 64, std::vector<Util::CRGBA>(64 * 64, {10, 20, 30, 255})));
    dir.write("tall.tga", HostTest::makeTga(64, 128, std::vector<Util::CRGBA>(64 * 128, {10, 20, 30, 255})));
    auto composite = [&](bool withTallFace)
    {
        CCubicTextureComposite original;
        for (int face = 0; face < 6; ++face)
        {
            const std::string name = withTallFace && face == 3 ? "tall.tga" : "square.tga";
            original.setFace(face, new CTexture2DFile(dir.path() + "/" + name, CTexture2DFile::RGBA));
        }
        return Util::CSmartPtr<CCubicTextureComposite>(streamedCopy<CCubicTextureComposite>(original));
    };
    auto volume = [&](uint32_t lastSliceEdge)
    {
        CTexture3DBitmap original;
        original.slices().resize(3);
        for (size_t i = 0; i < 3; ++i)
        {
            const uint32_t edge = i == 2 ? lastSliceEdge : 4;
            original.slices()[i].create(edge, edge, Util::CBitmap::PixelRGBA);
        }
        return Util::CSmartPtr<CTexture3DBitmap>(streamedCopy<CTexture3DBitmap>(original));
    };

    {
        Util::CSmartPtr<CCubicTextureComposite> good = composite(false);
        Util::CSmartPtr<CTexture3DBitmap> goodVolume = volume(4);
        ASSERT_TRUE(good && goodVolume);
        EXPECT_NE(nullptr, boundDeviceTexture(good.get()));
        EXPECT_NE(nullptr, boundDeviceTexture(goodVolume.get()));
    }

    Util::CSmartPtr<CCubicTextureComposite> bad = composite(true);
    Util::CSmartPtr<CTexture3DBitmap> badVolume = volume(8);
    ASSERT_TRUE(bad && badVolume);
    CStderrCapture log;
    EXPECT_EQ(nullptr, boundDeviceTexture(bad.get()));
    EXPECT_EQ(nullptr, boundDeviceTexture(badVolume.get()));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("Required size is 64 x 64, found size")) << text;
    EXPECT_NE(std::string::npos, text.find("for face 3 is 64 x 128, tex id is " + bad->getShareName()))
        << text;
    EXPECT_NE(std::string::npos, text.find("Volume texture slice 2 differs from slice 0")) << text;
}
