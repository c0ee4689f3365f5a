// The Lua shading API through the device library, headless: a script makes a
// shader from HLSL sources with "create_shader" and draws it with "draw_quad"
// and "draw_quad_reverse"; a Lua material script's description gives a
// light-map shader that draws its emissive colour.
#include "engine/lua_material.h"
#include "engine/lua_shading_api.h"
#include "engine/scene_render_context.h"
#include "sl/shader.h"
#include "sl/shading_context.h"
#include "util/lua_state.h"

#include "engine_device_util.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using EngineDeviceTest::opaque;

// 8-bit channels may differ by 2: texels and constants are each rounded to
// 8 bits once before the product.
const int TOLERANCE = 2;

class LuaDevice : public RealDriverFixture
{
protected:
    Engine::CSceneRenderContext ctx;
    std::unique_ptr<Util::CLuaState> lua{new Util::CLuaState};

    void SetUp() override
    {
        RealDriverFixture::SetUp();
        ctx.setDriver(driver.get());
        ctx.pixelShaderLevel = 1;
        lua->openLibraries();
        Engine::registerShadingApi(*lua);
        ctx.setLuaState(lua.get());
    }
    void TearDown() override
    {
        ctx.setLuaState(nullptr);
        ctx.setDriver(nullptr);
        RealDriverFixture::TearDown();
    }

    // Runs the text; the error text, or "" on success.
    std::string run(const std::string& code)
    {
        try
        {
            lua->executeChunk(code, "test");
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return std::string();
    }
};

// A texture whose upper half (v < 0.5) is one colour and lower half another,
// 16 texels high so that filtering mixes them only near the middle; a pixel
// shader showing it times a constant set in "setup".
const char* const kShaderScript = R"(
tx = tex_lua_2d(16, 16, function(u, v)
  if v < 0.5 then return 200, 100, 40, 255 end
  return 40, 120, 220, 255
end, 'lua device halves')
sh = create_shader({
  Name = 'tinted',
  TargetVSModel = 'vs_2_0',
  TargetPSModel = 'ps_2_0',
  VertexShader = [[
#pragma pack_matrix (row_major)
float4x4 mvp;
struct VS_INPUT { float4 Position : POSITION; float2 uv : TEXCOORD0; };
struct VS_OUTPUT { float4 Position : POSITION; float2 uv : TEXCOORD0; };
VS_OUTPUT main(VS_INPUT v)
{
  VS_OUTPUT o;
  o.Position = mul(mvp, v.Position);
  o.uv = v.uv;
  return o;
}
]],
  PixelShader = [[
float4 tint;
sampler2D diffuseMap;
float4 main(float2 uv : TEXCOORD0) : COLOR
{
  return tex2D(diffuseMap, uv) * tint;
}
]],
  setup = function(self, c)
    set_vs_constant_mvp('mvp')
    set_ps_constant('tint', 0.5, 1, 0.25, 1)
    set_sampler('diffuseMap', tx)
  end
})
)";
} // namespace

TEST_F(LuaDevice, CreatedShaderDrawsTexelTimesConstantAndReverseMirrorsV)
{
    ASSERT_EQ(run(kShaderScript), "");
    std::vector<uint32_t> frames[2];
    int i = 0;
    for (const char* draw : {"draw_quad(sh, 0, 0, 1, 1)", "draw_quad_reverse(sh, 0, 0, 1, 1)"})
    {
        beginFrame();
        ASSERT_EQ(run(draw), "") << draw;
        driver->endScene();
        driver->setVertexShader(nullptr);
        frames[i] = readBack();
        ASSERT_EQ(frames[i].size(), size_t(width * height)) << draw;
        ++i;
    }
    // Texel x (0.5, 1, 0.25): v = 0 is the top of the rectangle.
    const uint32_t upper = opaque(100, 100, 10), lower = opaque(20, 120, 55);
    for (int y : {2, height / 4, height / 2 - 4})
        for (int x : {2, width / 2, width - 3})
        {
            const int mirrored = height - 1 - y;
            const std::string where = std::to_string(x) + ", " + std::to_string(y);
            expectPixelNear(pixel(frames[0], x, y), upper, TOLERANCE, "draw_quad upper " + where);
            expectPixelNear(pixel(frames[0], x, mirrored), lower, TOLERANCE, "draw_quad lower " + where);
            expectPixelNear(pixel(frames[1], x, y), lower, TOLERANCE, "draw_quad_reverse upper " + where);
            expectPixelNear(pixel(frames[1], x, mirrored), upper, TOLERANCE,
                            "draw_quad_reverse lower " + where);
        }
}

TEST_F(LuaDevice, LuaMaterialLightMapShaderDrawsItsEmissiveColour)
{
    const std::string file = ::testing::TempDir() + "lua_device_material.lua";
    std::ofstream(file) << "glow = { emissive = color(0.2, 0.6, 0.4, 1), double_sided = true }\n";
    Util::CSmartPtr<Engine::CLuaMaterial> material(new Engine::CLuaMaterial(file, "glow"));
    ASSERT_TRUE(material->getDescription(&ctx).emissive.get());

    const float w = float(width), h = float(height);
    std::unique_ptr<Driver3D::IVertexBuffer> quad =
        makeQuads(2, {0, 0, 0, 0, w, 0, 1, 0, w, h, 1, 1, 0, h, 0, 1});
    ASSERT_TRUE(quad);
    SL::CShader* shader = material->getLightMapShader(&ctx, quad->getVertexFormat(), 0);
    ASSERT_TRUE(shader);
    ctx.setupIdentityWorldMatrix();
    shader->prepare(driver.get());
    for (int pass : {0, 1})
        shader->getStateBlock(pass).enableDepthTest(false);
    beginFrame();
    shader->setup(driver.get(), ctx.shadingContext);
    driver->setVertexBuffer(quad.get());
    driver->drawQuads(0, 1);
    driver->endScene();
    driver->setVertexShader(nullptr);
    const std::vector<uint32_t> frame = readBack();
    ASSERT_EQ(frame.size(), size_t(width * height));
    // 0.2, 0.6, 0.4 of 255, rounded.
    for (int y : {3, height / 2, height - 4})
        for (int x : {3, width / 2, width - 4})
            expectPixelNear(pixel(frame, x, y), opaque(51, 153, 102), TOLERANCE, "emissive");
}

// A material script chaining 2,000 products writes an expression deeper than
// the compiler takes: the material's shader is the complex-shader tree, and
// the log names the material.
TEST_F(LuaDevice, LuaMaterialTooDeepToWriteGetsTheComplexTree)
{
    const std::string file = ::testing::TempDir() + "lua_device_deep_material.lua";
    std::ofstream(file) << "local x = color(0.5, 0.5, 0.5, 1)\n"
                           "for i = 1, 2000 do x = mul(x, color(1, 1, 1, 1)) end\n"
                           "deep = { emissive = x, double_sided = true }\n";
    Util::CSmartPtr<Engine::CLuaMaterial> material(new Engine::CLuaMaterial(file, "deep"));
    LogCapture log;
    ASSERT_TRUE(material->getDescription(&ctx).emissive.get());
    std::unique_ptr<Driver3D::IVertexBuffer> quad =
        makeQuads(2, {0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1});
    ASSERT_TRUE(quad);
    auto* shader =
        dynamic_cast<SL::CShaderShadeTree*>(material->getLightMapShader(&ctx, quad->getVertexFormat(), 0));
    ASSERT_TRUE(shader);
    for (int pass : {SL::CShaderShadeTree::PASS_NO_FOG, SL::CShaderShadeTree::PASS_FOG})
    {
        EXPECT_EQ(SL::CShaderPass::ORIGIN_COMPLEX_TREE, shader->passes[pass].origin);
        EXPECT_TRUE(shader->passes[pass].hasProgram());
    }
    EXPECT_NE(log.text().find("Shade tree of Lua material 'deep' (" + file + ") is nested too deeply"),
              std::string::npos)
        << log.text();
}

// A script's create_shader with a pixel program that once crashed the demo
// (10,000 ifs in sequence: SPIRV-Cross's recursion per statement overflowed
// the compile thread, 18 s after the call) or ran for minutes (830,000
// steps) fails the call with the compiler's budget error, within a CPU bound
// of 3 s where the refusal takes well under one.
TEST_F(LuaDevice, CreateShaderPastTheCompilersBudgetFailsAtOnce)
{
    std::string ifs, steps;
    for (int i = 0; i < 10000; ++i)
        ifs += "  if (a > 0.5) s += a;\n";
    for (int i = 0; i < 830000; ++i)
        steps += "a++;\n";
    for (const std::string* body : {&ifs, &steps})
    {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const std::string script =
            "ok, message = pcall(create_shader, { Name = 'big', TargetVSModel = 'vs_3_0', TargetPSModel = "
            "'ps_3_0', VertexShader = [[\nfloat4 main(float4 p : POSITION) : POSITION { return p; }\n]], "
            "PixelShader = [[\nfloat4 main(float4 c : COLOR0) : COLOR\n{\n  float a = c.x;\n  float s = "
            "0;\n" +
            *body +
            "  return float4(s, s, s, 1);\n}\n]] })\n"
            "assert(not ok, 'created')\n"
            "assert(message:find('program too complex', 1, true), message)\n";
        EXPECT_EQ(run(script), "");
        getrusage(RUSAGE_SELF, &after);
        auto seconds = [](const rusage& u)
        {
            return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                   double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
        };
#if defined(__SANITIZE_ADDRESS__)
        const double slowdown = 5;
#else
        const double slowdown = 1;
#endif
        EXPECT_LT(seconds(after) - seconds(before), 3.0 * slowdown);
    }
}
