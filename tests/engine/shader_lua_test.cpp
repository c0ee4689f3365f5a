// Lua-scripted shaders through the recording fake: compile results stand in
// for the device layer's, and the script's "setup" sets constants and samplers.
#include "engine/lua_shading_api.h"
#include "engine/scene_render_context.h"
#include "engine/shader_lua.h"

#include "driver3d/cubic_texture_proc.h"
#include "driver3d/texture_2d_file.h"
#include "util/bitmap.h"
#include "recording_driver.h"
#include "sl/shading_context.h"
#include "util/lua_exception.h"
#include "util/lua_object.h"
#include "util/lua_state.h"
#include "util/matrix4.h"

#include <luabind/luabind.hpp>
#include <luabind/object.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using ::testing::HasSubstr;

namespace
{
// Holds what one scripted shader needs: a Lua state, a recording driver with two canned compile
// results and a shader without sources. A test gives the script to setSetup, then calls setupError
// for each draw it wants to imitate. Members are destroyed in reverse order, so the Lua state
// outlives the shader that was given one of its tables.
struct CShaderLuaFixture : ::testing::Test
{
    std::unique_ptr<Util::CLuaState> lua{new Util::CLuaState};
    Driver3DTest::CRecordingDriver driver;
    SL::CShadingContext ctx;
    Util::CSmartPtr<Engine::CShaderLua> shader{new Engine::CShaderLua};

    // The keys "VS" and "PS" are also the source texts that setSetup passes, so compiling these
    // sources yields the results stored here. The names in the results decide what a script may
    // set, and what it must set before setup succeeds.
    CShaderLuaFixture()
    {
        lua->openLibraries();
        Engine::registerShadingApi(*lua);
        Driver3D::CShaderCacheEntry vs;
        vs.assembly = "vs asm";
        // The pair is the first register and the number of rows: mvp takes registers 0 to 3 and
        // offset register 4, which is why the tests look for offset in vertexConstants[4].
        vs.constants["mvp"] = {0, 4};
        vs.constants["offset"] = {4, 1};
        driver.compileResults["VS"] = vs;
        Driver3D::CShaderCacheEntry ps;
        ps.assembly = "ps asm";
        ps.constants["tint"] = {2, 1};
        // The position in the list is the sampler's stage: diffuseMap sits on 0 and 2, stage 1 has
        // no sampler, and other is on 3.
        ps.samplerNames = {"diffuseMap", "", "diffuseMap", "other"};
        // Must follow the names, since the index is built from them; changing samplerNames later
        // calls for another build.
        ps.buildSamplerIndex();
        driver.compileResults["PS"] = ps;
        // A source that is not a key of compileResults now fails to compile, which the tests with
        // broken programs rely on.
        driver.compileUnknownSucceeds = false;
    }

    // The shader's table, whose setup is the given Lua function body.
    void setSetup(const std::string& body)
    {
        // The body becomes the method s:setup(c), so it sees the table as self and the shading
        // context as c. The texture t is a global, so a body can name it without creating it.
        lua->executeChunk("t = tex('a.tga'); s = {}\nfunction s:setup(c)\n" + body + "\nend", "setup");
        lua_getglobal(lua->getState(), "s");
        Util::CLuaObject table(*lua, "s");
        shader->setSources("myShader", "VS", "vs_1_1", "PS", "ps_2_0", table);
    }

    // Runs one setup and turns an exception into its text. An empty string means that setup went
    // through, so tests compare with "" for success.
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

// Sets each constant and sampler that the two canned results declare. Setup refuses a script that
// leaves one out, so a name added to those results has to be added here too.
const char* kAllSet = "set_vs_constant_mvp('mvp'); set_vs_constant('offset', 1, 2, 3, 4)\n"
                      "set_ps_constant('tint', CVector4(0.5, 0.25, 1, 1)); set_sampler('diffuseMap', t)\n"
                      "set_sampler('other', t)";
} // namespace

// Two setups in a row separate what happens once, the compile, from what happens per draw, the
// sending of values.
TEST_F(CShaderLuaFixture, ConstantsAndSamplersAreSentPerDraw)
{
    setSetup(kAllSet);
    ASSERT_EQ(setupError(), "");
    // One entry per compiled program, the vertex program first.
    ASSERT_EQ(driver.compileDefines.size(), 2u);
    EXPECT_EQ(driver.compileDefines[0][0].first, "DIRECT3D");
    // The models given to setSources as "vs_1_1" and "ps_2_0" come back as upper-case defines, and
    // the vertex program gets the pixel model's define as well.
    EXPECT_EQ(driver.compileDefines[0][1].first, "VS_1_1");
    EXPECT_EQ(driver.compileDefines[0][2].first, "PS_2_0");
    const float eps = 0.f; // values are copied, never computed
    EXPECT_NEAR(driver.vertexConstants[4].x, 1.f, eps);
    EXPECT_NEAR(driver.vertexConstants[4].w, 4.f, eps);
    EXPECT_NEAR(driver.pixelConstants[2].y, 0.25f, eps);
    ASSERT_FALSE(driver.stateBlocks.empty());
    // The last block sent to the driver is the one that this setup filled.
    const Driver3D::CStateBlock& block = driver.stateBlocks.back();
    // One sampler name on two stages gets the texture on both.
    EXPECT_TRUE(block.textures[0].get());
    // Stages 0 and 2 share the name diffuseMap and so the same texture object; stage 1, whose name
    // is empty, stays without one.
    EXPECT_EQ(block.textures[0].get(), block.textures[2].get());
    EXPECT_FALSE(block.textures[1].get());

    // Emptied so that the tint found below can come from the second setup and not from the first.
    driver.pixelConstants.clear();
    ASSERT_EQ(setupError(), "");
    EXPECT_EQ(driver.compileDefines.size(), 2u); // compiled once
    EXPECT_NEAR(driver.pixelConstants[2].x, 0.5f, eps);
    // The current shader is what the script's set functions act on. It has to be null again once
    // setup returns, or a later call outside setup would change this shader.
    EXPECT_EQ(Engine::CShaderLua::getCurrentShader(), nullptr);
}

TEST_F(CShaderLuaFixture, FogSelectsTheFogBlock)
{
    setSetup(kAllSet);
    driver.fog.enabled = true;
    ASSERT_EQ(setupError(), "");
    // getStateBlock returns a reference to a stored block: index 0 gives the same address twice,
    // while 0 and 1 are separate objects.
    EXPECT_EQ(&shader->getStateBlock(0), &shader->getStateBlock(0));
    EXPECT_NE(&shader->getStateBlock(0), &shader->getStateBlock(1));
    EXPECT_TRUE(shader->getStateBlock(0).pixelShader.get());
}

// The first three scripts fail inside a set function, at the faulty call. The last two run to
// their end, and the name left unset is found afterwards.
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
        // A new shader per case, so that no compiled program or value set by the previous script
        // can hide an error. The Lua state is kept, and setSetup replaces its global s.
        shader = new Engine::CShaderLua;
        setSetup(c.body);
        // Cleared per case, so the value checked after the loop belongs to the last script: its
        // set_ps_constant('tint', 1) puts 1 into x of register 2.
        driver.pixelConstants.clear();
        std::string error = setupError();
        for (const char* text : c.texts)
            EXPECT_THAT(error, HasSubstr(text)) << c.body;
        // A setup that ends in an exception must clear the current shader just as a successful one
        // does.
        EXPECT_EQ(Engine::CShaderLua::getCurrentShader(), nullptr);
    }
    // The unset constant is reported after the others were sent.
    EXPECT_NEAR(driver.pixelConstants[2].x, 1.f, 0.f);
    // The exceptions raised inside Lua calls have been destroyed by now; a count above zero would
    // mean that one outlived its handler.
    EXPECT_EQ(Util::ELuaException::getLiveCount(), 0);
}

// The C++ functions report failure by returning false and filling in the text, while their Lua
// counterparts raise an error that leaves executeChunk as an exception.
TEST_F(CShaderLuaFixture, OutsideSetupTexts)
{
    std::string error;
    Util::CVector4 row;
    EXPECT_FALSE(Engine::setShaderConstant(true, "c", &row, 1, error));
    EXPECT_EQ(error, "Trying to set constant outside of shader setup");
    EXPECT_FALSE(Engine::setShaderSampler("s", nullptr, error));
    EXPECT_EQ(error, "Trying to set a sampler outside of shader setup");
    // A real texture is needed so that set_sampler fails for being called outside setup and not
    // for a bad argument.
    lua->executeChunk("t = tex('a.tga')", "x");
    for (const char* code :
         {"set_vs_constant('c', 1, 2, 3, 4)", "set_vs_constant_mvp('c')", "set_sampler('s', t)"})
    {
        try
        {
            lua->executeChunk(code, "x");
            // Reached when the call did not throw, which is the failure being looked for.
            ADD_FAILURE() << code;
        }
        catch (const std::exception& e)
        {
            EXPECT_THAT(e.what(), HasSubstr("outside of shader setup")) << code;
        }
    }
    try
    {
        // A number is no valid argument here. What counts is that an exception comes out; its text
        // is left open.
        lua->executeChunk("constant_matrix(3)", "x");
        ADD_FAILURE();
    }
    catch (const std::exception&)
    {
    }
    EXPECT_EQ(Util::ELuaException::getLiveCount(), 0);
}

// Four separate numbers fill one register in the order x, y, z, w. They land in register 4, where
// offset is placed by its {4, 1} entry.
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
    // Without its entry the source "VS" is unknown, so the compile fails and reports compileError.
    driver.compileResults.erase("VS");
    driver.compileError = "bad vs";
    // The second round shows that a failed compile does not leave the shader marked as compiled:
    // setup tries again and throws the same text.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(setupError(), "Lua scripted shader  myShader : vertex shader parse error : \n bad vs");
}

namespace
{
// Adds a render context, which puts create_shader and the draw_quad functions into the Lua state.
// As a member of the derived fixture it is destroyed before the driver and the Lua state it points
// to.
struct CContextLuaFixture : CShaderLuaFixture
{
    Engine::CSceneRenderContext rc;
    CContextLuaFixture()
    {
        driver.init(Driver3D::CDisplaySettings(), "test", false, 0);
        rc.driver = &driver;
        rc.setLuaState(lua.get());
    }
    // Runs a chunk and returns its error text, or an empty string on success. Globals stay in the
    // state between calls, so a texture or shader made in one run can be used by the next.
    std::string run(const std::string& code)
    {
        try
        {
            lua->executeChunk(code, "x");
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return std::string();
    }
};

// The setup function looks up the global t when it runs, not when the shader is created, so t must
// exist by the first draw. It sets each name of the canned results, and ps_2_0 needs a
// pixelShaderLevel of 1 to be accepted.
const char* kCreate =
    "sh = create_shader({ Name = 'q', TargetPSModel = 'ps_2_0', VertexShader = 'VS',\n"
    "  PixelShader = 'PS', setup = function(self, c)\n"
    "    set_vs_constant_mvp('mvp'); set_vs_constant('offset', 0)\n"
    "    set_ps_constant('tint', 1); set_sampler('diffuseMap', t); set_sampler('other', t) end })\n";
} // namespace

TEST_F(CContextLuaFixture, CreateShaderFollowsThePixelShaderModel)
{
    ASSERT_EQ(run("t = tex('a.tga')"), "");
    rc.pixelShaderLevel = 0;
    // At level 0 the context stands for ps_1_4, so a shader that asks for ps_2_0 is turned down.
    EXPECT_THAT(run(kCreate), HasSubstr("ps_1_4 was selected, can't create a shader with model : ps_2_0"));
    rc.pixelShaderLevel = 1;
    ASSERT_EQ(run(kCreate), "");
    lua_getglobal(lua->getState(), "sh");
    auto* created = dynamic_cast<Engine::CShaderLua*>(lua->toRefCounted(-1));
    // Popping the stack slot does not free the shader: the global sh still refers to it, so the
    // plain pointer stays valid.
    lua_pop(lua->getState(), 1);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->getName(), "q");
    // Nothing has been drawn yet, so these values come from the creation itself, and both blocks
    // must have them.
    for (int pass = 0; pass < 2; ++pass)
    {
        EXPECT_EQ(created->getStateBlock(pass).cullMode, 2);
        EXPECT_FALSE(created->getStateBlock(pass).isDepthTestEnabled());
        EXPECT_FALSE(created->getStateBlock(pass).isBlendingEnabled());
    }
    // Lua converts numbers to strings on request, so 3 is refused here because the field's type is
    // tested, not because a conversion failed.
    EXPECT_THAT(
        run("create_shader({ VertexShader = 3 })"),
        HasSubstr("'Vertex Shader' field not found, or bad type  while parsing lua scripted shader.\n"));
    EXPECT_THAT(
        run("create_shader({ TargetVSModel = 3 })"),
        HasSubstr("String expected for'VertexShaderModel' field,  while parsing lua scripted shader.\n"));
    // With no blend factors given, the 3 itself is refused as neither kind of shader. In the calls
    // below a bad factor is reported before the 3 is; 9.5 passes the range test, so there the 3 is
    // what remains to be refused.
    EXPECT_THAT(run("create_shader(3)"), HasSubstr("'Shade tree' or 'lua scripted shader'"));
    // Blend ids are the state blocks' factors 0 to 9; another number (once
    // converted to an int unchecked, and drawn with factor 0) is refused.
    for (const auto& [call, text] : std::vector<std::pair<const char*, const char*>>{
             {"create_shader(3, 1/0)", "source blend must be a blend factor id from 0 to 9, inf found"},
             {"create_shader(3, -1)", "source blend must be a blend factor id from 0 to 9, -1 found"},
             {"create_shader(3, 1, 10)", "destination blend must be a blend factor id from 0 to 9, 10 found"},
             {"create_shader(3, 1, 2^63)",
              "destination blend must be a blend factor id from 0 to 9, 9.22337e+18"},
             {"create_shader(3, 9.5, 0)", "'Shade tree' or 'lua scripted shader'"}})
        EXPECT_THAT(run(call), HasSubstr(text)) << call;
}

TEST_F(CContextLuaFixture, DrawQuadSetsTheShaderUpAndDraws)
{
    rc.pixelShaderLevel = 1;
    ASSERT_EQ(run(std::string("t = tex('a.tga')\n") + kCreate), "");
    ASSERT_EQ(run("draw_quad(sh, 0, 0, 1, 1)"), "");
    EXPECT_NE(std::find(driver.calls.begin(), driver.calls.end(), "setScissor(0, 0, 1, 1)"),
              driver.calls.end());
    EXPECT_FALSE(driver.draws.empty());
    // Marks the border between the two calls: draw firstDraws - 1 is the last of the plain quad,
    // and whatever follows belongs to the reversed one.
    const size_t firstDraws = driver.draws.size();
    ASSERT_EQ(run("draw_quad_reverse(sh, 0, 0, 1, 1)"), "");
    ASSERT_GT(driver.draws.size(), firstDraws);
    // Vertex i holds x, y, z, u, v: the reversed quad mirrors v.
    const Driver3DTest::CDrawCall& plain = driver.draws[firstDraws - 1];
    const Driver3DTest::CDrawCall& mirrored = driver.draws.back();
    for (uint32_t v = 0; v < 4; ++v)
    {
        EXPECT_EQ(plain.vertexFloat(v, 3), mirrored.vertexFloat(v, 3)) << v;
        // Float 4 is the v coordinate: a corner with v = 0 in the plain quad must have 1 in the
        // reversed one, while u above is unchanged.
        EXPECT_EQ(plain.vertexFloat(v, 4), 1.f - mirrored.vertexFloat(v, 4)) << v;
    }
    EXPECT_THAT(run("draw_quad(3, 0, 0, 1, 1)"), HasSubstr("Shader"));
    // A new state takes the functions away from the old one.
    std::unique_ptr<Util::CLuaState> other(new Util::CLuaState);
    rc.setLuaState(other.get());
    lua_getglobal(lua->getState(), "draw_quad");
    EXPECT_TRUE(lua_isnil(lua->getState(), -1));
    lua_pop(lua->getState(), 1);
    lua_getglobal(other->getState(), "create_shader");
    EXPECT_TRUE(lua_isfunction(other->getState(), -1));
    lua_pop(other->getState(), 1);
    // The local state other is destroyed at the end of this body, before the fixture's rc, so the
    // context has to let go of it first.
    rc.setLuaState(nullptr);
}

// A scripted shader is compiled where it is created: programs that do not
// compile fail the create_shader call, and a sound one reaches its first draw
// compiled.
TEST_F(CContextLuaFixture, CreateShaderCompilesAScriptedShaderAtOnce)
{
    rc.pixelShaderLevel = 1;
    ASSERT_EQ(run("t = tex('a.tga')"), "");
    // pcall turns the failure into values, so the checks run in Lua and an empty result from run
    // means they held. The doubled backslash reaches Lua as its own newline escape, and the true
    // given to find asks for a plain text search. With no Name field the message uses the text for
    // an unnamed shader.
    ASSERT_EQ(run("ok, message = pcall(create_shader, { VertexShader = 'not hlsl', "
                  "PixelShader = 'not hlsl', TargetPSModel = 'ps_2_0' })\n"
                  "assert(not ok, 'created')\n"
                  "assert(message:find('Lua scripted shader  <unamed shader> : vertex shader parse error : "
                  "\\n compile error', 1, true), message)"),
              "");
    // The vertex program's failure ends the attempt, so the pixel program is not compiled: one
    // entry, not two.
    EXPECT_EQ(driver.compileDefines.size(), 1u) << "the vertex program was tried";

    driver.compileDefines.clear();
    ASSERT_EQ(run("ok, message = pcall(create_shader, { VertexShader = 'VS', PixelShader = 'not hlsl', "
                  "TargetPSModel = 'ps_2_0' })\n"
                  "assert(not ok and message:find('pixel shader parse error', 1, true), message)"),
              "");
    // This time the vertex program compiles and the pixel program is the one refused, so both were
    // tried.
    EXPECT_EQ(driver.compileDefines.size(), 2u);

    // Emptied so that the counts below cover this shader alone, first after its creation and then
    // after its first draw.
    driver.compileDefines.clear();
    ASSERT_EQ(run(kCreate), "");
    EXPECT_EQ(driver.compileDefines.size(), 2u) << "both programs compiled before any draw";
    lua_getglobal(lua->getState(), "sh");
    auto* created = dynamic_cast<Engine::CShaderLua*>(lua->toRefCounted(-1));
    lua_pop(lua->getState(), 1);
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->getStateBlock(0).pixelShader.get());
    EXPECT_EQ(created->getStateBlock(0).cullMode, 2) << "the blocks keep their set-up";
    ASSERT_EQ(run("draw_quad(sh, 0, 0, 1, 1)"), "");
    EXPECT_EQ(driver.compileDefines.size(), 2u) << "not compiled again";

    // Without a device there is nothing to build a shader for.
    rc.driver = nullptr;
    // Creation compiles at once, so a missing driver has to be reported by create_shader itself
    // and cannot wait until a draw.
    EXPECT_THAT(run(kCreate), HasSubstr("create_shader : the render context has no driver"));
}

// A shade tree the pixel profile cannot hold is drawn by the complex-shader
// tree: the build reports false, and the caller gets that shader all the
// same. A tree whose passes get no program at all is refused.
TEST_F(CContextLuaFixture, CreateShaderGivesTheSubstituteOfAShadeTree)
{
    using Outcome = Driver3DTest::CRecordingDriver::CCompileOutcome;
    // Leaves the outcome's success flag at its default and gives just the assembly text, by which
    // the checks below recognise the program.
    auto success = [](const std::string& assembly)
    {
        Outcome o;
        o.result.assembly = assembly;
        return o;
    };
    auto failure = [](const std::string& error)
    {
        Outcome o;
        o.succeeds = false;
        o.error = error;
        return o;
    };
    rc.pixelShaderLevel = 1;
    ASSERT_EQ(run("t = tex('a.tga')"), "");
    for (int pass = 0; pass < 2; ++pass)
    {
        // Outcomes are used up in order. Each pass takes four: the tree's vertex program, its
        // refused pixel program, then the two programs of the substitute, which makes eight for
        // both passes.
        driver.scriptedCompiles.push_back(success("vs asm"));
        driver.scriptedCompiles.push_back(failure("(1,1): error X5608: too many samplers"));
        driver.scriptedCompiles.push_back(success("complex vs asm"));
        driver.scriptedCompiles.push_back(success("complex ps asm"));
    }
    ASSERT_EQ(run("sh = create_shader(t, 5, 6)"), "");
    // An empty queue shows that all eight outcomes were consumed, so both passes went through the
    // substitute.
    EXPECT_TRUE(driver.scriptedCompiles.empty());
    lua_getglobal(lua->getState(), "sh");
    auto* tree = dynamic_cast<SL::CShaderShadeTree*>(lua->toRefCounted(-1));
    lua_pop(lua->getState(), 1);
    ASSERT_TRUE(tree);
    for (auto pass : {SL::CShaderShadeTree::PASS_FOG, SL::CShaderShadeTree::PASS_NO_FOG})
    {
        // The first vertex program, "vs asm", compiled too, but it must not stay in the pass:
        // vertex and pixel program have to come from the same tree.
        EXPECT_EQ(tree->passes[pass].vertexShader.getDesc().source, "complex vs asm");
        // The factors 5 and 6 passed to create_shader must reach the substitute's state blocks as
        // well.
        EXPECT_TRUE(tree->passes[pass].stateBlock.isBlendingEnabled());
    }
    // Prepared where it was created: the device records of its programs exist.
    EXPECT_TRUE(tree->passes[SL::CShaderShadeTree::PASS_FOG].vertexShader.getDrvInfo());

    // Every compile refused, the substitute too: no program to draw with.
    for (int i = 0; i < 8; ++i)
        driver.scriptedCompiles.push_back(failure("(1,1): error X5608: never"));
    EXPECT_THAT(run("create_shader(t)"), HasSubstr("create_shader : the shade tree could not be built"));
}

// A sampler register beyond the state blocks' samplers (a compile result read
// from a damaged cache) is not bound, and nothing past the texture array is
// written; the sampler counts as set.
TEST_F(CShaderLuaFixture, ASamplerBeyondTheBlocksSamplersIsNotBound)
{
    // Starts from the normal result and adds two registers past the last sampler of a block. The
    // name other is then both on stage 3 and out of range, while beyond exists out of range alone.
    Driver3D::CShaderCacheEntry ps = driver.compileResults["PS"];
    ps.samplerNames.resize(Driver3D::MAX_TEXTURE_SAMPLERS + 2);
    ps.samplerNames[Driver3D::MAX_TEXTURE_SAMPLERS] = "other";
    ps.samplerNames[Driver3D::MAX_TEXTURE_SAMPLERS + 1] = "beyond";
    // The index was copied along with the old names, so it has to be rebuilt before the new ones
    // can be found.
    ps.buildSamplerIndex();
    driver.compileResults["PS"] = ps;
    // beyond must be set as well, or setup would stop with the error for a sampler left unset.
    setSetup(std::string(kAllSet) + "\nset_sampler('beyond', t)");
    // A default-built block serves as the reference: a texture pointer written into the stage
    // states or the texture factor would show up as a difference from it.
    const Driver3D::CStateBlock untouched;
    ASSERT_EQ(setupError(), "");
    for (int pass = 0; pass < 2; ++pass)
    {
        const Driver3D::CStateBlock& block = shader->getStateBlock(pass);
        EXPECT_TRUE(block.textures[0].get());
        EXPECT_TRUE(block.textures[3].get()) << "'other' on its stage in range";
        for (int stage = 0; stage < Driver3D::MAX_TEXTURE_STAGES; ++stage)
            EXPECT_EQ(block.stages[stage], untouched.stages[stage]) << stage;
        EXPECT_EQ(block.textureFactor, untouched.textureFactor);
    }
}

TEST_F(CShaderLuaFixture, OverloadsPickTheValueTypeForms)
{
    // The constants take registers that do not overlap: v in 0, m3 in 1 to 3, n2 in 4, n3 in 5 and
    // m4 in 6 to 9. A register's content therefore tells which overload wrote it.
    Driver3D::CShaderCacheEntry ps;
    ps.assembly = "ps2 asm";
    ps.constants["v"] = {0, 1};
    ps.constants["m3"] = {1, 3};
    ps.constants["n2"] = {4, 1};
    ps.constants["n3"] = {5, 1};
    ps.constants["m4"] = {6, 4};
    driver.compileResults["PS"] = ps;
    // Declares no constants, so the script below need not set any for the vertex program.
    Driver3D::CShaderCacheEntry vs;
    vs.assembly = "vs2 asm";
    driver.compileResults["VS"] = vs;
    // A context MVP with sixteen different values, read from the driver.
    driver.init(Driver3D::CDisplaySettings(), "test", false, 0);
    Util::CMatrix34 world = Util::CMatrix34::Identity;
    // The translation, together with the off-centre projection, puts values away from the
    // diagonal, so transposed or swapped rows would not go unnoticed.
    world.t = Util::CVector(1.f, 2.f, 3.f);
    driver.setWorldMatrix(world);
    driver.setPerspectiveOffCenter(0.5f, 0.25f, 1.f, 100.f);
    ctx.driver = &driver;
    // Comes after the world matrix and the projection are set on the driver, because the context's
    // MVP is derived from them.
    ctx.refreshWorldMatrix();
    setSetup("set_ps_constant('v', CVector(1, 2, 3)); set_ps_constant('m3', CMatrix3())\n"
             "set_ps_constant('n2', 5, 6); set_ps_constant('n3', 7, 8, 9)\n"
             "set_ps_constant('m4', c.MVP)\n"
             "kept = c; time = c.Time; mvp = c.MVP");
    // Assigned after the script was loaded but before setup runs: c.Time is read during the call,
    // so the global time ends up as 3.25.
    ctx.time = 3.25;
    ASSERT_EQ(setupError(), "");
    // Values are copied, never computed: compared exactly.
    const Util::CVector4& v = driver.pixelConstants[0];
    EXPECT_EQ(v.x, 1.f);
    EXPECT_EQ(v.z, 3.f);
    // A CVector has three components, so the fourth one of the register is filled with 0, unlike
    // the matrix rows below.
    EXPECT_EQ(v.w, 0.f);
    for (uint32_t r = 1; r <= 3; ++r)
        EXPECT_EQ(driver.pixelConstants[r].w, 1.f) << r; // CMatrix3 rows end in 1
    // Two numbers fill x and y, here 5 and 6, and the rest of the register is 0.
    EXPECT_EQ(driver.pixelConstants[4].y, 6.f);
    EXPECT_EQ(driver.pixelConstants[4].z, 0.f);
    const Util::CVector4& n3 = driver.pixelConstants[5];
    EXPECT_EQ(n3.x, 7.f);
    EXPECT_EQ(n3.y, 8.f);
    EXPECT_EQ(n3.z, 9.f);
    EXPECT_EQ(n3.w, 0.f);
    // A CMatrix4 passed directly: its four rows as stored.
    const Util::CMatrix4& mvp = ctx.getMVP();
    // Guards the comparison below: if these entries were 0, a matrix with misplaced rows could
    // still match.
    EXPECT_NE(mvp(0, 0), 0.f);
    EXPECT_NE(mvp(1, 3), 0.f);
    for (int r = 0; r < 4; ++r)
    {
        const Util::CVector4& row = driver.pixelConstants[uint32_t(6 + r)];
        EXPECT_EQ(row.x, mvp(r, 0)) << r;
        EXPECT_EQ(row.y, mvp(r, 1)) << r;
        EXPECT_EQ(row.z, mvp(r, 2)) << r;
        EXPECT_EQ(row.w, mvp(r, 3)) << r;
    }
    lua_getglobal(lua->getState(), "time");
    EXPECT_EQ(lua_tonumber(lua->getState(), -1), 3.25);
    lua_pop(lua->getState(), 1);
}

// Every "ShadingContext" property reads the live context, per call.
TEST_F(CShaderLuaFixture, ShadingContextPropertiesReadTheContext)
{
    driver.init(Driver3D::CDisplaySettings(), "test", false, 0);
    driver.setPerspectiveOffCenter(0.5f, 0.25f, 1.f, 100.f);
    ctx.driver = &driver;
    ctx.refreshWorldMatrix();
    // Fills a matrix with twelve consecutive numbers, nine for the rotation and three for the
    // translation. The bases 10, 30 and 50 give ranges that do not overlap, so a property that
    // returned the wrong matrix would be caught.
    auto matrix = [](float base)
    {
        Util::CMatrix34 m;
        for (int i = 0; i < 9; ++i)
            m.m.m[i] = base + float(i);
        m.t = Util::CVector(base + 9.f, base + 10.f, base + 11.f);
        return m;
    };
    ctx.time = 1.5;
    ctx.localTime = 2.5;
    ctx.localViewer = Util::CVector(3.f, 4.f, 5.f);
    ctx.localLight = Util::CVector(6.f, 7.f, 8.f);
    ctx.lightRadius = 9.5f;
    ctx.lightColor = Util::CVector4(0.1f, 0.2f, 0.3f, 0.4f);
    ctx.modelMatrix = matrix(10.f);
    ctx.invertedModelMatrix = matrix(30.f);
    ctx.lightMatrix = matrix(50.f);
    // Returns three values: a table of eight scalars, a table with five picked entries per matrix,
    // and the MVP itself. The picked entries are the diagonal, one from each row vector, and the x
    // and z of the translation.
    lua->executeChunk(
        "function read(c)\n"
        "  local function m34(m) return { m.m:getI().x, m.m:getJ().y, m.m:getK().z, m.t.x, m.t.z } end\n"
        "  return { c.Time, c.LocalTime, c.LocalViewer.x, c.LocalViewer.z, c.LocalLight.y,\n"
        "           c.LightRadius, c.LightColor.x, c.LightColor.w },\n"
        "         { m34(c.ModelMatrix), m34(c.InvertedModelMatrix), m34(c.LightMatrix) }, c.MVP\n"
        "end",
        "read");
    lua_State* L = lua->getState();
    lua_getglobal(L, "read");
    Engine::pushShadingContext(*lua, ctx);
    // One argument and three results: afterwards the scalars are at -3, the matrices at -2 and the
    // MVP at -1, the positions that the reads below depend on.
    ASSERT_EQ(lua_pcall(L, 1, 3, 0), LUA_OK) << lua_tostring(L, -1);
    // Reads one number from the table at a stack index. The index is resolved before the element
    // is pushed, and the element is popped again, so negative indices stay valid from call to
    // call.
    auto at = [L](int table, int i)
    {
        lua_rawgeti(L, table, i);
        const double v = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return v;
    };
    // 0.1f and 0.4f keep their float suffix because the context stores floats: widened to double
    // they differ from 0.1 and 0.4, and the comparison is exact.
    const double scalars[] = {1.5, 2.5, 3, 5, 7, 9.5, 0.1f, 0.4f};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(at(-3, i + 1), scalars[i]) << "scalar " << i;
    const float bases[3] = {10.f, 30.f, 50.f};
    for (int k = 0; k < 3; ++k)
    {
        // Puts this matrix's table on top, hence the index -1 below. The pop at the end of the
        // round brings the matrices table back to -2 for the next one.
        lua_rawgeti(L, -2, k + 1);
        // m(0, 0), m(1, 1), m(2, 2), t.x, t.z
        const double want[5] = {bases[k], bases[k] + 4, bases[k] + 8, bases[k] + 9, bases[k] + 11};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(at(-1, i + 1), want[i]) << "matrix " << k << " value " << i;
        lua_pop(L, 1);
    }
    luabind::object mvpValue(luabind::from_stack(L, -1));
    const Util::CMatrix4 mvp = luabind::object_cast<Util::CMatrix4>(mvpValue);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(mvp(r, c), ctx.getMVP()(r, c)) << r << ", " << c;
    lua_pop(L, 3);
}

TEST_F(CShaderLuaFixture, CubeTexelFunction)
{
    // The function returns the same three numbers for every direction, so whichever face and texel
    // are read must hold the same colour. Alpha is left out on purpose.
    lua->executeChunk("t = tex_lua_cube(2, function(x, y, z) return 10, 20, 30 end, 'cube')", "x");
    lua_getglobal(lua->getState(), "t");
    auto* cube = dynamic_cast<Driver3D::CCubicTextureProc*>(lua->toRefCounted(-1));
    lua_pop(lua->getState(), 1);
    ASSERT_TRUE(cube);
    Util::CBitmap* face = cube->getFaceBitmap(3);
    ASSERT_TRUE(face);
    // Stored 0xAARRGGBB; a nil alpha is 255.
    EXPECT_EQ(face->getPixel(1, 0), 0xFF0A141Eu);
    try
    {
        // The 3 stands where the texel function belongs, so the error must name argument 2.
        lua->executeChunk("tex_lua_cube(2, 3, 'c')", "x");
        ADD_FAILURE();
    }
    catch (const Util::ELuaException& e)
    {
        EXPECT_THAT(e.what(), HasSubstr("Bad type for argument 2"));
    }
}
