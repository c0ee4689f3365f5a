// The Lua shading API, its adapters, Lua materials and light materials,
// driven by Lua scripts inside the tests.
#include "engine/light_material.h"
#include "engine/lua_adapters.h"
#include "engine/lua_material.h"
#include "engine/lua_shading_api.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "engine_test_util.h"
#include "log_capture.h"

#include "driver3d/cubic_texture_composite.h"
#include "driver3d/texture_2d_file.h"
#include "driver3d/texture_2d_proc.h"
#include "sl/shader_params.h"
#include "sl/sl_util.h"
#include "sl/shader_textures.h"
#include "sl/shading_context.h"
#include "util/bitmap.h"
#include "util/lua_bindings.h"
#include "util/lua_exception.h"
#include "util/lua_object.h"
#include "util/lua_state.h"
#include "util/rgba.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

using ::testing::HasSubstr;

namespace
{
// A Lua state with the libraries and the shading API.
struct CLuaFixture
{
    // Held by pointer so a test can close the state early with reset() while objects taken from it
    // are still referenced. It is declared with its initialiser, so it already exists when the
    // constructor body uses it.
    std::unique_ptr<Util::CLuaState> lua{new Util::CLuaState};

    CLuaFixture()
    {
        lua->openLibraries();
        Engine::registerShadingApi(*lua);
    }

    // Runs the text; the error text, or "" on success.
    std::string run(const std::string& code)
    {
        // A thrown exception is turned into its text, so a test can check success with a
        // comparison to "" and failure with a substring match. The text is copied into the
        // returned string and the exception object dies on leaving the handler, which is what lets
        // tests expect a live count of 0 after a failing run.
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

    // The returned pointer is borrowed: the stack slot is popped before returning, so only the Lua
    // global (or another reference) keeps the object alive. Assigning nil to that global and
    // collecting would leave the pointer dangling. The dynamic_cast gives null when the object is
    // of another class, hence the ASSERT_TRUE checks in callers that go on to use it.
    template <class T> T* global(const char* name)
    {
        lua_getglobal(lua->getState(), name);
        T* object = dynamic_cast<T*>(lua->toRefCounted(-1));
        lua_pop(lua->getState(), 1);
        return object;
    }
    // lua_tonumber yields 0 for a value that is neither a number nor a numeric string, so a global
    // that was never set reads as 0 instead of failing. The pop keeps the stack level, which
    // several tests compare before and after their calls.
    double number(const char* name)
    {
        lua_getglobal(lua->getState(), name);
        double v = lua_tonumber(lua->getState(), -1);
        lua_pop(lua->getState(), 1);
        return v;
    }
};

// Looks at the first parameter alone. Null comes back for a null node, a node without parameters,
// or a first parameter of another class.
SL::CShaderParamConstant* constantOf(SL::CNode* node)
{
    if (!node || node->params.empty())
        return nullptr;
    return dynamic_cast<SL::CShaderParamConstant*>(node->params[0].get());
}

void expectVec4(const Util::CVector4& v, float x, float y, float z, float w)
{
    const float eps = 1e-6f; // values pass through floats unchanged
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
    EXPECT_NEAR(v.w, w, eps);
}

// A bitmap pixel as stored: 0xAARRGGBB.
uint32_t argb(const Util::CRGBA& c)
{
    // Alpha, red and green are widened to uint32_t before shifting, because an alpha of 255 moved
    // up 24 bits does not fit a signed 32-bit int. CRGBA(0, 255, 0, 255) becomes 0xFF00FF00.
    return uint32_t(c.A) << 24 | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B;
}

// The stream is a temporary, destroyed at the end of its own statement, so the text is flushed and
// the file closed before the path is returned and a script can be loaded from it. Writing to a
// name that exists replaces the old text, which the reload tests use to "edit" a script.
std::string writeTempScript(const std::string& name, const std::string& text)
{
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}
} // namespace

TEST(LuaShadingApi, ArgumentErrorsCarryTheirTexts)
{
    // Each code string is a complete chunk. The expected text is only a part of the message,
    // because what surrounds it, such as the chunk position, is not what these cases pin down.
    struct Case
    {
        const char* code;
        const char* text;
    } cases[] = {
        {"mul(vertex_color0())", "Bad number of arguments for operator."},
        {"alpha_add(vertex_color0(), vertex_color1())", "Alpha operation expect single channel operands."},
        {"complement(3)", "expectedType is Shade node"},
        {"separate_alpha(vertex_color0(), 'x')", "expectedType is Shade node"},
        {"red({})", "expectedType is Shade node"},
        {"alpha(nil)", "expectedType is Shade node"},
        {"mul(vertex_color0(), 5)", "expectedType is Shade node"},
        {"set_wrap_u(3, 1)", "expectedType is Texture or Tex node"},
        {"enable_mipmaps(3, true)", "expectedType is Tex node"},
        {"tex(3)", "expectedType is filename or texture"},
        {"screen_project_tex(3)", "expectedType is texture / shader texture"},
        {"screen_project_tex_coord('x')", "expectedType is number or shader param"},
        {"tex_coord('x')", "expectedType is tex. coord. index or tex coord. gen"},
        {"set_wrap_u(tex('a.tga'), 4)", "Bad wrap mode"},
        {"set_wrap_v(tex('a.tga'), -1)", "Bad wrap mode"},
        {"set_wrap_u(tex('a.tga'))", "function expect exactly 2 arguments, 1 arguments found instead"},
        {"tex_cube({'a','b','c','d','e'})", "6 textures expected for cube map sides"},
        {"tex_cube({'a','b','c','d','e','f','g'})", "More than 6 textures found for cube map sides"},
        {"tex_cube({[2]='a'})", "Plain list expected for cube map sides"},
        {"tex_cube({'a','b',3,'d','e','f'})", "String expected for cube map face filename"},
        {"get_tex_w(tex('a.tga'))", "Dimension can be only querried from a renderable texture"},
        {"enable_mipmaps(tex_reflect_2d() and tex(tex_reflect_2d()), true)",
         "Only accessible from SL::CShaderTextureFromPtr"},
        {"biasx2(1)", "bad lua cast: argument 1 of 'biasx2' is a number value, a shade node expected ("},
        {"fresnel(1, 2, tex_reflect_2d())", "bad lua cast: argument 3 of 'fresnel' is a native object"},
        {"fresnel(1)", "function expect"},
        {"tex_lua_2d(0.5, 4, function() end, 'id')", "tex_lua_2d : width or height is 0"},
        {"tex_lua_2d(4, 4, 3, 'id')", "tex_lua_2d : function required for arg 3."},
        {"tex_lua_2d(4, 4, function() end, {})", "tex_lua_2d : string required for arg 4."},
        {"tex_lua_2d(4, 4, function() end)",
         "4 arguments expected : width, height, color function, unique id"},
        {"tex_lua_cube(0, function() end, 'c')", "Cube size is <= 0"},
        {"constant_matrix(3)", "cast"},
        {"color(1, 'x')", "Bad type for argument 2"},
        {"texScaler(1, 2)", "function expect exactly 3 arguments"},
        // Numbers taken as ints must be whole numbers of the int32 range.
        {"tex_coord(1/0)", "Number out of range for argument 1, inf found"},
        {"tex_coord(2^31)", "Number out of range for argument 1, 2.14748e+09 found"},
        {"tex_lua_2d(0/0, 4, function() end, 'id')", "Number out of range for argument 1"},
        {"tex_lua_cube(-1/0, function() end, 'c')", "Number out of range for argument 1, -inf found"},
        {"set_wrap_u(tex('a.tga'), 2^40)", "Number out of range for argument 2"},
        {"tex('a.tga', 1e300)", "Number out of range for argument 2, 1e+300 found"},
        {"tex_coord({ mode = 0/0 })", "Number out of range for 'mode'"},
        {"tex_coord({ mode = 1, texCoordIndex = -2^53 })", "Number out of range for 'texCoordIndex'"},
    };
    // One state serves all the cases in turn, so every case after the first also shows that the
    // error before it left the state usable.
    CLuaFixture f;
    for (const Case& c : cases)
        EXPECT_THAT(f.run(c.code), HasSubstr(c.text)) << c.code;
    // By now each exception raised on the way through Lua must have been destroyed. A count above
    // 0 would mean that some error path kept its exception object.
    EXPECT_EQ(Util::ELuaException::getLiveCount(), 0);
}

TEST(LuaShadingApi, NodeShapes)
{
    CLuaFixture f;
    ASSERT_EQ(f.run("a = mul(vertex_color0(), vertex_color1(), vertex_color0())\n"
                    "c0 = color()\n c1 = color(0.5)\n"
                    "cube = tex_cube('sky.tga')\n"
                    "sp = screen_project_tex(tex_reflect_2d())\n"
                    "sp3 = screen_project_tex(tex_reflect_2d(), 3)\n"
                    "al = alpha_add(alpha(vertex_color0()), alpha(vertex_color1()))\n"
                    "mx = mul(color(), alpha(vertex_color0()))\n"
                    "ld = lerp_dp3(vertex_color0(), vertex_color1())\n"
                    "v = vertex_color0(); b = biasx2(v); same = (b == v)\n"
                    "t1 = tex('a.tga', 2)\n"
                    "t2 = tex('a.tga', tex_coord(1))\n"
                    "g = tex_coord({mode = 21, gen = function(c) return CMatrix34() end})\n"),
              "");
    // Three arguments to mul do not make three inputs: the top node still has two, so operators
    // stay binary and longer argument lists must be folded into nested nodes.
    SL::CNode* a = f.global<SL::CNode>("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, SL::NODE_OPERATOR);
    EXPECT_EQ(a->op, 0);
    EXPECT_EQ(a->inputs.size(), 2u);
    // Components left out of color() default to 1, so color() is (1, 1, 1, 1) and color(0.5) is
    // (0.5, 1, 1, 1).
    expectVec4(constantOf(f.global<SL::CNode>("c0"))->value, 1, 1, 1, 1);
    expectVec4(constantOf(f.global<SL::CNode>("c1"))->value, 0.5f, 1, 1, 1);

    // A single file name stands for all sides of the cube map. The faces are compared by pointer,
    // so the test asks for one texture object shared by the six faces and not for six objects
    // loaded from the same file.
    SL::CNode* cube = f.global<SL::CNode>("cube");
    ASSERT_TRUE(cube);
    SL::CShadingContext ctx;
    auto* composite = dynamic_cast<Driver3D::CCubicTextureComposite*>(cube->texture->getTexture(ctx));
    ASSERT_TRUE(composite);
    for (int face = 1; face < 6; ++face)
        EXPECT_EQ(composite->getFace(face), composite->getFace(0));
    EXPECT_TRUE(dynamic_cast<Driver3D::CTexture2DFile*>(composite->getFace(0)));

    // The second argument of screen_project_tex ends up as y of the scale and is 1 when omitted,
    // while x is 2 either way. So "sp" must hold (2, 1, 0, 0) and "sp3" must hold (2, 3, 0, 0).
    for (auto [name, second] : {std::pair<const char*, float>{"sp", 1.f}, {"sp3", 3.f}})
    {
        SL::CNode* sp = f.global<SL::CNode>(name);
        ASSERT_TRUE(sp);
        SL::CShaderParamConstant* scale = nullptr;
        // The scale is the constant parameter somewhere in the projection node.
        std::vector<SL::CNode*> todo{sp};
        // Walks the graph depth first with an explicit stack, looking at a node's own parameters,
        // then at those of its generator, then queueing its inputs. The search ends between nodes,
        // not inside one, so if a node held several constants the last one seen would be taken.
        // Inputs may have no node and are skipped.
        while (!todo.empty() && !scale)
        {
            SL::CNode* n = todo.back();
            todo.pop_back();
            for (auto& p : n->params)
                if (auto* c = dynamic_cast<SL::CShaderParamConstant*>(p.get()))
                    scale = c;
            if (n->generator)
                for (auto& p : n->generator->params)
                    if (auto* c = dynamic_cast<SL::CShaderParamConstant*>(p.get()))
                        scale = c;
            for (auto& in : n->inputs)
                if (in.node)
                    todo.push_back(in.node.get());
        }
        ASSERT_TRUE(scale) << name;
        expectVec4(scale->value, 2, second, 0, 0);
    }

    // An operator on two alpha operands is itself an alpha value. Mixing widths, as "mx" does with
    // a colour and an alpha, gives an RGB value while each input keeps the channel it was given.
    SL::CNode* al = f.global<SL::CNode>("al");
    EXPECT_EQ(al->valueType, SL::VALUE_ALPHA);
    EXPECT_EQ(al->inputs[0].channel, SL::CHANNEL_ALPHA);
    SL::CNode* mx = f.global<SL::CNode>("mx");
    EXPECT_EQ(mx->valueType, SL::VALUE_RGB);
    EXPECT_EQ(mx->inputs[0].channel, SL::CHANNEL_RGB);
    EXPECT_EQ(mx->inputs[1].channel, SL::CHANNEL_ALPHA);
    SL::CNode* ld = f.global<SL::CNode>("ld");
    EXPECT_EQ(ld->op, 3);
    EXPECT_EQ(ld->saturate, 1);
    // biasx2 marks the node it is given and returns that same node; it does not build a modified
    // copy. The flag is therefore seen through "v" although the script only assigned the result to
    // "b", and both globals resolve to one pointer.
    EXPECT_EQ(f.global<SL::CNode>("v")->biasX2, 1);
    EXPECT_EQ(f.number("same"), 0.0); // userdata copies differ; the node is the same
    EXPECT_EQ(f.global<SL::CNode>("b"), f.global<SL::CNode>("v"));

    // The type of the second argument of tex decides the node built. The number 2 gives a plain
    // texture node whose standard generator has kind 1 and index 2, while a tex_coord node gives a
    // lookup node that takes its coordinates from that node.
    SL::CNode* t1 = f.global<SL::CNode>("t1");
    EXPECT_EQ(t1->kind, SL::NODE_TEXTURE);
    auto* gen = dynamic_cast<SL::CTexCoordGenStd*>(t1->generator.get());
    ASSERT_TRUE(gen);
    EXPECT_EQ(gen->kind, 1);
    EXPECT_EQ(gen->index, 2);
    EXPECT_EQ(f.global<SL::CNode>("t2")->kind, SL::NODE_TEX_LOOKUP);

    // In the table form, "mode" goes straight into the generator's kind, and the "gen" function is
    // wrapped in a Lua matrix parameter, so the function can be evaluated later with a shading
    // context.
    auto* g = dynamic_cast<SL::CTexCoordGenStd*>(f.global<SL::CNode>("g")->generator.get());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->kind, 21);
    EXPECT_EQ(g->params.size(), 4u);
    EXPECT_TRUE(dynamic_cast<Engine::CShaderParamLuaMatrix*>(g->matrixParam.get()));
}

TEST(LuaShadingApi, RegisteringTwiceAddsNothing)
{
    // The fixture has already registered the API once. The script then replaces one of its
    // functions, so a second registration that wrote the globals again would be seen as "mul"
    // turning back from the string into a function.
    CLuaFixture f;
    ASSERT_EQ(f.run("mul = 'mine'"), "");
    Engine::registerShadingApi(*f.lua);
    lua_getglobal(f.lua->getState(), "mul");
    EXPECT_STREQ(lua_tostring(f.lua->getState(), -1), "mine");
    lua_pop(f.lua->getState(), 1);
}

TEST(LuaShadingApi, ContextCacheKeepsOneEntryPerContextAndState)
{
    // One context is pushed into two separate states. A cache keyed by the context alone would
    // hand the second state a userdata that belongs to the first, and Lua values must not cross
    // between unrelated states.
    CLuaFixture a, b;
    SL::CShadingContext ctx;
    ctx.time = 7.5;
    // The push leaves the userdata on top of the stack, and lua_setglobal both names it and pops
    // it.
    Engine::pushShadingContext(*a.lua, ctx);
    lua_setglobal(a.lua->getState(), "c");
    Engine::pushShadingContext(*b.lua, ctx);
    lua_setglobal(b.lua->getState(), "c");
    // Each state reads the context through its own userdata.
    ASSERT_EQ(a.run("t = c.Time"), "");
    ASSERT_EQ(b.run("t = c.Time"), "");
    EXPECT_EQ(a.number("t"), 7.5);
    EXPECT_EQ(b.number("t"), 7.5);
    // Pushing the same context into the same state again has to find the cached entry. rawequal
    // compares identity and ignores any __eq metamethod, so only the very same userdata passes.
    Engine::pushShadingContext(*a.lua, ctx);
    lua_setglobal(a.lua->getState(), "c2");
    ASSERT_EQ(a.run("same = rawequal(c, c2)"), "");
    lua_getglobal(a.lua->getState(), "same");
    EXPECT_TRUE(lua_toboolean(a.lua->getState(), -1));
    lua_pop(a.lua->getState(), 1);
}

TEST(LuaShadingApi, KeptShadingContextReadAfterItsContextIsGoneRaises)
{
    // The inner block ends the lifetime of the context while the global "kept" still holds its
    // userdata. Reading a field afterwards must raise a Lua error instead of touching the
    // destroyed object.
    CLuaFixture f;
    {
        SL::CShadingContext ctx;
        Engine::pushShadingContext(*f.lua, ctx);
        lua_setglobal(f.lua->getState(), "kept");
    }
    EXPECT_THAT(f.run("x = kept.LocalTime"), HasSubstr("no longer exists"));
    EXPECT_EQ(Util::ELuaException::getLiveCount(), 0);
}

// Shade nodes are the script's memory: each one counts against its state's
// cap, a script that keeps building them gets Lua's memory error at the cap,
// and the state goes on once they are collected. Garbage nodes give their
// charge back, so a script that drops what it builds never meets the cap.
TEST(LuaShadingApi, ShadeNodesCountAgainstTheScriptsMemoryCap)
{
    constexpr size_t Cap = size_t(4) << 20;
    CLuaFixture f;
    f.lua->setMemoryLimit(Cap);
    lua_State* L = f.lua->getState();

    // A full collection before each measurement removes garbage from the figures, so the
    // difference between them comes from what the script still holds.
    lua_gc(L, LUA_GCCOLLECT, 0);
    const size_t before = f.lua->getMemoryUsed();
    // All 1000 products stay reachable through "held". Growth beyond 1000 times the size of a node
    // shows that the native nodes are charged and not merely the table and userdata that refer to
    // them. After "held" is dropped, usage must fall below that same mark.
    ASSERT_EQ(f.run("held = {} local a = color(1, 1, 1, 1) for i = 1, 1000 do held[i] = mul(a, a) end"), "");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_GT(f.lua->getMemoryUsed(), before + 1000 * sizeof(SL::CNode));
    ASSERT_EQ(f.run("held = nil"), "");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_LT(f.lua->getMemoryUsed(), before + 1000 * sizeof(SL::CNode));

    // Each node of the chain holds the one before: all are live. Without the
    // cap the loop would take gigabytes.
    ASSERT_EQ(f.run("local ok, e = pcall(function()\n"
                    "  local x = color(1, 1, 1, 1)\n"
                    "  for i = 1, 20000000 do x = mul(x, x) built = i end\n"
                    "end)\n"
                    "message = e"),
              "");
    lua_getglobal(L, "message");
    EXPECT_STREQ("not enough memory", lua_tostring(L, -1));
    lua_pop(L, 1);
    // "built" is a global so that it survives the failed pcall and tells the last step that
    // completed. Every live node costs at least its own size, so the chain cannot reach Cap
    // divided by sizeof(SL::CNode) steps before the error; the lower bound rules out an error
    // raised far too early.
    EXPECT_GT(f.number("built"), 1000);
    EXPECT_LT(f.number("built"), double(Cap / sizeof(SL::CNode)));
    // The peak may pass the cap by 4096 bytes at most, so the limit has to be applied as memory is
    // requested and not at some later check.
    EXPECT_LE(f.lua->getMemoryPeak(), Cap + 4096);
    EXPECT_THAT(f.run("local x = color(1, 1, 1, 1) while true do x = mul(x, x) end"),
                HasSubstr("not enough memory"));

    // The chains are garbage now: collected, the state builds again.
    lua_gc(L, LUA_GCCOLLECT, 0);
    // Under 1 MiB of the 4 MiB cap is left in use, which is possible only if releasing the long
    // chains returned their charge. The loop that follows makes 200000 nodes: at 4194304 bytes
    // that would leave about 21 bytes for each, less than a node takes, so it succeeds only when
    // dropped nodes are collected and credited while the loop runs.
    EXPECT_LT(f.lua->getMemoryUsed(), size_t(1) << 20);
    EXPECT_EQ(f.run("local a = color(1, 1, 1, 1) for i = 1, 200000 do local dropped = mul(a, a) end"), "");
    EXPECT_EQ(f.run("kept = mul(color(1, 1, 1, 1), color(0, 0, 0, 1))"), "");

    // A node outlives its state: its charge goes back to the account the
    // node still holds.
    Util::CSmartPtr<SL::CNode> kept(f.global<SL::CNode>("kept"));
    ASSERT_TRUE(kept);
    f.lua.reset();
    // With the state closed, the smart pointer is what keeps the node alive, and the node in turn
    // still owns its two inputs. Clearing the pointer next releases them with no state left to
    // report to.
    EXPECT_EQ(2u, kept->inputs.size());
    kept = nullptr;
    EXPECT_EQ(Util::ELuaException::getLiveCount(), 0);
}

TEST(LuaAdapters, VectorParameterResults)
{
    CLuaFixture f;
    SL::CShadingContext ctx;
    // Four numbers returned by the function fill the vector from the far end: 0.1, 0.2, 0.3, 0.4
    // arrive as x 0.4, y 0.3, z 0.2, w 0.1. The first row, 1, 0, 0, 1, reads the same in both
    // directions, so only the second row pins the order. A CRGBA result is scaled from 0..255 to
    // 0..1.
    struct Case
    {
        const char* function;
        float x, y, z, w;
    } cases[] = {
        {"return function(c) return 1, 0, 0, 1 end", 1, 0, 0, 1},
        {"return function(c) return 0.1, 0.2, 0.3, 0.4 end", 0.4f, 0.3f, 0.2f, 0.1f},
        {"return function(c) return CRGBA(255, 0, 0, 255) end", 1, 0, 0, 1},
    };
    for (const Case& c : cases)
    {
        // Running the chunk leaves the function it returns on the Lua stack. The parameter's
        // constructor is given nothing but the state and takes the function from there, so no
        // other stack operation may come between these two lines.
        f.lua->executeChunk(c.function, "fn");
        Util::CSmartPtr<Engine::CShaderParamLuaVector> p(new Engine::CShaderParamLuaVector(*f.lua));
        Util::CVector4 out;
        p->getValue(ctx, &out);
        SCOPED_TRACE(c.function);
        expectVec4(out, c.x, c.y, c.z, c.w);
    }
}

// A shader texture made from a table asks its "getTexture" method for the
// texture at every draw, with the draw's context.
TEST(LuaAdapters, LuaShaderTextureAsksForItsTexturePerDraw)
{
    CLuaFixture f;
    ASSERT_EQ(f.run("calls = 0\n"
                    "early = tex('early.tga'); late = tex('late.tga')\n"
                    "direct = tex_lua_2d(2, 2, function() return 0, 0, 0 end, 'direct')\n"
                    "src = { getTexture = function(self, c)\n"
                    "  calls = calls + 1; seen = self\n"
                    "  if c.Time < 1 then return early elseif c.Time < 2 then return late end\n"
                    "  return direct end }\n"
                    "n = tex(src)\n"
                    "bad = tex({ getTexture = function(self, c) return 3 end })\n"
                    "failing = tex({ getTexture = function(self, c) error('no texture today') end })\n"),
              "");
    SL::CNode* n = f.global<SL::CNode>("n");
    ASSERT_TRUE(n);
    auto* fromLua = dynamic_cast<Engine::CShaderTextureFromLua*>(n->texture.get());
    ASSERT_TRUE(fromLua);
    EXPECT_EQ(fromLua->getTextureType(), 0);
    SL::CShadingContext ctx;
    // Resolves a texture node of the script to the driver texture behind it, giving the pointers
    // that the Lua-driven texture is expected to return.
    auto textureOf = [&](const char* name) { return f.global<SL::CNode>(name)->texture->getTexture(ctx); };
    // The stack height is recorded once, and each later comparison with it shows that a call into
    // Lua left nothing behind, whether it returned or threw. A leak of one slot per draw would in
    // time exhaust the stack.
    const int top = lua_gettop(f.lua->getState());
    // The time selects the branch of getTexture: 0.5 gives "early", 1.5 gives "late", 2.5 gives
    // "direct". Going back to 0.25 in the third step fails if the previous answer were remembered.
    // The last step also covers a method that returns a texture itself and not a texture node.
    struct Step
    {
        double time;
        Driver3D::CTexture* want;
    } steps[] = {{0.5, textureOf("early")},
                 {1.5, textureOf("late")},
                 {0.25, textureOf("early")},
                 {2.5, f.global<Driver3D::CTexture>("direct")}};
    for (const Step& step : steps)
    {
        ctx.time = step.time;
        EXPECT_EQ(fromLua->getTexture(ctx), step.want) << step.time;
    }
    // Four lookups, four calls: the method runs again each time, even for a texture it has
    // returned before.
    EXPECT_EQ(f.number("calls"), 4.0);
    EXPECT_EQ(lua_gettop(f.lua->getState()), top);
    // "seen" is the self argument of the last call. It has to be the very table passed to tex(),
    // so that state the script keeps in that table is visible to its method.
    ASSERT_EQ(f.run("same = rawequal(seen, src)"), "");
    lua_getglobal(f.lua->getState(), "same");
    EXPECT_TRUE(lua_toboolean(f.lua->getState(), -1));
    lua_pop(f.lua->getState(), 1);

    // A result that is no texture, and a failing method, throw to the draw.
    for (const char* name : {"bad", "failing"})
    {
        // "bad" returns the number 3 and fails on the type of its result, while "failing" raises
        // an error of its own whose text must reach the caller. In both cases the stack height is
        // checked again after the throw.
        auto* texture = f.global<SL::CNode>(name)->texture.get();
        try
        {
            texture->getTexture(ctx);
            ADD_FAILURE() << name;
        }
        catch (const std::exception& e)
        {
            EXPECT_THAT(e.what(),
                        HasSubstr(std::string(name) == "bad" ? "Texture or Tex node" : "no texture today"))
                << name;
        }
        EXPECT_EQ(lua_gettop(f.lua->getState()), top) << name;
    }
    EXPECT_EQ(Util::ELuaException::getLiveCount(), 0);
}

TEST(LuaAdapters, MatrixParameterIsIdentityUntilAResult)
{
    // A function that returns something other than a matrix, here a string, yields the identity
    // and raises no error. The parameter writes three rows, with the translation in w: after m.t =
    // CVector(5, 6, 7) row 0 ends in 5 and row 2 in 7. The array is reused, so the second
    // parameter has to overwrite the identity left by the first.
    CLuaFixture f;
    SL::CShadingContext ctx;
    f.lua->executeChunk("return function(c) return 'not yet' end", "fn");
    Util::CSmartPtr<Engine::CShaderParamLuaMatrix> p(new Engine::CShaderParamLuaMatrix(*f.lua));
    Util::CVector4 rows[3];
    p->getValue(ctx, rows);
    expectVec4(rows[0], 1, 0, 0, 0);
    expectVec4(rows[2], 0, 0, 1, 0);
    f.lua->executeChunk("return function(c) local m = CMatrix34(); m.t = CVector(5, 6, 7); return m end",
                        "fn");
    Util::CSmartPtr<Engine::CShaderParamLuaMatrix> q(new Engine::CShaderParamLuaMatrix(*f.lua));
    q->getValue(ctx, rows);
    EXPECT_NEAR(rows[0].w, 5.f, 1e-6f);
    EXPECT_NEAR(rows[2].w, 7.f, 1e-6f);
}

TEST(LuaAdapters, TexelFunctions)
{
    CLuaFixture f;
    ASSERT_EQ(f.run("calls = 0\n"
                    "good = tex_lua_2d(2, 2, function(u, v) return 300, -5, nil end, 'good')\n"
                    "bad = tex_lua_2d(4, 4, function(u, v) calls = calls + 1; error('boom') end, 'bad')\n"
                    "other = tex_lua_2d(2, 2, function(u, v) return 0, 0, 0, 0 end, 'good')\n"),
              "");
    auto* good = f.global<Driver3D::CTexture2DProc>("good");
    ASSERT_TRUE(good);
    Util::CBitmap* bitmap = good->getBitmap();
    ASSERT_TRUE(bitmap);
    // The function returned 300, -5, nil and no fourth value. Red is clamped to 255, green is
    // clamped to 0, a nil blue counts as 0 and a missing alpha as 255.
    EXPECT_EQ(bitmap->getPixel(1, 1), argb(Util::CRGBA(255, 0, 0, 255)));

    auto* bad = f.global<Driver3D::CTexture2DProc>("bad");
    Util::CBitmap* magenta = bad->getBitmap();
    ASSERT_TRUE(magenta);
    // The error on the first texel ends the calls: 1 instead of the 16 that a 4 by 4 texture would
    // need. The whole bitmap then shows the fallback colour, not just the texel that failed.
    EXPECT_EQ(f.number("calls"), 1.0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(magenta->getPixel(x, y), argb(Engine::luaTexelFallback()));

    // One unique id, one device texture, whatever the functions.
    EXPECT_EQ(f.global<Driver3D::CTexture2DProc>("other")->getShareName(), good->getShareName());
}

TEST(LuaAdapters, ProceduralTextureRebuiltAfterItsStateClosedIsMagenta)
{
    // Declared outside the block so that the texture outlives the fixture and its Lua state.
    Util::CSmartPtr<Driver3D::CTexture2DProc> texture;
    {
        CLuaFixture f;
        ASSERT_EQ(f.run("t = tex_lua_2d(2, 2, function(u, v) return 0, 255, 0, 255 end, 'closed')"), "");
        texture = f.global<Driver3D::CTexture2DProc>("t");
        ASSERT_EQ(texture->getBitmap()->getPixel(0, 0), argb(Util::CRGBA(0, 255, 0, 255)));
        // Dropping the bitmap forces the next getBitmap() to build it again. Without this the
        // green pixels made while the state was open could simply be returned, and the test would
        // prove nothing.
        texture->releaseBitmaps();
    }
    // The state is gone: the rebuild must not call into it.
    Util::CBitmap* bitmap = texture->getBitmap();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->getPixel(1, 1), argb(Engine::luaTexelFallback()));
}

namespace
{
// The context only borrows the state. The base class is constructed first and destroyed last, so
// the pointer is set from an existing state and stays valid for as long as the context does,
// unless a test closes or replaces the state itself.
struct CMaterialFixture : CLuaFixture
{
    Engine::CSceneRenderContext ctx;
    CMaterialFixture() { ctx.luaState = lua.get(); }
};
} // namespace

TEST(LuaMaterial, EmptyTableGivesTheDefaults)
{
    CMaterialFixture f;
    std::string file =
        writeTempScript("lm_empty.lua", "empty = {}\nthreshold = { alpha_test_threshold = 300 }\n");
    Util::CSmartPtr<Engine::CLuaMaterial> m(new Engine::CLuaMaterial(file, "empty"));
    const Engine::CMaterialDesc& d = m->getDescription(&f.ctx);
    EXPECT_EQ(d.lighted, 1);
    EXPECT_FLOAT_EQ(d.specularity, 1.f);
    EXPECT_FLOAT_EQ(d.reflection.opacity, 1.f);
    EXPECT_FLOAT_EQ(d.refraction.opacity, 1.f);
    EXPECT_EQ(d.reflection.glossMode, 1);
    EXPECT_EQ(d.refraction.glossMode, 1);
    EXPECT_FLOAT_EQ(d.refraction.lastFloat, 1.f);
    EXPECT_EQ(d.srcBlend, 1);
    EXPECT_EQ(d.dstBlend, 1);
    EXPECT_EQ(d.alphaTestThreshold, 128);
    // A material that was read without a diffuse field has no diffuse tree, whereas one that
    // failed shows the null tree there. The other material tests rely on this difference to tell
    // success from failure.
    EXPECT_FALSE(d.diffuse.get());
    EXPECT_FALSE(d.emissive.get());
    EXPECT_EQ(d.transparent, 0);
    EXPECT_EQ(d.specularOn, 0);

    Util::CSmartPtr<Engine::CLuaMaterial> t(new Engine::CLuaMaterial(file, "threshold"));
    // The threshold keeps its low eight bits and is not clamped: 300 - 256 = 44.
    EXPECT_EQ(t->getDescription(&f.ctx).alphaTestThreshold, 44);
}

// Number fields read into ints (found by fuzzing with the undefined-behaviour
// checker: "alpha_test_threshold = 3/0" was converted unchecked) must be whole
// numbers of their range, blend factors 0 to 9: otherwise the material logs
// why, naming itself and its file, and shows the null tree.
TEST(LuaMaterial, IntFieldsOutsideTheirRangeAreRefusedNamingTheMaterial)
{
    CMaterialFixture f;
    const struct
    {
        const char* table;
        const char* error; // empty: read
    } cases[] = {
        {"{ alpha_test_threshold = 3/0 }",
         "'alpha_test_threshold' must be a number from -2147483648 to 2147483647, inf found"},
        {"{ alpha_test_threshold = -2^31 - 1 }", "'alpha_test_threshold' must be a number from -2147483648"},
        {"{ src_blend = 0/0 }", "'src_blend' must be a number from 0 to 9, "},
        {"{ src_blend = 10 }", "'src_blend' must be a number from 0 to 9, 10 found"},
        {"{ dest_blend = -1 }", "'dest_blend' must be a number from 0 to 9, -1 found"},
        {"{ dest_blend = 1e300 }", "'dest_blend' must be a number from 0 to 9, 1e+300 found"},
        {"{ reflection_glossmode = -1/0 }",
         "'reflection_glossmode' must be a number from -2147483648 to 2147483647, -inf found"},
        {"{ refraction_glossmode = 2^31 }", "'refraction_glossmode' must be a number"},
        {"{ custom_envmap_gloss_mode = 2^64 }", "'custom_envmap_gloss_mode' must be a number"},
        {"{ src_blend = 9.9, dest_blend = -0.5, alpha_test_threshold = -1, refraction_glossmode = -2^31 }",
         ""},
    };
    std::string script;
    // The tables become globals m0, m1 and so on in a single script. The file itself runs without
    // error, and each range check happens when the material of that name is read, so one refused
    // table does not affect its neighbours.
    for (size_t i = 0; i < std::size(cases); ++i)
        script += "m" + std::to_string(i) + " = " + cases[i].table + "\n";
    const std::string file = writeTempScript("lm_ranges.lua", script);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].table);
        const std::string name = "m" + std::to_string(i);
        Util::CSmartPtr<Engine::CLuaMaterial> m(new Engine::CLuaMaterial(file, name));
        // The capture has to start before getDescription(), since that call builds the material
        // and writes the log line being examined.
        LogCapture log;
        const Engine::CMaterialDesc& d = m->getDescription(&f.ctx);
        if (*cases[i].error)
        {
            EXPECT_TRUE(d.diffuse.get()) << "the null tree";
            EXPECT_NE(log.text().find("Lua material '" + name + "' of " + file + " : " + cases[i].error),
                      std::string::npos)
                << log.text();
            continue;
        }
        EXPECT_EQ(log.text(), "");
        EXPECT_FALSE(d.diffuse.get());
        // The accepted row shows that fractions are cut towards zero before the range check: 9.9
        // becomes 9 and -0.5 becomes 0, both inside 0 to 9. A threshold of -1 keeps its low eight
        // bits, 255, and -2^31 is the lowest value an int field takes.
        EXPECT_EQ(d.srcBlend, 9);
        EXPECT_EQ(d.dstBlend, 0);
        EXPECT_EQ(d.alphaTestThreshold, 255);
        EXPECT_EQ(d.refraction.glossMode, INT32_MIN);
    }
}

TEST(LuaMaterial, OneFileRunsOnceForTwoMaterialsAndALightMaterial)
{
    CMaterialFixture f;
    // The script counts its own runs in a global. Two materials and a light material load it
    // through the same state, so a count of 1 at the end shows that they share one record of files
    // already run.
    std::string file = writeTempScript("lm_once.lua", "runs = (runs or 0) + 1\n"
                                                      "a = { emissive = color(1, 0, 0, 1) }\n"
                                                      "b = { lighted = false }\n"
                                                      "l = { color_on = false, shader = color() }\n");
    Util::CSmartPtr<Engine::CLuaMaterial> a(new Engine::CLuaMaterial(file, "a"));
    Util::CSmartPtr<Engine::CLuaMaterial> b(new Engine::CLuaMaterial(file, "b"));
    Util::CSmartPtr<Engine::CLightMaterialLua> l(new Engine::CLightMaterialLua(file, "l"));
    EXPECT_TRUE(a->getDescription(&f.ctx).emissive.get());
    EXPECT_EQ(b->getDescription(&f.ctx).lighted, 0);
    // The flags are read from the script by this call, so it must come before the checks on them.
    // color_on = false gives 0, while the attenuation flag, which the table does not mention,
    // keeps its default of 1.
    EXPECT_TRUE(l->getShader(&f.ctx).get());
    EXPECT_EQ(l->colorOn, 0);
    EXPECT_EQ(l->attenuationOn, 1);
    EXPECT_EQ(f.number("runs"), 1.0);
}

TEST(LuaMaterial, FailuresShowTheNullTreeUntilAReload)
{
    CMaterialFixture f;
    std::string file = writeTempScript("lm_fail.lua", "runs = (runs or 0) + 1\n"
                                                      "function bare() return {} end\n"
                                                      "bad = { lighted = 3 }\n");
    Util::CSmartPtr<Engine::CLuaMaterial> bare(new Engine::CLuaMaterial(file, "bare"));
    // A bare function value is not a table.
    try
    {
        bare->getDescription(&f.ctx); // binds the state
        // getDescription() swallows the error and shows the null tree, so the parameters are read
        // again directly to get at the exception and its exact text.
        bare->readParameters();
        FAIL() << "no error";
    }
    catch (const std::exception& e)
    {
        EXPECT_STREQ(e.what(), "Table expected as a result of material lua function 'bare', "
                               "function found instead");
    }
    Util::CSmartPtr<Engine::CLuaMaterial> bad(new Engine::CLuaMaterial(file, "bad"));
    const Engine::CMaterialDesc& d = bad->getDescription(&f.ctx);
    ASSERT_TRUE(d.diffuse.get());
    // The pointer is kept to recognise the null tree later: getting the same one after the global
    // was changed shows that the failed material was not read again.
    SL::CNode* nullTree = d.diffuse.get();
    // Fixing the script changes nothing until a reload.
    ASSERT_EQ(f.run("bad = { lighted = false }"), "");
    EXPECT_EQ(bad->getDescription(&f.ctx).diffuse.get(), nullTree);
    double runs = f.number("runs");
    Engine::CLuaMaterial::reloadAll(*f.lua);
    writeTempScript("lm_fail.lua", "runs = (runs or 0) + 1\nbad = { lighted = 3 }\n");
    bad->getDescription(&f.ctx);
    bad->getDescription(&f.ctx);
    EXPECT_EQ(f.number("runs"), runs + 1); // rebuilt once, not every use
    // The repaired script takes effect only after another reloadAll(), because the failure just
    // before it is remembered like the first one.
    writeTempScript("lm_fail.lua", "runs = (runs or 0) + 1\nbad = { lighted = false }\n");
    Engine::CLuaMaterial::reloadAll(*f.lua);
    EXPECT_EQ(bad->getDescription(&f.ctx).lighted, 0);
    EXPECT_FALSE(bad->getDescription(&f.ctx).diffuse.get() == nullTree);
}

// A broken script shared by many materials: the error names the file and
// the line (not "[string ...]"), and is logged once, not once per material;
// after a reload it is logged again, once.
TEST(LuaMaterial, AScriptErrorNamesTheFileAndIsLoggedOnce)
{
    CMaterialFixture f;
    const std::string file = writeTempScript("lm_broken.lua", "a = {}\nlocal x\nb = x.y\n");
    std::vector<Util::CSmartPtr<Engine::CLuaMaterial>> materials;
    for (const char* name : {"a", "b", "c", "a"})
        materials.push_back(new Engine::CLuaMaterial(file, name));
    // Lines that start with `start` (the Lua exception's own "throwing lua
    // exception : ..." line is written once per run of the file).
    auto countIn = [](const std::string& text, const std::string& start)
    {
        // A newline is put in front of both the text and the wanted start, so a match can only
        // begin at the start of a line, the first line included. The file name inside a "throwing
        // lua exception" line is therefore not counted as a line of its own.
        const std::string lines = "\n" + text, part = "\n" + start;
        int n = 0;
        for (size_t at = lines.find(part); at != std::string::npos; at = lines.find(part, at + 1))
            ++n;
        return n;
    };
    {
        LogCapture log;
        for (auto& m : materials)
            EXPECT_TRUE(m->getDescription(&f.ctx).diffuse.get()); // the null tree
        EXPECT_EQ(std::string::npos, log.text().find("[string")) << log.text();
        EXPECT_EQ(1, countIn(log.text(), file + ":3:")) << log.text();
        // This line is written when the error is thrown, so a count of 1 for four materials means
        // that the broken file was run once and not tried again for each of them.
        EXPECT_EQ(1, countIn(log.text(), "throwing lua exception : " + file + ":3:")) << log.text();
    }
    {
        LogCapture log;
        // The reload clears the memory of the failure, so the next use runs the file and reports
        // again, still once for all four materials.
        Engine::CLuaMaterial::reloadAll(*f.lua);
        for (auto& m : materials)
            m->getDescription(&f.ctx);
        EXPECT_EQ(1, countIn(log.text(), file + ":3:")) << log.text();
    }
}

// A material function's error is an error whatever its object (never read
// as the material's table), and a field that is no shade node names the
// material and its file.
TEST(LuaMaterial, ErrorsOfAnyKindNameWhatFailed)
{
    CMaterialFixture f;
    const std::string file = writeTempScript(
        "lm_errors.lua", "function tostring_fails() error(setmetatable({}, {__tostring = function() "
                         "error('inner') end})) end\n"
                         "function table_error() error({diffuse = 5}) end\n"
                         "function own_text() error(setmetatable({}, {__tostring = function() return "
                         "'own text' end})) end\n"
                         "wrong_node = { diffuse = 5 }\n"
                         "wrong_light = { shader = 'red' }\n");
    // A material's name is evaluated in the script, so it can be a call such as "table_error()" as
    // well as a plain global such as "wrong_node". The object raised by table_error() has a
    // diffuse field of 5, just like wrong_node, so the two different messages show that an error
    // object is not read as a material table. The first row checks that a __tostring which itself
    // fails is reported along with its inner error.
    const struct
    {
        const char* function;
        std::string text;
    } cases[] = {
        {"tostring_fails()", "(error object is a table value; its __tostring failed: " + file + ":1: inner)"},
        {"table_error()", "(error object is a table value)"},
        {"own_text()", "own text"},
        {"wrong_node", "bad lua cast: field 'diffuse' is a number value, a shade node expected in material "
                       "'wrong_node' of " +
                           file},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.function);
        Util::CSmartPtr<Engine::CLuaMaterial> m(new Engine::CLuaMaterial(file, c.function));
        LogCapture log;
        EXPECT_TRUE(m->getDescription(&f.ctx).diffuse.get()); // the null tree
        EXPECT_NE(std::string::npos, log.text().find(c.text)) << log.text();
    }
    // A light material passes its error on to the caller, where a material logs it and shows the
    // null tree. The cast error keeps its own type on the way and names the field, the light
    // material and the file.
    Util::CSmartPtr<Engine::CLightMaterialLua> light(new Engine::CLightMaterialLua(file, "wrong_light"));
    try
    {
        light->getShader(&f.ctx);
        ADD_FAILURE() << "no error";
    }
    catch (const Util::ELuaBadCast& e)
    {
        EXPECT_EQ("bad lua cast: field 'shader' is a string value, a shade node expected in light material "
                  "'wrong_light' of " +
                      file,
                  std::string(e.what()));
    }
}

TEST(LuaMaterial, ANewLuaStateRebuilds)
{
    CMaterialFixture f;
    std::string file = writeTempScript("lm_state.lua", "m = { lighted = false }\n");
    Util::CSmartPtr<Engine::CLuaMaterial> m(new Engine::CLuaMaterial(file, "m"));
    EXPECT_EQ(m->getDescription(&f.ctx).lighted, 0);
    CLuaFixture other;
    // The second state is told that the file has already run, and its own "m" says lighted = true
    // where the file says false. A result of 1 therefore comes from the new state's global: the
    // material noticed the change of state, read itself again and did not run the file.
    ASSERT_EQ(other.run("loaded_material_files = { ['" + file + "'] = true }\nm = { lighted = true }"), "");
    f.ctx.luaState = other.lua.get();
    EXPECT_EQ(m->getDescription(&f.ctx).lighted, 1);
}

TEST(LuaMaterial, WithoutALuaStateShowsTheNullTree)
{
    // No state is set in this context. The material falls back to its null tree, while the light
    // material has no such fallback and throws.
    Engine::CSceneRenderContext ctx;
    Util::CSmartPtr<Engine::CLuaMaterial> m(new Engine::CLuaMaterial("none.lua", "m"));
    EXPECT_TRUE(m->getDescription(&ctx).diffuse.get());
    Util::CSmartPtr<Engine::CLightMaterialLua> l(new Engine::CLightMaterialLua("none.lua", "m"));
    EXPECT_THROW(l->getShader(&ctx), std::exception);
}

TEST(LuaMaterial, StoredFormRoundTripsUnbuilt)
{
    Engine::registerClasses();
    Util::CSmartPtr<Engine::CLuaMaterial> m(new Engine::CLuaMaterial("mat.lua", "wood"));
    // The leading bytes are compared with literal values because a round trip alone would also
    // pass if the writer and the reader changed together, and data stored earlier would then stop
    // loading.
    std::vector<uint8_t> bytes = EngineTest::writeBytes(*m);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<uint8_t>{0x61, 0x6D, 0x75, 0x6C}));
    Util::CSmartPtr<Engine::CLuaMaterial> back(new Engine::CLuaMaterial);
    EngineTest::readBytes(*back, bytes);
    EXPECT_EQ(back->getScriptFile(), "mat.lua");
    EXPECT_EQ(back->getFunctionName(), "wood");
    // Reading the stored form restores the file and function names and runs no script, so the
    // material stays unbuilt until it is used. Equality holds between unbuilt materials, and a
    // clone equals its source too.
    EXPECT_FALSE(back->isBuilt());
    EXPECT_TRUE(back->equals(*m));
    Util::CSmartPtr<Engine::CMaterialBase> clone(m->clone());
    EXPECT_TRUE(clone->equals(*m));
}

TEST(LightMaterial, StoredFormsRoundTrip)
{
    Engine::registerClasses();
    // The constructor takes the colour flag before the attenuation flag, while the stored form has
    // attenuation first. Giving the two different values makes a swap visible: false, true here
    // must be written as the bytes 1, 0.
    Util::CSmartPtr<Engine::CLightMaterial> empty(new Engine::CLightMaterial(nullptr, false, true));
    std::vector<uint8_t> bytes = EngineTest::writeBytes(*empty);
    // 'lmtl', attenuation byte, colour byte, then a null node pointer.
    ASSERT_EQ(bytes.size(), 4u + 2u + 8u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6),
              (std::vector<uint8_t>{0x6C, 0x74, 0x6D, 0x6C, 1, 0}));
    Util::CSmartPtr<Engine::CLightMaterial> back(new Engine::CLightMaterial);
    EngineTest::readBytes(*back, bytes);
    EXPECT_FALSE(back->tree.get());
    EXPECT_EQ(back->colorOn, 0);
    EXPECT_EQ(back->attenuationOn, 1);

    // The flags are reversed against the first case, and a real tree replaces the null pointer, so
    // this round trip covers the node data as well.
    Util::CSmartPtr<Engine::CLightMaterial> withTree(
        new Engine::CLightMaterial(SL::vertexColor0(), true, false));
    Util::CSmartPtr<Engine::CLightMaterial> back2(new Engine::CLightMaterial);
    EngineTest::readBytes(*back2, EngineTest::writeBytes(*withTree));
    ASSERT_TRUE(back2->tree.get());
    EXPECT_EQ(back2->tree->kind, withTree->tree->kind);
    EXPECT_EQ(back2->attenuationOn, 0);

    // The Lua variant starts with the same six-byte layout as the plain one, with attenuation
    // cleared and colour left at its default, hence 0, 1. The script file and function names must
    // come back from the data that follows.
    Util::CSmartPtr<Engine::CLightMaterialLua> lua(new Engine::CLightMaterialLua("l.lua", "spot"));
    lua->attenuationOn = 0;
    std::vector<uint8_t> luaBytes = EngineTest::writeBytes(*lua);
    EXPECT_EQ(std::vector<uint8_t>(luaBytes.begin(), luaBytes.begin() + 6),
              (std::vector<uint8_t>{0x6C, 0x74, 0x6D, 0x6C, 0, 1}));
    Util::CSmartPtr<Engine::CLightMaterialLua> luaBack(new Engine::CLightMaterialLua);
    EngineTest::readBytes(*luaBack, luaBytes);
    EXPECT_EQ(luaBack->getScriptFile(), "l.lua");
    EXPECT_EQ(luaBack->getFunctionName(), "spot");
    EXPECT_TRUE(luaBack->equals(*lua));
}

TEST(LightMaterial, EqualityRules)
{
    // Two plain light materials that share one tree and have equal flags still compare unequal,
    // and one is not even equal to itself, so code must not use equals() as an identity test on
    // them. The Lua variants do compare by value: file, function name and flags all count, and a
    // plain material never matches one here.
    Util::CSmartPtr<SL::CNode> tree(SL::vertexColor0());
    Util::CSmartPtr<Engine::CLightMaterial> a(new Engine::CLightMaterial(tree, true, true));
    Util::CSmartPtr<Engine::CLightMaterial> b(new Engine::CLightMaterial(tree, true, true));
    EXPECT_FALSE(a->equals(*b));
    EXPECT_FALSE(a->equals(*a));
    Util::CSmartPtr<Engine::CLightMaterialLua> x(new Engine::CLightMaterialLua("f.lua", "a"));
    Util::CSmartPtr<Engine::CLightMaterialLua> y(new Engine::CLightMaterialLua("f.lua", "a"));
    Util::CSmartPtr<Engine::CLightMaterialLua> z(new Engine::CLightMaterialLua("f.lua", "b"));
    EXPECT_TRUE(x->equals(*y));
    EXPECT_FALSE(x->equals(*z));
    y->colorOn = 0;
    EXPECT_FALSE(x->equals(*y));
    EXPECT_FALSE(x->equals(*a));
}

TEST(LightMaterial, FailuresThrowAndRetry)
{
    CMaterialFixture f;
    std::string file = writeTempScript("lmat_fail.lua", "fn = function() end\nbad = { color_on = 3 }\n");
    Util::CSmartPtr<Engine::CLightMaterialLua> fn(new Engine::CLightMaterialLua(file, "fn"));
    try
    {
        fn->getShader(&f.ctx);
        FAIL() << "no error";
    }
    catch (const std::exception& e)
    {
        EXPECT_STREQ(e.what(), "Table expected as a result, function found instead");
    }
    Util::CSmartPtr<Engine::CLightMaterialLua> bad(new Engine::CLightMaterialLua(file, "bad"));
    // A flag of the wrong type throws and leaves the light material not loaded, so the next call
    // starts over. Unlike a material, it needs no reloadAll(): changing the global in the state is
    // enough.
    EXPECT_THROW(bad->getShader(&f.ctx), Util::ELuaBadType);
    EXPECT_FALSE(bad->isLoaded());
    ASSERT_EQ(f.run("bad = {}"), "");
    // An empty table is a valid light material without a shader. The null result is therefore a
    // success and isLoaded() must be asked to tell it from a failure.
    EXPECT_FALSE(bad->getShader(&f.ctx).get());
    EXPECT_TRUE(bad->isLoaded());
}
