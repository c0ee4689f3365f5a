// Drawing into render targets: a set of two colour targets with a depth
// target of its own, written by one pixel program; and targets that the
// device lost, made again after the reset, drawn into and sampled.
#include "kestrel_fixture.h"
#include "pixel_check.h"
#include "test_kinds.h"

#include "driver3d/pixel_shader.h"
#include "driver3d/util3d.h"
#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "util/bitmap.h"
#include "util/matrix34.h"
#include "util/smart_ptr.h"
#include "util/vector4.h"

#include <d3dx9shader.h>

#include <cstring>

using namespace KestrelTest;
using Driver3D::CTexture;

namespace
{
// Cleared and constant colours reach float targets exactly; 8-bit targets and
// the back buffer may round by 1.
const float FLOAT_EPSILON = 1e-6f;
const int TOLERANCE = 1;

void expectPixel(uint32_t actual, uint32_t expected, const std::string& what)
{
    expectPixelNear(actual, expected, TOLERANCE, what);
}

// The texels of a four-float target, through a system-memory copy.
bool readFloats(Driver3D::IDriver* driver, Driver3D::CTexture2DRenderable* target, Util::CBitmap& bitmap)
{
    Util::CSmartPtr<Driver3D::CTexture2DRenderable> copy = driver->createRenderTarget2D(
        CTexture::FMT_A32B32G32R32F, target->getWidth(), target->getHeight(), "", true);
    return copy && driver->getRenderTargetData(copy, target) && copy->readBack(bitmap, false) == 1;
}

void expectTexel(const Util::CBitmap& bitmap, uint32_t x, uint32_t y, const Util::CVector4& expected,
                 const std::string& what)
{
    float texel[4];
    bitmap.getPixel(x, y, 0, texel);
    const float want[4] = {expected.x, expected.y, expected.z, expected.w};
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(texel[c], want[c], FLOAT_EPSILON) << what << " channel " << c;
}

class CTargetSetTest : public CDriverTest
{
protected:
    // Draws into a two-target set whose depth buffer holds 0.5 while the back
    // buffer's holds 1, and checks what each target received.
    void drawIntoTwoTargets(int multiSampleType, bool ownDepthTarget);
};
} // namespace

void CTargetSetTest::drawIntoTwoTargets(int multiSampleType, bool ownDepthTarget)
{
    Driver3D::CDisplaySettings settings;
    settings.width = 64;
    settings.height = 64;
    settings.multiSampleType = multiSampleType;
    init(settings);
    ASSERT_EQ(driver->getSettings().multiSampleType, multiSampleType);
    ASSERT_GE(driver->getCaps().numRenderTargets, 2);
    Util::CSmartPtr<Driver3D::CTexture2DRenderable> first =
        driver->createRenderTarget2D(CTexture::FMT_A32B32G32R32F, 16, 16, "first", false);
    Util::CSmartPtr<Driver3D::CTexture2DRenderable> second =
        driver->createRenderTarget2D(CTexture::FMT_A32B32G32R32F, 16, 16, "second", false);
    Util::CSmartPtr<Driver3D::CTexture2DRenderable> depth =
        ownDepthTarget ? driver->createRenderTarget2D(CTexture::DEPTH_STENCIL_BUFFER, 16, 16, "depth", false)
                       : nullptr;
    ASSERT_TRUE(first && second && (depth || !ownDepthTarget));

    // COLOR0 gets the constant, COLOR1 its complement.
    Util::CSmartPtr<Driver3D::CPixelShader> shader =
        new Driver3D::CPixelShader("float4 colour;\n"
                                   "struct OUT { float4 c0 : COLOR0; float4 c1 : COLOR1; };\n"
                                   "OUT main()\n{\n"
                                   "    OUT o;\n    o.c0 = colour;\n    o.c1 = 1.0 - colour;\n"
                                   "    return o;\n}\n",
                                   false);
    shader->setLanguage(Driver3D::SHADER_LANGUAGE_HLSL);
    shader->setProfile("ps_2_0");
    driver->createPixelShaderDrvInfo(shader);
    ASSERT_NE(shader->getShaderInfo(), nullptr);

    Driver3D::CRenderTargetSet set;
    set.colorTargets[0] = first.get();
    set.colorTargets[1] = second.get();
    set.enabled[1] = true;
    set.depthTarget = depth.get();

    // The set's depth buffer holds 0.5 while the back buffer's holds 1: only
    // what is nearer than 0.5 can reach the set's targets.
    driver->beginScene();
    driver->setRenderTargets(set);
    driver->clear(Driver3D::CLEAR_COLOR | Driver3D::CLEAR_DEPTH, Util::CRGBA(0, 0, 0, 0), 0.5f, 0);
    driver->setRenderTarget(nullptr, nullptr, 0);
    driver->clear(Driver3D::CLEAR_COLOR | Driver3D::CLEAR_DEPTH, Util::CRGBA(0, 0, 0, 255), 1.f, 0);
    driver->setRenderTargets(set);

    Driver3D::CStateBlock block;
    block.enableDepthTest(true);
    block.enableDepthWrite(true);
    block.cullMode = Driver3D::CULL_NONE;
    block.pixelShader = shader;
    driver->setStateBlock(block);
    screenSpace(driver, 16.f, 16.f);
    const Util::CVector4 farColour(1.f, 1.f, 1.f, 1.f), nearColour(0.25f, 0.5f, 0.75f, 1.f);
    shader->setConstant(driver, "colour", &farColour, 1);
    drawScreenQuad(driver, 0.f, 0.f, 16.f, 16.f, 0.75f);
    shader->setConstant(driver, "colour", &nearColour, 1);
    drawScreenQuad(driver, 0.f, 0.f, 8.f, 16.f, 0.25f);
    // Back on the back buffer alone, the same program leaves target 1 as it was.
    driver->setRenderTarget(nullptr, nullptr, 0);
    block.enableDepthTest(false);
    driver->setStateBlock(block);
    screenSpace(driver, 64.f, 64.f);
    shader->setConstant(driver, "colour", &farColour, 1);
    drawScreenQuad(driver, 0.f, 0.f, 64.f, 64.f, 0.5f);
    driver->endScene();
    block.pixelShader = nullptr;
    driver->setStateBlock(block);
    Util::CBitmap frame;
    ASSERT_TRUE(driver->readBackBuffer(frame));
    expectPixel(frame.getPixel(32, 32), 0xFFFFFFFF, "back buffer");

    Util::CBitmap texels;
    ASSERT_TRUE(readFloats(driver, first, texels));
    expectTexel(texels, 3, 8, nearColour, "target 0, near quad");
    expectTexel(texels, 12, 8, Util::CVector4(0.f, 0.f, 0.f, 0.f), "target 0, behind the depth");
    ASSERT_TRUE(readFloats(driver, second, texels));
    expectTexel(texels, 3, 8, Util::CVector4(0.75f, 0.5f, 0.25f, 0.f), "target 1, near quad");
    expectTexel(texels, 12, 8, Util::CVector4(0.f, 0.f, 0.f, 0.f), "target 1, behind the depth");
}

// Both cases draw into two float targets of 16 x 16 with a depth buffer that
// is not multisampled: the set's own depth target, or (with multisampling on
// and no depth target in the set) the driver's depth target for textures.
TEST_F(CTargetSetTest, TwoTargetsAreDrawnIntoWithANonMultisampledDepthBuffer)
{
    struct Case
    {
        const char* name;
        int multiSampleType;
        bool ownDepthTarget;
    };
    const Case cases[] = {{"the set's depth target", 0, true},
                          {"the driver's depth target under multisampling", 4, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (driver->getWindow()->device)
        {
            TearDown();
            SetUp();
        }
        drawIntoTwoTargets(c.multiSampleType, c.ownDepthTarget);
    }
}

TEST_F(CDriverTest, TargetsAreMadeAgainAfterAResetAndSampleWhatIsDrawnIntoThem)
{
    Driver3D::CDisplaySettings settings;
    settings.width = 64;
    settings.height = 64;
    init(settings);
    Util::CSmartPtr<Driver3D::CTexture2DRenderable> target =
        driver->createRenderTarget2D(CTexture::COLOR_BUFFER, 16, 16, "target", false);
    Util::CSmartPtr<Driver3D::CTextureCubicRenderable> cube =
        driver->createRenderTargetCube(CTexture::COLOR_BUFFER, 16, "cube");
    ASSERT_TRUE(target && cube);
    target->setPointFiltering();

    // One block for the whole test: the target on stage 0, shown as it is.
    Driver3D::CStateBlock showTarget;
    showTarget.enableDepthTest(false);
    showTarget.enableDepthWrite(false);
    showTarget.cullMode = Driver3D::CULL_NONE;
    showTarget.setColorStage(0, Driver3D::TA_TEXTURE, Driver3D::TA_DIFFUSE, Driver3D::TOP_SELECTARG1);
    showTarget.setAlphaStage(0, Driver3D::TA_TEXTURE, Driver3D::TA_DIFFUSE, Driver3D::TOP_SELECTARG1);
    showTarget.textures[0] = target.get();

    // Fills the 2D target and cube face 4, then shows the target on the back
    // buffer; returns the screen's centre and the copied face's centre.
    auto renderAndSample =
        [&](Util::CRGBA targetColour, Util::CRGBA faceColour, uint32_t& shown, uint32_t& face)
    {
        driver->beginScene();
        driver->setRenderTarget(target, nullptr, 0);
        driver->clear(Driver3D::CLEAR_COLOR, targetColour, 1.f, 0);
        driver->setRenderTarget(cube, nullptr, 4);
        driver->clear(Driver3D::CLEAR_COLOR, faceColour, 1.f, 0);
        driver->setRenderTarget(nullptr, nullptr, 0);
        driver->clear(Driver3D::CLEAR_COLOR, Util::CRGBA(0, 0, 0, 255), 1.f, 0);
        driver->setStateBlock(showTarget);
        screenSpace(driver, 64.f, 64.f);
        drawScreenQuad(driver, 0.f, 0.f, 64.f, 64.f, 0.5f);
        driver->endScene();
        Util::CBitmap frame;
        ASSERT_TRUE(driver->readBackBuffer(frame));
        shown = frame.getPixel(32, 32);
        const Driver3D::CTextureRect whole = {0, 0, 16, 16};
        driver->copyRects(cube, nullptr, 1, &whole, &whole, 4, 0);
        ASSERT_TRUE(driver->readBackBuffer(frame));
        face = frame.getPixel(8, 63 - 8);
    };

    uint32_t shown = 0, face = 0;
    renderAndSample(Util::CRGBA(255, 0, 0, 255), Util::CRGBA(0, 0, 255, 255), shown, face);
    expectPixel(shown, 0xFFFF0000, "before the loss");
    expectPixel(face, 0xFF0000FF, "cube face before the loss");
    for (CTexture* t : {static_cast<CTexture*>(target.get()), static_cast<CTexture*>(cube.get())})
        EXPECT_TRUE(t->takeContentsLost(true)) << "a new target has nothing to show yet";

    IDirect3DDevice9* real = device()->real();
    D3D9StandIn::setDeviceLost(real, true);
    ASSERT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_LOST);
    D3D9StandIn::setDeviceLost(real, false);
    ASSERT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_NEEDS_RESET);
    clearCalls();
    driver->reset();
    ASSERT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_OK);
    EXPECT_EQ(callsStartingWith("CreateTexture").size(), 1u) << "the 2D target, made again at once";
    EXPECT_EQ(callsStartingWith("CreateCubeTexture").size(), 1u) << "the cube target, made again at once";
    for (CTexture* t : {static_cast<CTexture*>(target.get()), static_cast<CTexture*>(cube.get())})
    {
        EXPECT_TRUE(t->takeContentsLost(true)) << "lost with the device";
        EXPECT_FALSE(t->takeContentsLost(true)) << "reported once";
    }

    renderAndSample(Util::CRGBA(0, 255, 0, 255), Util::CRGBA(255, 255, 0, 255), shown, face);
    expectPixel(shown, 0xFF00FF00, "drawn after the reset");
    expectPixel(face, 0xFFFFFF00, "cube face drawn after the reset");
    for (CTexture* t : {static_cast<CTexture*>(target.get()), static_cast<CTexture*>(cube.get())})
        EXPECT_FALSE(t->takeContentsLost(false)) << "drawing into it is not a loss";

    showTarget.textures[0] = nullptr;
    driver->setStateBlock(showTarget);
}

// The screen-space filter's two ps.1.4 programs assemble, and the blur averages
// five taps: across a black/white edge the filtered row steps down by 0.2 per
// texel over the five texels whose taps straddle it.
TEST_F(CDriverTest, TheFilterBlursAnEdge)
{
    for (const char* program : {CUtil3D::BLUR_SHADER_TEXT, CUtil3D::BRIGHT_PASS_SHADER_TEXT})
    {
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        EXPECT_EQ(
            D3DXAssembleShader(program, UINT(std::strlen(program)), nullptr, nullptr, 0, &code, &errors),
            S_OK)
            << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : program);
        for (ID3DXBuffer* buffer : {code, errors})
            if (buffer)
                buffer->Release();
    }

    Driver3D::CDisplaySettings settings;
    settings.width = 64;
    settings.height = 64;
    init(settings);
    const int SIZE = 16, EDGE = 8; // texels x < EDGE are white
    Util::CSmartPtr<CTestTexture2D> source = new CTestTexture2D();
    source->bitmap.create(SIZE, SIZE, Util::CBitmap::PixelRGBA);
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x)
        {
            const uint8_t v = x < EDGE ? 255 : 0;
            const uint8_t texel[4] = {v, v, v, 255};
            std::memcpy(source->bitmap.getLevelData(0) + (y * SIZE + x) * 4, texel, 4);
        }
    Util::CSmartPtr<Driver3D::CTexture2DRenderable> target =
        driver->createRenderTarget2D(CTexture::FMT_A32B32G32R32F, SIZE, SIZE, "blurred", false);
    ASSERT_TRUE(target);

    const int xOffsets[5] = {-2, -1, 0, 1, 2}, yOffsets[5] = {0, 0, 0, 0, 0};
    driver->getUtil3D()->filter(source.get(), target.get(), SIZE, nullptr, xOffsets, yOffsets, 1.f, 0.f);
    driver->setRenderTarget(nullptr, nullptr, 0);
    Util::CBitmap bitmap;
    ASSERT_TRUE(readFloats(driver, target, bitmap));
    // 8-bit source texels summed and scaled in float: exact to 8-bit steps.
    const float STEP = 1.f / 255.f;
    for (int x = 0; x < SIZE; ++x)
    {
        int white = 0;
        for (int tap : xOffsets)
        {
            const int at = x + tap < 0 ? 0 : x + tap >= SIZE ? SIZE - 1 : x + tap; // clamped
            white += at < EDGE;
        }
        for (int y : {0, SIZE / 2, SIZE - 1})
        {
            float texel[4];
            bitmap.getPixel(uint32_t(x), uint32_t(y), 0, texel);
            EXPECT_NEAR(texel[0], 0.2f * float(white), STEP) << "texel " << x << "," << y;
            EXPECT_NEAR(texel[3], 0.2f * 5.f, STEP) << "alpha " << x << "," << y;
        }
    }
}
