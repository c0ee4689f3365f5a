// The render context's device set-up and shutdown, the bloom filter, the
// process-wide vertex programs and the two lookup textures, through the
// recording fake.
#include "engine/scene_render_context.h"

#include "driver3d/pixel_shader.h"
#include "driver3d/recording_driver.h"
#include "driver3d/texture_2d_proc.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "engine/volume_fog_light.h"
#include "sl/node.h"
#include "sl/tex_coord_gen.h"
#include "util/lua_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

// Drives a render context against a fake driver that records what it is given, so the checks read
// call strings, state blocks, vertex floats and pixel constants rather than pictures. The fixture
// initialises the driver, hands it to the context and then clears the records, so what is recorded
// afterwards comes from the call under test. The bloom tests build on that fixture and follow one
// frame from the copy through two blur draws to the composite. The last tests need no context:
// they check vertex program text and evaluate the lookup texture functions directly.
extern "C"
{
#include <lua.h>
}

using namespace Engine;
using Driver3DTest::CRecordingDriver;

namespace
{
// Position of the first recorded call starting with `prefix`, at or after
// `from`; -1 when none.
int findCall(const CRecordingDriver& driver, const std::string& prefix, int from = 0)
{
    // rfind with position 0 can only match at the start, so this is a starts-with test. A negative
    // `from`, such as the -1 of an earlier failed search, begins at the first call.
    for (int i = std::max(from, 0); i < int(driver.calls.size()); ++i)
        if (driver.calls[size_t(i)].rfind(prefix, 0) == 0)
            return i;
    return -1;
}

// Members are destroyed in reverse order: the context goes first, then the Lua state, then the
// driver, so the context never outlives what it points at.
class ContextSetup : public ::testing::Test
{
protected:
    CRecordingDriver driver;
    std::unique_ptr<Util::CLuaState> lua{new Util::CLuaState};
    CSceneRenderContext ctx;

    // The records are cleared last, after the driver's own start-up calls. Tests that expect a
    // call at position 0 depend on this.
    void SetUp() override
    {
        Driver3D::CDisplaySettings settings;
        settings.width = 320;
        settings.height = 240;
        driver.init(settings, "test", false, 0);
        ctx.setDriver(&driver);
        driver.clearRecords();
    }
    void TearDown() override { ctx.setLuaState(nullptr); }

    bool isGlobalNil(const char* name)
    {
        // lua_getglobal pushes one value, nil for an unknown name. It is inspected before the pop,
        // which leaves the stack as it was.
        lua_State* L = lua->getState();
        lua_getglobal(L, name);
        const bool nil = lua_isnil(L, -1);
        lua_pop(L, 1);
        return nil;
    }
};

TEST_F(ContextSetup, InitMakesTheStateBlocksBuffersMaterialsAndShadingApi)
{
    // The Lua state is bound before init, because init is what fills it: the next check shows that
    // binding alone defines no globals.
    ctx.setLuaState(lua.get());
    ASSERT_TRUE(isGlobalNil("vertex_color0"));
    ctx.init();

    const Driver3D::CStateBlock& occlusion = ctx.occlusionStateBlock;
    // Selecting the constant factor gives plain white whatever the texture holds. With depth
    // writes off and a colour mask of 0, such a draw leaves no mark on the frame.
    EXPECT_EQ(occlusion.textureFactor.toUint32(), 0xffffffffu);
    EXPECT_EQ(occlusion.getColorArg1(0), Driver3D::TA_TFACTOR);
    EXPECT_EQ(occlusion.getColorOp(0), Driver3D::TOP_SELECTARG1);
    EXPECT_FALSE(occlusion.isDepthWriteEnabled());
    EXPECT_EQ(occlusion.colorWriteMask, 0);

    const Driver3D::CStateBlock& flare = ctx.flareStateBlock;
    EXPECT_TRUE(flare.isBlendingEnabled());
    EXPECT_EQ(flare.getSrcBlend(), 1);
    EXPECT_EQ(flare.getDstBlend(), 1);
    EXPECT_EQ(flare.getColorArg1(0), Driver3D::TA_TEXTURE);
    EXPECT_EQ(flare.getColorArg2(0), Driver3D::TA_TFACTOR);
    EXPECT_EQ(flare.getColorOp(0), Driver3D::TOP_MODULATE);
    EXPECT_EQ(flare.textureFactor.toUint32(), 0xffffffffu);
    EXPECT_FALSE(flare.isDepthWriteEnabled());
    EXPECT_EQ(flare.zFunc, 7);
    EXPECT_EQ(flare.cullMode, 2);

    // Exact positions 0 and 1: the two flare buffers are the first things init asks of the driver,
    // in this order.
    EXPECT_EQ(findCall(driver, "createVertexBuffer(1, 1, 0)"), 0);
    EXPECT_EQ(findCall(driver, "createVertexBuffer(8388737, 6, 0)"), 1); // 0x800081
    ASSERT_NE(ctx.flarePointBuffer, nullptr);
    ASSERT_NE(ctx.flareQuadBuffer, nullptr);

    const Driver3D::CStateBlock& bloom = ctx.bloomStateBlock;
    EXPECT_TRUE(bloom.isBlendingEnabled());
    // With these factors the frame becomes c * (1 - dst) + dst * alpha, so the program's alpha,
    // c0.z, decides how much of the old picture stays.
    EXPECT_EQ(bloom.getSrcBlend(), 8);
    EXPECT_EQ(bloom.getDstBlend(), 3);
    EXPECT_EQ(bloom.cullMode, 2);
    ASSERT_TRUE(bloom.pixelShader);
    // The program computes 4 * (c0.x * texel + c0.y). Constants in ps.1.x are limited to -1..1, so
    // callers pass a quarter of the real scale and bias and the _x4 restores them.
    EXPECT_EQ(bloom.pixelShader->getDesc().source,
              "ps.1.4\ntexld r0, t0\nmad_x4 r0.rgb, c0.x, r0, c0.y\n+mov r0.a, c0.z\n");
    EXPECT_FALSE(bloom.pixelShader->getDesc().isFile);

    const Driver3D::CStateBlock& coordTex = ctx.coordTexStateBlock;
    ASSERT_TRUE(coordTex.pixelShader);
    // With isFile set, `source` holds a file name; for the bloom program above it holds the
    // program text itself.
    EXPECT_EQ(coordTex.pixelShader->getDesc().source, "coord_tex.ps");
    EXPECT_TRUE(coordTex.pixelShader->getDesc().isFile);
    EXPECT_FALSE(coordTex.isDepthWriteEnabled());
    EXPECT_EQ(coordTex.zFunc, 3);

    EXPECT_EQ(ctx.vertexBufferPool.getKind(), 1);
    EXPECT_EQ(ctx.vertexBufferPool.getCapacity(), 100000u);

    ASSERT_TRUE(ctx.basePassMaterial);
    ASSERT_TRUE(ctx.viewSpaceCoordMaterial);
    ASSERT_TRUE(ctx.volumeFogMaterial);
    ASSERT_TRUE(ctx.spotDepthMaterial);
    const CMaterialDesc& base = ctx.basePassMaterial->desc;
    ASSERT_TRUE(base.diffuse);
    EXPECT_EQ(base.diffuse->kind, SL::NODE_PARAM);
    const SL::CNode* coords = ctx.viewSpaceCoordMaterial->desc.diffuse.get();
    ASSERT_NE(coords, nullptr);
    ASSERT_TRUE(coords->generator);
    EXPECT_EQ(coords->generator->matrixParam->getClassName(), "CShaderParamModelView3x4");
    // The generators' bodies: the position (through the matrix), the fog
    // gradient's value as v, the spot depth as u.
    auto kindOf = [](const SL::CNode* node)
    { return static_cast<const SL::CTexCoordGenStd*>(node->generator.get())->kind; };
    EXPECT_EQ(kindOf(coords), 0);
    const CMaterialDesc& fog = ctx.volumeFogMaterial->desc;
    EXPECT_EQ(fog.srcBlend, 3);
    EXPECT_EQ(fog.dstBlend, 7);
    EXPECT_EQ(fog.blendOp, 3);
    ASSERT_TRUE(fog.diffuse && fog.diffuse->texture);
    EXPECT_EQ(fog.diffuse->generator->params[0]->getClassName(), "CShaderParamLocalVolumeFogGradient");
    EXPECT_EQ(kindOf(fog.diffuse.get()), 33);
    const SL::CNode* depth = ctx.spotDepthMaterial->desc.diffuse.get();
    ASSERT_TRUE(depth && depth->texture);
    EXPECT_EQ(depth->generator->params[0]->getClassName(), "CShaderParamInvSpotFarPlaneDist");
    // The generators' bodies: the position (taken to view space by the
    // matrix), the fog plane's value and the depth along the spot; a body
    // that names a parameter the generator lacks would not compile.
    const struct
    {
        const SL::CNode* node;
        int32_t kind;
    } generators[] = {{coords, 0}, {fog.diffuse.get(), 33}, {depth, 34}};
    for (const auto& g : generators)
    {
        // The checked cast confirms the class that kindOf takes for granted with its static_cast.
        auto* generator = dynamic_cast<const SL::CTexCoordGenStd*>(g.node->generator.get());
        ASSERT_NE(generator, nullptr);
        EXPECT_EQ(generator->kind, g.kind);
    }

    EXPECT_FALSE(isGlobalNil("vertex_color0")); // the shading API
    EXPECT_FALSE(isGlobalNil("draw_quad"));
}

TEST_F(ContextSetup, ReleaseDeviceObjectsDropsTheBuffersMaterialsTargetsAndLuaFunctions)
{
    const int buffersBefore = driver.liveVertexBuffers; // the device's own
    ctx.setLuaState(lua.get());
    ctx.init();
    // Only the two flare buffers add to the live count, so after the release it must be back at
    // the driver's own number.
    EXPECT_EQ(driver.liveVertexBuffers, buffersBefore + 2);
    // Fills the pool before the release, so that there are targets for it to let go.
    ctx.preallocateProbeTargets(64);
    ctx.releaseDeviceObjects();
    EXPECT_EQ(ctx.flarePointBuffer, nullptr);
    EXPECT_EQ(ctx.flareQuadBuffer, nullptr);
    EXPECT_EQ(driver.liveVertexBuffers, buffersBefore);
    EXPECT_FALSE(ctx.basePassMaterial);
    EXPECT_FALSE(ctx.viewSpaceCoordMaterial);
    EXPECT_FALSE(ctx.volumeFogMaterial);
    EXPECT_TRUE(isGlobalNil("draw_quad"));
    EXPECT_EQ(ctx.vertexBufferPool.getCapacity(), 0u);
    // The pool let its targets go: given the device again, it makes new ones.
    ctx.setDriver(&driver);
    // Cleared so that the count below covers the second preallocation alone. A pool that had kept
    // its cube targets would create fewer than 2.
    driver.clearRecords();
    ctx.preallocateProbeTargets(64);
    EXPECT_EQ(driver.count("createRenderTargetCube"), 2);
}

class Bloom : public ContextSetup
{
protected:
    // Float `i` of vertex 0 of draw `d`.
    float tap(size_t d, uint32_t i) { return driver.draws.at(d).vertexFloat(0, i); }
};

TEST_F(Bloom, CopiesFiltersAndAddsTheMapWithItsConstants)
{
    // No Lua state is bound in the bloom tests, so init has to work without one.
    ctx.init();
    driver.clearRecords();
    ctx.bloomFilter(64, 0.5f, 2.f, 0.25f, 3.f, 0.75f, false);

    // 4. The back buffer (320 x 240) stretched into A.
    const int copy = findCall(driver, "copyRects");
    ASSERT_GE(copy, 0);
    EXPECT_NE(driver.calls[size_t(copy)].find("1, 6, 6) [0, 0, 320, 240 -> 0, 0, 64, 64]"), std::string::npos)
        << driver.calls[size_t(copy)];

    // 5. Bright pass with the horizontal taps, then the vertical blur.
    EXPECT_NE(findCall(driver, "setPixelShaderConstant4f(1, 0.25, -0.0625, 0, 0)"),
              -1); // scale / 8, bias / 8
    // Two blur draws and the composite. The count is asserted because tap() indexes the draws.
    ASSERT_EQ(driver.draws.size(), 3u);
    const float d = 1.f / 64.f;
    // Floats 0 to 2 are the position and the five coordinate pairs start at float 3. Tap i lies i
    // - 2 texels from the centre: i = 4 gives 2 / 64 = 0.03125, along u in the first draw and
    // along v in the second.
    for (int i = 0; i < 5; ++i)
    {
        // Vertex 0 sits at (0, 0): its five sets are the tap offsets.
        EXPECT_NEAR(tap(0, 3 + 2 * i), d * float(i - 2), 1e-6f) << i;
        EXPECT_NEAR(tap(0, 4 + 2 * i), 0.f, 1e-6f) << i;
        EXPECT_NEAR(tap(1, 3 + 2 * i), 0.f, 1e-6f) << i;
        EXPECT_NEAR(tap(1, 4 + 2 * i), d * float(i - 2), 1e-6f) << i;
    }
    EXPECT_EQ(driver.count("setPixelShaderConstant4f"), 4); // c0 and c1, c0, the composite's c0

    // 6-9. Back to the frame, the composite with A and its constant.
    const int back = driver.indexOf("setRenderTargets");
    ASSERT_GT(back, copy);
    const Driver3D::CStateBlock& composite = driver.stateBlocks.back();
    EXPECT_TRUE(composite.isBlendingEnabled());
    EXPECT_EQ(composite.getSrcBlend(), 8);
    EXPECT_EQ(composite.getDstBlend(), 3);
    ASSERT_TRUE(composite.textures[0]);
    EXPECT_EQ(composite.textures[0]->minFilter, 1);
    EXPECT_EQ(composite.textures[0]->magFilter, 1);
    EXPECT_EQ(composite.textures[0]->mipFilter, 1);
    // 3 x 0.25 = 0.75 and -3 x 0.25 x 0.25 = -0.1875. After the program's _x4 this is 3 * b -
    // 0.75, that is 3 * (b - 0.25): the post threshold is taken off before scaling.
    const Util::CVector4& c0 = driver.pixelConstants[0];
    EXPECT_FLOAT_EQ(c0.x, 0.75f);    // postScale x 0.25
    EXPECT_FLOAT_EQ(c0.y, -0.1875f); // -postScale x postThreshold x 0.25
    EXPECT_FLOAT_EQ(c0.z, 0.75f);    // modulate
    EXPECT_FLOAT_EQ(c0.w, 0.f);
    EXPECT_GT(findCall(driver, "setVertexShader(null)", back), back);
    EXPECT_EQ(driver.calls.back(), "endScene()");

    // 10. The three targets are back in the pool: a second run makes none.
    driver.clearRecords();
    // The same size as before, so the pooled targets fit. The last argument asks for the map by
    // itself, which replaces the frame instead of blending with it.
    ctx.bloomFilter(64, 0.5f, 2.f, 0.25f, 3.f, 0.75f, true);
    EXPECT_EQ(driver.count("createRenderTarget2D"), 0);
    EXPECT_FALSE(driver.stateBlocks.back().isBlendingEnabled()); // the map alone
}

TEST_F(Bloom, ZeroScaleDoesNothingThresholdsAreClampedAndOddSizesThrow)
{
    ctx.init();
    driver.clearRecords();
    // A zero in either scale is enough to skip the filter, here first the post scale and then the
    // pre scale. Not a single driver call is made, not even for the scene begin.
    ctx.bloomFilter(64, 0.5f, 2.f, 0.25f, 0.f, 1.f, false);
    ctx.bloomFilter(64, 0.5f, 0.f, 0.25f, 3.f, 1.f, false);
    EXPECT_TRUE(driver.calls.empty());

    // Thresholds are held to 0..1: 1.5 becomes 1, giving -1 / 8 = -0.125, and -1 becomes 0.
    // Unclamped, the latter would give a bias of +1.
    ctx.bloomFilter(64, 1.5f, 2.f, -1.f, 4.f, 1.f, false);
    EXPECT_NE(findCall(driver, "setPixelShaderConstant4f(1, 0.25, -0.125, 0, 0)"), -1); // bias -1
    EXPECT_FLOAT_EQ(driver.pixelConstants[0].y, 0.f);                                   // post threshold 0

    try
    {
        // 48 is not a power of two, unlike the sizes used above, and the call reports this by
        // throwing.
        ctx.bloomFilter(48, 0.5f, 2.f, 0.25f, 3.f, 1.f, false);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Render target allocation failed !!");
    }
}

TEST(StaticShaders, RegisterCreatesTheTwoDeviceRecords)
{
    CRecordingDriver driver;
    registerStaticShaders(&driver);
    EXPECT_EQ(driver.count("createVertexShaderDrvInfo"), 2);
    EXPECT_EQ(positionVertexShader.getDesc().source, "vs.1.1\ndcl_position v0\nm4x4   oPos, v0, c[0]\n");
    // m4x4 reads c0 to c3, which leaves c4 and c5 for the fog: u is the same for the whole draw,
    // and v is the dot product of c4 with the position.
    EXPECT_EQ(volumeFogVertexShader.getDesc().source, "vs.1.1\ndcl_position v0\nm4x4   oPos, v0, c[0]\n"
                                                      "mov    oT0.x, c[5].x\ndp4    oT0.y, c[4], v0\n");
}

TEST(LookupTextures, FogRampAndPackedDepthRampTexels)
{
    Util::CSmartPtr<Driver3D::CTexture> ramp(CVolumeFogLight::createRampTexture());
    auto* rampProc = dynamic_cast<Driver3D::CTexture2DProc*>(ramp.get());
    ASSERT_NE(rampProc, nullptr);
    EXPECT_EQ(rampProc->getShareName(), "fog_volume_ramp");
    // One texel wide, since only v matters. Clamping holds values outside 0..1 at the end texels,
    // where wrapping would jump to the other end of the ramp.
    EXPECT_EQ(ramp->getWidth(), 1);
    EXPECT_EQ(ramp->getHeight(), 128);
    EXPECT_EQ(ramp->addressU, Driver3D::TADDRESS_CLAMP);
    EXPECT_EQ(ramp->addressV, Driver3D::TADDRESS_CLAMP);

    CVolumeFogLight::CRampTexFunc fog;
    struct Case
    {
        float v;
        int alpha;
    } rampCases[] = {{0.f, 0}, {0.5f, 127}, {127.f / 128.f, 253}, {0.999f, 254}};
    // Alpha is v x 255 cut to an integer: 0.5 gives 127.5 and so 127, 0.999 gives 254.7 and so
    // 254. The colour starts at 9 throughout, so a channel that eval left alone would show.
    for (const Case& c : rampCases)
    {
        Util::CRGBA colour(9, 9, 9, 9);
        fog.eval(colour, 0.3f, c.v);
        EXPECT_EQ(colour.A, c.alpha) << c.v;
        EXPECT_EQ(colour.R, 0);
        EXPECT_EQ(colour.G, 0);
        EXPECT_EQ(colour.B, 0);
    }

    Util::CSmartPtr<Driver3D::CTexture> zRamp(createZRampPackedTexture());
    auto* zProc = dynamic_cast<Driver3D::CTexture2DProc*>(zRamp.get());
    ASSERT_NE(zProc, nullptr);
    EXPECT_EQ(zProc->getShareName(), "*Z_RAMP_PACKED_AS_RGB");
    EXPECT_EQ(zRamp->getWidth(), 2048);
    EXPECT_EQ(zRamp->getHeight(), 1);

    COmniLight::CZRampPackedTexFn packed;
    struct ZCase
    {
        float u;
        int red, green;
    } zCases[] = {
        {0.f, 0, 0},
        {0.5f, 1023 & 255, (1023 >> 3) & 0xE0}, // a = 1023: red 255, green 0x60
        {1.f, 2047 & 255, 0xE0},
        {256.5f / 2047.f, 0, 0x20}, // a = 256: the first step of the top bits
    };
    // The index a = u x 2047 has 11 bits: red takes the low 8, green the top 3 in its highest
    // bits. For a = 1023, 1023 >> 3 is 0x7F and the mask leaves 0x60. The 256.5 case sits half a
    // step up, so float rounding cannot drop it to 255.
    for (const ZCase& c : zCases)
    {
        Util::CRGBA colour(9, 9, 9, 9);
        packed.eval(colour, c.u, 0.7f);
        EXPECT_EQ(colour.R, c.red) << c.u;
        EXPECT_EQ(colour.G, c.green) << c.u;
        EXPECT_EQ(colour.B, 0);
        EXPECT_EQ(colour.A, 0);
    }
}
} // namespace
