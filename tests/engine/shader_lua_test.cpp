// Lua-scripted shaders through the recording fake: compile results stand in
// for the device layer's, and the script's "setup" sets constants and samplers.
#include "engine/lua_shading_api.h"
#include "engine/shader_lua.h"

#include "driver3d/texture_2d_file.h"
#include "recording_driver.h"
#include "sl/shading_context.h"
#include "util/lua_exception.h"
#include "util/lua_object.h"
#include "util/lua_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

using ::testing::HasSubstr;

namespace
{
struct CShaderLuaFixture : ::testing::Test
{
    std::unique_ptr<Util::CLuaState> lua{new Util::CLuaState};
    Driver3DTest::CRecordingDriver driver;
    SL::CShadingContext ctx;
    Util::CSmartPtr<Engine::CShaderLua> shader{new Engine::CShaderLua};

    CShaderLuaFixture()
    {
        lua->openLibraries();
        Engine::registerShadingApi(*lua);
        Driver3D::CShaderCacheEntry vs;
        vs.assembly = "vs asm";
        vs.constants["mvp"] = {0, 4};
        vs.constants["offset"] = {4, 1};
        driver.compileResults["VS"] = vs;
        Driver3D::CShaderCacheEntry ps;
        ps.assembly = "ps asm";
        ps.constants["tint"] = {2, 1};
        ps.samplerNames = {"diffuseMap", "", "diffuseMap", "other"};
        ps.buildSamplerIndex();
        driver.compileResults["PS"] = ps;
        driver.compileUnknownSucceeds = false;
    }

    // The shader's table, whose setup is the given Lua function body.
    void setSetup(const std::string& body)
    {
        lua->executeChunk("t = tex('a.tga'); s = {}\nfunction s:setup(c)\n" + body + "\nend", "setup");
        lua_getglobal(lua->getState(), "s");
        Util::CLuaObject table(*lua, "s");
        shader->setSources("myShader", "VS", "vs_1_1", "PS", "ps_2_0", table);
    }

    std::string setupError()
    {
        try
        {
            shader->setup(&driver, ctx);
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return std::string();
    }
};

const char* kAllSet = "set_vs_constant_mvp('mvp'); set_vs_constant('offset', 1, 2, 3, 4)\n"
                      "set_ps_constant('tint', CVector4(0.5, 0.25, 1, 1)); set_sampler('diffuseMap', t)\n"
                      "set_sampler('other', t)";
} // namespace

TEST_F(CShaderLuaFixture, ConstantsAndSamplersAreSentPerDraw)
{
    setSetup(kAllSet);
    ASSERT_EQ(setupError(), "");
    ASSERT_EQ(driver.compileDefines.size(), 2u);
    EXPECT_EQ(driver.compileDefines[0][0].first, "DIRECT3D");
    EXPECT_EQ(driver.compileDefines[0][1].first, "VS_1_1");
    EXPECT_EQ(driver.compileDefines[0][2].first, "PS_2_0");
    const float eps = 0.f; // values are copied, never computed
    EXPECT_NEAR(driver.vertexConstants[4].x, 1.f, eps);
    EXPECT_NEAR(driver.vertexConstants[4].w, 4.f, eps);
    EXPECT_NEAR(driver.pixelConstants[2].y, 0.25f, eps);
    ASSERT_FALSE(driver.stateBlocks.empty());
    const Driver3D::CStateBlock& block = driver.stateBlocks.back();
    // One sampler name on two stages gets the texture on both.
    EXPECT_TRUE(block.textures[0].get());
    EXPECT_EQ(block.textures[0].get(), block.textures[2].get());
    EXPECT_FALSE(block.textures[1].get());

    driver.pixelConstants.clear();
    ASSERT_EQ(setupError(), "");
    EXPECT_EQ(driver.compileDefines.size(), 2u); // compiled once
    EXPECT_NEAR(driver.pixelConstants[2].x, 0.5f, eps);
    EXPECT_EQ(Engine::CShaderLua::getCurrentShader(), nullptr);
}

TEST_F(CShaderLuaFixture, FogSelectsTheFogBlock)
{
    setSetup(kAllSet);
    driver.fog.enabled = true;
    ASSERT_EQ(setupError(), "");
    EXPECT_EQ(&shader->getStateBlock(0), &shader->getStateBlock(0));
    EXPECT_NE(&shader->getStateBlock(0), &shader->getStateBlock(1));
    EXPECT_TRUE(shader->getStateBlock(0).pixelShader.get());
}

TEST_F(CShaderLuaFixture, SetupErrors)
{
    struct Case
    {
        const char* body;
        std::vector<const char*> texts;
    } cases[] = {
        {"set_vs_constant('mvp', CMatrix34())",
         {"Size mismatch for shader param 'mvp' in shader 'myShader', expected number of rows is 4, given "
          "number was 3",
          "level 1 : func = set_vs_constant"}},
        {"set_sampler('nope', t)",
         {"Trying to set unknown sampler 'nope' in shader 'myShader'",
          "\n Available samplers are : \ndiffuseMap\nother\n"}},
        {"set_ps_constant('nope', 1)", {"Couldn't find constant names 'nope' in shader 'myShader'"}},
        {"set_vs_constant_mvp('mvp'); set_ps_constant('tint', 1); set_sampler('diffuseMap', t); "
         "set_sampler('other', t)",
         {"While setupping a lua shader, constant 'offset' wasn't setupped"}},
        {"set_vs_constant_mvp('mvp'); set_vs_constant('offset', 1); set_ps_constant('tint', 1); "
         "set_sampler('diffuseMap', t)",
         {"While setupping a lua shader, sampler 'other' wasn't setupped"}},
    };
    for (const Case& c : cases)
    {
        shader = new Engine::CShaderLua;
        setSetup(c.body);
        driver.pixelConstants.clear();
        std::string error = setupError();
        for (const char* text : c.texts)
            EXPECT_THAT(error, HasSubstr(text)) << c.body;
        EXPECT_EQ(Engine::CShaderLua::getCurrentShader(), nullptr);
    }
    // The unset constant is reported after the others were sent.
    EXPECT_NEAR(driver.pixelConstants[2].x, 1.f, 0.f);
    EXPECT_EQ(Util::ELuaException::getLiveCount(), 0);
}

TEST_F(CShaderLuaFixture, OutsideSetupTexts)
{
    std::string error;
    Util::CVector4 row;
    EXPECT_FALSE(Engine::setShaderConstant(true, "c", &row, 1, error));
    EXPECT_EQ(error, "Trying to set constant outside of shader setup");
    EXPECT_FALSE(Engine::setShaderSampler("s", nullptr, error));
    EXPECT_EQ(error, "Trying to set a sampler outside of shader setup");
    lua->executeChunk("t = tex('a.tga')", "x");
    for (const char* code :
         {"set_vs_constant('c', 1, 2, 3, 4)", "set_vs_constant_mvp('c')", "set_sampler('s', t)"})
    {
        try
        {
            lua->executeChunk(code, "x");
            ADD_FAILURE() << code;
        }
        catch (const std::exception& e)
        {
            EXPECT_THAT(e.what(), HasSubstr("outside of shader setup")) << code;
        }
    }
    try
    {
        lua->executeChunk("constant_matrix(3)", "x");
        ADD_FAILURE();
    }
    catch (const std::exception&)
    {
    }
    EXPECT_EQ(Util::ELuaException::getLiveCount(), 0);
}

TEST_F(CShaderLuaFixture, VertexConstantRowsFromFourNumbers)
{
    setSetup(kAllSet);
    ASSERT_EQ(setupError(), "");
    const Util::CVector4& r = driver.vertexConstants[4];
    EXPECT_EQ(r.x, 1.f);
    EXPECT_EQ(r.y, 2.f);
    EXPECT_EQ(r.z, 3.f);
    EXPECT_EQ(r.w, 4.f);
}

TEST_F(CShaderLuaFixture, ACompileErrorThrowsOnEveryDraw)
{
    setSetup(kAllSet);
    driver.compileResults.erase("VS");
    driver.compileError = "bad vs";
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(setupError(), "Lua scripted shader  myShader : vertex shader parse error : \n bad vs");
}
