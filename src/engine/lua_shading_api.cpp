/*
 * Lets Lua scripts build shading graphs out of native reference-counted objects: nodes, textures,
 * texture coordinate generators and shader parameters. registerShadingApi installs the global
 * functions once per Lua state; a script call then lands in a thin wrapper that reads its
 * arguments, builds or alters an object and pushes any result through pushNode or pushObject. The
 * wrappers share argument readers and node builders that work straight on the Lua stack, so the
 * stack layout a helper expects is part of its contract. In the other direction,
 * pushShadingContext gives Lua code a view of a shading context through a cache keyed by context
 * and state.
 */
#include "engine/lua_shading_api.h"

#include "driver3d/cubic_texture_composite.h"
#include "driver3d/cubic_texture_proc.h"
#include "driver3d/texture.h"
#include "driver3d/texture_2d_file.h"
#include "driver3d/texture_2d_proc.h"
#include "engine/engine_shader_params.h"
#include "engine/lua_adapters.h"
#include "engine/material.h"
#include "engine/shader_lua.h"
#include "sl/shader_params.h"
#include "sl/shader_textures.h"
#include "sl/shading_context.h"
#include "sl/sl_util.h"
#include "sl/tex_coord_gen.h"
#include "util/lua_bindings.h"
#include "util/lua_object.h"
#include "util/log.h"
#include "util/lua_state.h"
#include "util/matrix34.h"
#include "util/matrix4.h"
#include "util/rgba.h"
#include "util/vector4.h"

#include <luabind/luabind.hpp>
#include <luabind/object.hpp>

#include <cmath>
#include <list>
#include <stdexcept>

namespace Engine
{
namespace
{
using Util::CLuaState;
using Util::CSmartPtr;

// Registry key of the flag that isRegistered reads and registerShadingApi sets. The registry
// belongs to the Lua state, so a newly opened state starts without the flag and gets its own
// registration.
const char* const kRegisteredKey = "CLuaMaterial";

// What Lua holds of a shading context: an observer, so that a property read
// after the context is gone raises an error instead of reading freed memory.
struct CLuaShadingContextRef
{
    Util::CObsPtr<SL::CShadingContext> ctx;

    // The getters below all go through this check. They return copies, so nothing handed to Lua
    // points into the context, and the reference returned here must not be kept beyond the
    // getter's call.
    SL::CShadingContext& get() const
    {
        SL::CShadingContext* c = ctx.get();
        if (!c)
            throw std::runtime_error("ShadingContext : the shading context no longer exists");
        return *c;
    }
    double time() const { return get().time; }
    double localTime() const { return get().localTime; }
    Util::CVector localViewer() const { return get().localViewer; }
    Util::CVector localLight() const { return get().localLight; }
    float lightRadius() const { return get().lightRadius; }
    Util::CVector4 lightColor() const { return get().lightColor; }
    Util::CMatrix34 modelMatrix() const { return get().modelMatrix; }
    Util::CMatrix34 invertedModelMatrix() const { return get().invertedModelMatrix; }
    Util::CMatrix34 lightMatrix() const { return get().lightMatrix; }
    Util::CMatrix4 mvp() const { return get().getMVP(); }
};

// One Lua wrapper made earlier for a context. Both links are observers, so the cache keeps neither
// the context nor the state alive; an entry whose context or state is gone is dropped by
// pushShadingContextWithRoom when its search reaches it.
struct CContextCacheEntry
{
    Util::CObsPtr<SL::CShadingContext> ctx;
    Util::CObsPtr<CLuaState> state;
    Util::CLuaObject object;
};
// A single list shared by all states and contexts, created on first use. Entries are told apart by
// their context and state together.
std::list<CContextCacheEntry>& contextCache()
{
    static std::list<CContextCacheEntry> cache;
    return cache;
}

// Lua holds nodes, textures and parameters alike as CRefCounter objects, so the dynamic_cast
// decides whether this one is a node. The result is null for an object of another kind and is not
// an owned reference.
SL::CNode* asNode(CLuaState& state, int index)
{
    return dynamic_cast<SL::CNode*>(state.toRefCounted(index));
}

// As asNode, but a value that is no node raises an argument error. The return below relies on
// throwBadArgType not coming back, so callers may use the result without a null test.
SL::CNode* checkNodeArg(CLuaState& state, int index)
{
    SL::CNode* node = asNode(state, index);
    if (!node)
        state.throwBadArgType(index, "Shade node");
    return node;
}

int pushNode(CLuaState& state, SL::CNode* node)
{
    // A freshly built node may have no owner yet. Holding it during the push keeps it alive until
    // Lua has its reference, and frees it if the push throws; for a node that is already owned,
    // this is only a passing extra reference.
    CSmartPtr<SL::CNode> hold(node);
    state.pushRefCounted(node);
    return 1;
}

int pushObject(CLuaState& state, Util::CRefCounter* object)
{
    // Same ownership step as in pushNode: callers pass the result of a bare new, and this is its
    // first owner.
    CSmartPtr<Util::CRefCounter> hold(object);
    state.pushRefCounted(object);
    return 1;
}

// A whole number of the int32 range, truncated toward zero; NaN, infinities
// and numbers outside the range are refused.
bool toInt32(double value, int& out)
{
    return Util::luaWholeNumber(value, -2147483648.0, 2147483647.0, out);
}

// A number argument truncated toward zero; one that fits no int is an error
// naming the argument.
int truncateArg(CLuaState& state, int index)
{
    // lua_tonumber yields 0 for a value that cannot be converted, so a wrong type arrives as 0
    // unless the caller has checked it first. Numeric strings are converted: 2.9 gives 2, -2.9
    // gives -2 and "3" gives 3.
    const double value = lua_tonumber(state.getState(), index);
    int whole = 0;
    if (!toInt32(value, whole))
        state.error(Util::formatString("Number out of range for argument %d, %g found", index, value));
    return whole;
}

// A number field of the table on the stack top, as truncateArg.
int truncateField(CLuaState& state, const char* key, double def)
{
    const double value = state.getNumber(key, def);
    int whole = 0;
    if (!toInt32(value, whole))
        state.error(Util::formatString("Number out of range for '%s', %g found", key, value));
    return whole;
}

// Maps byte channels from 0..255 to 0..1: a channel of 51 becomes 0.2 and 255 becomes exactly 1.
Util::CVector4 toFloat4(const Util::CRGBA& c)
{
    return Util::CVector4(c.R / 255.f, c.G / 255.f, c.B / 255.f, c.A / 255.f);
}

// ---- nodes
int luaVertexColor0(CLuaState& state)
{
    return pushNode(state, SL::vertexColor0());
}
int luaVertexColor1(CLuaState& state)
{
    return pushNode(state, SL::vertexColor1());
}

// The template arguments fix the variant at compile time, so each Lua name in kFunctions gets its
// own plain function pointer while the work stays in makeTexNode.
template <bool Cube, int Format, bool Bias> int luaTex(CLuaState& state)
{
    return makeTexNode(state, Cube, Format, Bias);
}

// Same scheme as luaTex: operation code, operand count and the two flags come from the kFunctions
// entry, not from the script.
template <int Op, int Count, bool Alpha, bool Sat> int luaOperator(CLuaState& state)
{
    return makeOperatorNode(state, Op, Count, Alpha, Sat);
}

// Builds a combine node from up to four inputs. A nil keeps its place as an input with
// CHANNEL_AUTO and no node, so mix(nil, a) has two inputs with a in the second; arguments left off
// the end add no input, so mix(a) has just one.
int luaMix(CLuaState& state)
{
    int n = state.checkNumArgsRange(0, 4);
    CSmartPtr<SL::CNode> node(new SL::CNode);
    node->kind = SL::NODE_COMBINE;
    node->valueType = SL::VALUE_RGBA;
    for (int i = 1; i <= n; ++i)
    {
        SL::CNodeInput input;
        if (lua_isnil(state.getState(), i))
            input.channel = SL::CHANNEL_AUTO;
        else
            getNodeInputArg(state, input, i);
        node->inputs.push_back(input);
    }
    return pushNode(state, node.get());
}

// Turns a native one-node builder such as SL::red into a Lua function. The builder is a template
// argument because a Lua entry point receives only the state and could not be told which builder
// to run.
template <SL::CNode* (*Builder)(SL::CNode*)> int luaUnary(CLuaState& state)
{
    state.checkNumArgs(1);
    return pushNode(state, Builder(checkNodeArg(state, 1)));
}

int luaSeparateAlpha(CLuaState& state)
{
    state.checkNumArgs(2);
    SL::CNode* rgb = checkNodeArg(state, 1);
    SL::CNode* a = checkNodeArg(state, 2);
    return pushNode(state, makeReplicatedNode(rgb, a));
}

// Sets the flag on the node it was given and returns that same node, not a copy. Other graph parts
// that already refer to the node therefore see the change too.
int luaBiasX2(CLuaState& state)
{
    state.checkNumArgs(1);
    SL::CNode* node = toShadeNode(state, 1);
    node->biasX2 = 1;
    return pushNode(state, node);
}

// Accepts three forms: a single Lua function, a single existing shader parameter, or up to four
// numbers. The first two are tested before the numbers, because checkNumber would refuse them.
int luaColor(CLuaState& state)
{
    lua_State* L = state.getState();
    int n = lua_gettop(L);
    CSmartPtr<SL::CShaderParam> param;
    if (n == 1 && lua_type(L, 1) == LUA_TFUNCTION)
    {
        // CShaderParamLuaVector is handed only the state, not an index, so the function has to be
        // on top of the stack.
        lua_pushvalue(L, 1);
        param = new CShaderParamLuaVector(state);
    }
    else if (n == 1 && dynamic_cast<SL::CShaderParam*>(state.toRefCounted(1)))
        param = dynamic_cast<SL::CShaderParam*>(state.toRefCounted(1));
    else
    {
        state.checkNumArgsRange(0, 4);
        // Components that are not given stay at 1: color() is opaque white and color(0.5) is (0.5,
        // 1, 1, 1). The limit of four arguments checked above is what keeps v[i - 1] inside the
        // array.
        float v[4] = {1.f, 1.f, 1.f, 1.f};
        for (int i = 1; i <= n; ++i)
        {
            state.checkNumber(i);
            v[i - 1] = float(lua_tonumber(L, i));
        }
        param = new SL::CShaderParamConstant(Util::CVector4(v[0], v[1], v[2], v[3]));
    }
    CSmartPtr<SL::CNode> node(new SL::CNode);
    node->kind = SL::NODE_PARAM;
    node->valueType = SL::VALUE_RGBA;
    node->params.push_back(param);
    return pushNode(state, node.get());
}

// No argument or nil selects coordinate set 0, a number selects that set after truncation, and a
// table describes a full generator.
int luaTexCoord(CLuaState& state)
{
    lua_State* L = state.getState();
    state.checkNumArgsRange(0, 1);
    CSmartPtr<SL::CTexCoordGen> gen;
    if (lua_gettop(L) == 0 || lua_isnil(L, 1))
        gen = new SL::CTexCoordGenStd(1, 0);
    else if (lua_type(L, 1) == LUA_TNUMBER)
        gen = new SL::CTexCoordGenStd(1, truncateArg(state, 1));
    else if (lua_istable(L, 1))
    {
        // readTexCoordGen reads the table at the top of the stack, so a copy is pushed for it and
        // removed again afterwards.
        lua_pushvalue(L, 1);
        gen = readTexCoordGen(state);
        lua_pop(L, 1);
    }
    else
        state.throwBadArgType(1, "tex. coord. index or tex coord. gen");
    CSmartPtr<SL::CNode> node(new SL::CNode);
    node->kind = SL::NODE_INTERPOLANT;
    node->valueType = SL::VALUE_RGB;
    node->generator = gen;
    return pushNode(state, node.get());
}

// Takes scale and weight, then an optional normal node and bumpiness. A nil in third place means
// no normal, which lets a script give the fourth argument alone; bumpiness defaults to 1. The
// numbers are read without a type check, so a value that cannot be converted counts as 0.
int luaFresnel(CLuaState& state)
{
    lua_State* L = state.getState();
    int n = state.checkNumArgsRange(2, 4);
    float scale = float(lua_tonumber(L, 1));
    float weight = float(lua_tonumber(L, 2));
    SL::CNode* normal = n >= 3 && !lua_isnil(L, 3) ? toShadeNode(state, 3) : nullptr;
    float bumpiness = n >= 4 ? float(lua_tonumber(L, 4)) : 1.f;
    return pushNode(state, SL::fresnel(scale, weight, normal, bumpiness));
}

int luaScreenProjectTex(CLuaState& state)
{
    state.checkNumArgsRange(1, 2);
    Util::CRefCounter* object = state.toRefCounted(1);
    // getNumberOrParam may return a brand new object or one that Lua already owns. Taking it into
    // a smart pointer at once is right for both, and frees a new one if the first argument turns
    // out to be of the wrong kind.
    CSmartPtr<SL::CShaderParam> scale(getNumberOrParam(state, 2));
    if (auto* texture = dynamic_cast<Driver3D::CTexture*>(object))
        return pushNode(state, SL::screenProjectDriverTex(texture, scale));
    if (auto* shaderTexture = dynamic_cast<SL::CShaderTexture*>(object))
        return pushNode(state, SL::screenProjectTex(shaderTexture, scale));
    state.throwBadArgType(1, "texture / shader texture");
}

int luaScreenProjectTexCoord(CLuaState& state)
{
    state.checkNumArgsRange(0, 1);
    CSmartPtr<SL::CShaderParam> scale(getNumberOrParam(state, 1));
    return pushNode(state, SL::screenProjectTexCoord(scale));
}

// ---- texture settings
int checkWrapMode(CLuaState& state)
{
    state.checkNumArgs(2);
    state.checkNumber(2);
    // The unsigned conversion lets one comparison refuse both ends: -1 becomes 4294967295, which
    // is above 3. Truncation comes first, so 3.9 is accepted as mode 3 and -0.5 as mode 0.
    unsigned mode = unsigned(truncateArg(state, 2));
    if (mode > 3)
        state.error("Bad wrap mode");
    return int(mode);
}
// The mode is stored on the texture, not on the node it may have been reached through, so it
// applies wherever that texture is used. addressChanged has to be raised with it to mark the new
// value; the V and W versions work the same way.
int luaSetWrapU(CLuaState& state)
{
    int mode = checkWrapMode(state);
    Driver3D::CTexture* t = getTextureArg(state, 1);
    t->addressU = mode;
    t->addressChanged = true;
    return 0;
}
int luaSetWrapV(CLuaState& state)
{
    int mode = checkWrapMode(state);
    Driver3D::CTexture* t = getTextureArg(state, 1);
    t->addressV = mode;
    t->addressChanged = true;
    return 0;
}
int luaSetWrapW(CLuaState& state)
{
    int mode = checkWrapMode(state);
    Driver3D::CTexture* t = getTextureArg(state, 1);
    t->addressW = mode;
    t->addressChanged = true;
    return 0;
}
int luaSetCompressionFlag(CLuaState& state)
{
    state.checkNumArgs(2);
    getTextureArg(state, 1)->compressible = lua_toboolean(state.getState(), 2) != 0;
    return 0;
}
// Fetches the single argument of the two size queries. Nil is allowed and gives null, which
// luaGetTexW and luaGetTexH report as 0; a texture that is not renderable is an error.
Driver3D::CTexture2DRenderable* renderableArg(CLuaState& state)
{
    state.checkNumArgs(1);
    if (lua_isnil(state.getState(), 1))
        return nullptr;
    auto* t = dynamic_cast<Driver3D::CTexture2DRenderable*>(getTextureArg(state, 1));
    if (!t)
        state.error("Dimension can be only querried from a renderable texture");
    return t;
}
int luaGetTexW(CLuaState& state)
{
    Driver3D::CTexture2DRenderable* t = renderableArg(state);
    lua_pushnumber(state.getState(), t ? t->getWidth() : 0);
    return 1;
}
int luaGetTexH(CLuaState& state)
{
    Driver3D::CTexture2DRenderable* t = renderableArg(state);
    lua_pushnumber(state.getState(), t ? t->getHeight() : 0);
    return 1;
}
// Accepts only a node, unlike the wrap functions, which also take a bare texture through
// getTextureArg.
int luaEnableMipmaps(CLuaState& state)
{
    state.checkNumArgs(2);
    SL::CNode* node = asNode(state, 1);
    if (!node)
        state.throwBadArgType(1, "Tex node");
    // A node without a texture, such as an operator node, ends here as well: the cast of a null
    // pointer is null and raises the same error as another kind of shader texture.
    auto* fromPtr = dynamic_cast<SL::CShaderTextureFromPtr*>(node->texture.get());
    if (!fromPtr)
        state.error("Only accessible from SL::CShaderTextureFromPtr");
    SL::CShadingContext dummy;
    Driver3D::CTexture* t = fromPtr->getTexture(dummy);
    // The wrapper may have no texture to give; the call then has no effect and raises no error.
    if (t)
        t->mipmaps = lua_toboolean(state.getState(), 2) != 0;
    return 0;
}

// ---- procedural textures
int luaTexLua2D(CLuaState& state)
{
    lua_State* L = state.getState();
    if (lua_gettop(L) != 4)
        state.error("4 arguments expected : width, height, color function, unique id");
    // A value that is not a number reads as 0 and a fraction such as 0.5 truncates to 0, so both
    // are caught by the size check that follows. That check also makes the later conversion to
    // uint32_t lossless.
    int w = truncateArg(state, 1), h = truncateArg(state, 2);
    if (w <= 0 || h <= 0)
        state.error("tex_lua_2d : width or height is 0");
    if (lua_type(L, 3) != LUA_TFUNCTION)
        state.error("tex_lua_2d : function required for arg 3.");
    // lua_isstring is also true for numbers, so a numeric id is accepted and turned into text by
    // lua_tostring.
    if (!lua_isstring(L, 4))
        state.error("tex_lua_2d : string required for arg 4.");
    std::string name = lua_tostring(L, 4);
    // The callback's constructor receives only the state, so the function is copied from its
    // argument slot to the top of the stack first.
    lua_pushvalue(L, 3);
    auto* fn = new C2DTexFnLua(state);
    return pushObject(state, new Driver3D::CTexture2DProc(fn, uint32_t(w), uint32_t(h), name));
}

// Cube counterpart of luaTexLua2D with one edge length for all faces. The arguments are checked
// before anything is allocated, and the function is again copied to the stack top for the
// callback's constructor.
int luaTexLuaCube(CLuaState& state)
{
    lua_State* L = state.getState();
    state.checkNumArgs(3);
    int size = truncateArg(state, 1);
    if (size < 1)
        state.error("Cube size is <= 0");
    state.checkFunction(2);
    state.checkString(3);
    std::string name = lua_tostring(L, 3);
    lua_pushvalue(L, 2);
    auto* fn = new CCubicTexFnLua(state);
    return pushObject(state, new Driver3D::CCubicTextureProc(fn, uint32_t(size), name));
}

// ---- shader textures and parameters
template <class T, int Type> int luaNewShaderTexture(CLuaState& state)
{
    // Type is handed unchanged to the constructor; kFunctions uses 0 for the names ending in _2d
    // and 2 for those ending in _cube.
    return pushObject(state, new T(Type));
}

int luaProbeProjectionScale(CLuaState& state)
{
    return pushObject(state, new SL::CShaderParamScreenProjectionScale);
}

// The matrix is copied out of the Lua value, so changing that value in the script later does not
// alter the parameter. object_cast throws if the argument is not a CMatrix34.
int luaConstantMatrix(CLuaState& state)
{
    state.checkNumArgs(1);
    luabind::object value(luabind::from_stack(state.getState(), 1));
    Util::CMatrix34 m = luabind::object_cast<Util::CMatrix34>(value);
    return pushObject(state, new SL::CShaderParamConstantMatrix34(m));
}

// Strict counterpart of a bare lua_tonumber: the type is checked first, so a wrong value is
// reported and not read as 0.
float numberArg(CLuaState& state, int index)
{
    state.checkNumber(index);
    return float(lua_tonumber(state.getState(), index));
}

// Both colours are validated before they are read and are passed on as 0..1 floats. Speed is
// optional and defaults to 1.
int luaBlender(CLuaState& state)
{
    int n = state.checkNumArgsRange(2, 3);
    state.checkRGBA(1);
    state.checkRGBA(2);
    float speed = n == 3 ? numberArg(state, 3) : 1.f;
    return pushObject(state, new SL::CShaderParamColorBlender(speed, 0.f, toFloat4(state.getRGBA(1)),
                                                              toFloat4(state.getRGBA(2)), 0, 1, 1));
}

int luaBlenderInOut(CLuaState& state)
{
    state.checkNumArgs(4);
    state.checkRGBA(1);
    state.checkRGBA(2);
    return pushObject(state, new SL::CShaderParamColorBlenderInOut(toFloat4(state.getRGBA(1)),
                                                                   toFloat4(state.getRGBA(2)),
                                                                   numberArg(state, 3), numberArg(state, 4)));
}

int luaTexPanner(CLuaState& state)
{
    int n = state.checkNumArgsRange(2, 3);
    // The default of true applies only when the argument is left out. A nil written in third place
    // is still counted and converts to false, so texPanner(1, 0) wraps while texPanner(1, 0, nil)
    // does not. luaTexPannerScaled treats its fifth argument alike.
    bool wrap = n == 3 ? lua_toboolean(state.getState(), 3) != 0 : true;
    return pushObject(state, new SL::CShaderParamTexPanner(numberArg(state, 1), numberArg(state, 2), wrap));
}

int luaTexPannerScaled(CLuaState& state)
{
    int n = state.checkNumArgsRange(4, 5);
    bool wrap = n == 5 ? lua_toboolean(state.getState(), 5) != 0 : true;
    return pushObject(state,
                      new SL::CShaderParamTexPannerScaled(numberArg(state, 1), numberArg(state, 2),
                                                          numberArg(state, 3), numberArg(state, 4), wrap));
}

int luaComputeLocalLightMatrix(CLuaState& state)
{
    return pushObject(state, new SL::CShaderParamLocalLightMatrix);
}

int luaBuildLightSpinnerY(CLuaState& state)
{
    state.checkNumArgs(1);
    return pushObject(state, new SL::CShaderParamLightSpinnerY(numberArg(state, 1)));
}

int luaTexScaler(CLuaState& state)
{
    state.checkNumArgs(3);
    return pushObject(
        state, new SL::CShaderParamTexScaler(numberArg(state, 1), numberArg(state, 2), numberArg(state, 3)));
}

int luaSinusLightColor(CLuaState& state)
{
    state.checkNumArgs(4);
    return pushObject(state, new SL::CShaderParamSinusLightColor(numberArg(state, 1), numberArg(state, 2),
                                                                 numberArg(state, 3), numberArg(state, 4)));
}

int luaPulseLightColor(CLuaState& state)
{
    state.checkNumArgs(4);
    return pushObject(state, new SL::CShaderParamPulseLightColor(numberArg(state, 1), numberArg(state, 2),
                                                                 numberArg(state, 3), numberArg(state, 4)));
}

// Unlike the blenders, this parameter takes the colours as CRGBA, so they are not run through
// toFloat4.
int luaPulseColor(CLuaState& state)
{
    state.checkNumArgs(3);
    state.checkRGBA(1);
    state.checkRGBA(2);
    return pushObject(
        state, new SL::CShaderParamPulseColor(state.getRGBA(1), state.getRGBA(2), numberArg(state, 3)));
}

// Maps the global names scripts call to their entry points; renaming an entry breaks the scripts
// that use it. For luaOperator the arguments are operation code, operand count, alpha and
// saturate: alpha_mad_sat is operation 6 with three operands and both flags set. For luaTex they
// are cube, file format and the biasX2 flag.
const Util::CLuaFunctionEntry kFunctions[] = {
    {"vertex_color0", &luaVertexColor0},
    {"vertex_color1", &luaVertexColor1},
    {"tex", &luaTex<false, Driver3D::CTexture2DFile::RGBA, false>},
    {"tex_dudv", &luaTex<false, Driver3D::CTexture2DFile::DUDVPackedAsRGBA, true>},
    {"tex_dudv_normalized", &luaTex<false, Driver3D::CTexture2DFile::DUDVPackedAsRGBANormalized, true>},
    {"tex_normal", &luaTex<false, Driver3D::CTexture2DFile::NormalMap, true>},
    {"tex_cube", &luaTex<true, Driver3D::CTexture2DFile::RGBA, false>},
    {"tex_cube_dudv", &luaTex<true, Driver3D::CTexture2DFile::DUDVPackedAsRGBA, true>},
    {"tex_cube_normal", &luaTex<true, Driver3D::CTexture2DFile::NormalMap, true>},
    {"set_wrap_u", &luaSetWrapU},
    {"set_wrap_v", &luaSetWrapV},
    {"set_wrap_w", &luaSetWrapW},
    {"set_compression_flag", &luaSetCompressionFlag},
    {"get_tex_w", &luaGetTexW},
    {"get_tex_h", &luaGetTexH},
    {"enable_mipmaps", &luaEnableMipmaps},
    {"tex_lua_2d", &luaTexLua2D},
    {"tex_lua_cube", &luaTexLuaCube},
    {"tex_reflect_2d", &luaNewShaderTexture<SL::CShaderTextureReflect, 0>},
    {"tex_refract_2d", &luaNewShaderTexture<SL::CShaderTextureRefract, 0>},
    {"tex_reflect_cube", &luaNewShaderTexture<SL::CShaderTextureReflect, 2>},
    {"tex_refract_cube", &luaNewShaderTexture<SL::CShaderTextureRefract, 2>},
    {"probe_projection_scale", &luaProbeProjectionScale},
    {"mix", &luaMix},
    {"complement", &luaUnary<&SL::complement>},
    {"separate_alpha", &luaSeparateAlpha},
    {"color", &luaColor},
    {"constant_matrix", &luaConstantMatrix},
    {"tex_coord", &luaTexCoord},
    {"red", &luaUnary<&SL::red>},
    {"green", &luaUnary<&SL::green>},
    {"blue", &luaUnary<&SL::blue>},
    {"alpha", &luaUnary<&SL::alpha>},
    {"biasx2", &luaBiasX2},
    {"mul", &luaOperator<0, 2, false, false>},
    {"mul_sat", &luaOperator<0, 2, false, true>},
    {"add", &luaOperator<1, 2, false, false>},
    {"add_sat", &luaOperator<1, 2, false, true>},
    {"sub", &luaOperator<2, 2, false, false>},
    {"sub_sat", &luaOperator<2, 2, false, true>},
    {"min", &luaOperator<7, 2, false, false>},
    {"min_sat", &luaOperator<7, 2, false, true>},
    {"max", &luaOperator<8, 2, false, false>},
    {"max_sat", &luaOperator<8, 2, false, true>},
    {"mad", &luaOperator<6, 3, false, false>},
    {"mad_sat", &luaOperator<6, 3, false, true>},
    {"dp3", &luaOperator<3, 2, false, false>},
    {"lerp_dp3", &luaOperator<3, 2, false, true>},
    {"lerp", &luaOperator<5, 3, false, false>},
    {"alpha_mul", &luaOperator<0, 2, true, false>},
    {"alpha_mul_sat", &luaOperator<0, 2, true, true>},
    {"alpha_add", &luaOperator<1, 2, true, false>},
    {"alpha_add_sat", &luaOperator<1, 2, true, true>},
    {"alpha_sub", &luaOperator<2, 2, true, false>},
    {"alpha_sub_sat", &luaOperator<2, 2, true, true>},
    {"alpha_min", &luaOperator<7, 2, true, false>},
    {"alpha_min_sat", &luaOperator<7, 2, true, true>},
    {"alpha_max", &luaOperator<8, 2, true, false>},
    {"alpha_max_sat", &luaOperator<8, 2, true, true>},
    {"alpha_mad", &luaOperator<6, 3, true, false>},
    {"alpha_mad_sat", &luaOperator<6, 3, true, true>},
    {"alpha_lerp", &luaOperator<5, 3, true, false>},
    {"alpha_lerp_sat", &luaOperator<5, 3, true, true>},
    {"fresnel", &luaFresnel},
    {"screen_project_tex", &luaScreenProjectTex},
    {"screen_project_tex_coord", &luaScreenProjectTexCoord},
    {"blender", &luaBlender},
    {"blenderInOut", &luaBlenderInOut},
    {"texPanner", &luaTexPanner},
    {"texPannerScaled", &luaTexPannerScaled},
    {"computeLocalLightMatrix", &luaComputeLocalLightMatrix},
    {"buildLightSpinnerY", &luaBuildLightSpinnerY},
    {"texScaler", &luaTexScaler},
    {"sinusLightColor", &luaSinusLightColor},
    {"pulseLightColor", &luaPulseLightColor},
    {"pulseColor", &luaPulseColor},
};

// A key that was never set reads as nil, which converts to false, so a fresh state counts as not
// registered. The pop leaves the stack as it was.
bool isRegistered(CLuaState& state)
{
    lua_State* L = state.getState();
    lua_getfield(L, LUA_REGISTRYINDEX, kRegisteredKey);
    bool registered = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return registered;
}

// Properties are given getters only, so scripts can read the context but not assign to it. The
// class must be known to luabind before pushShadingContextWithRoom wraps a CLuaShadingContextRef
// for this state.
void registerShadingContextClass(CLuaState& state)
{
    using namespace luabind;
    module(state.getState())[class_<CLuaShadingContextRef>("ShadingContext")
                                 .property("Time", &CLuaShadingContextRef::time)
                                 .property("LocalTime", &CLuaShadingContextRef::localTime)
                                 .property("LocalViewer", &CLuaShadingContextRef::localViewer)
                                 .property("LocalLight", &CLuaShadingContextRef::localLight)
                                 .property("LightRadius", &CLuaShadingContextRef::lightRadius)
                                 .property("LightColor", &CLuaShadingContextRef::lightColor)
                                 .property("ModelMatrix", &CLuaShadingContextRef::modelMatrix)
                                 .property("InvertedModelMatrix", &CLuaShadingContextRef::invertedModelMatrix)
                                 .property("LightMatrix", &CLuaShadingContextRef::lightMatrix)
                                 .property("MVP", &CLuaShadingContextRef::mvp)];
}
} // namespace

// Safe to call repeatedly for one state: a second call returns at the flag and does not define the
// functions and the class again.
void registerShadingApi(CLuaState& state)
{
    if (isRegistered(state))
        return;
    Util::CLuaStackGuard guard(state);
    Util::registerLuaMath(state);
    state.getGlobals().registerApi(int(sizeof(kFunctions) / sizeof(kFunctions[0])), kFunctions, 0, nullptr,
                                   true);
    registerShaderConstantApi(state);
    registerShadingContextClass(state);
    lua_State* L = state.getState();
    // The flag is set last, so it is true only once all the steps above have finished. If one of
    // them throws, the state still counts as unregistered.
    lua_pushboolean(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, kRegisteredKey);
}

namespace
{
// What a value that is no shade node is, for "bad lua cast".
std::string castSourceType(CLuaState& state, int index)
{
    // Native objects are recognised first, because luaL_typename would only give their general Lua
    // type. Other values give texts such as "nil value" or "number value".
    if (state.toRefCounted(index))
        return "native object of another kind";
    return std::string(luaL_typename(state.getState(), index)) + " value";
}
} // namespace

// Like checkNodeArg, but throws ELuaBadCast with a message naming the called function and the
// script position. Passing a number to biasx2 can read: bad lua cast: argument 1 of 'biasx2' is a
// number value, a shade node expected (file:line).
SL::CNode* toShadeNode(CLuaState& state, int index)
{
    SL::CNode* node = asNode(state, index);
    if (node)
        return node;
    lua_Debug called;
    lua_Debug caller;
    // Level 0 is the native function now running and level 1 is its caller. If either lookup
    // fails, the records may be unfilled, so they are read only when known is true; Lua may also
    // have no name for the function, hence the "?".
    const bool known = state.getStackInfo(0, called) && state.getStackInfo(1, caller);
    std::string text = "bad lua cast: argument " + std::to_string(index) + " of '" +
                       (known && called.name ? called.name : "?") + "' is a " + castSourceType(state, index) +
                       ", a shade node expected";
    if (known)
        text += std::string(" (") + caller.short_src + ":" + std::to_string(caller.currentline) + ")";
    throw Util::ELuaBadCast(text);
}

// Fills an operand from a stack slot. The slot is first compared with the stack top, so a missing
// operand is reported as a wrong argument count and not as a wrong type.
void getNodeInputArg(CLuaState& state, SL::CNodeInput& input, int index)
{
    if (index > lua_gettop(state.getState()))
        state.error("Bad number of arguments for operator.");
    SL::CNode* node = checkNodeArg(state, index);
    input.node = node;
    // Only a node whose value type is alpha is read through the alpha channel; any other type is
    // read as RGB. makeOperatorNode bases its check of alpha operands on this choice.
    input.channel = node->valueType == SL::VALUE_ALPHA ? SL::CHANNEL_ALPHA : SL::CHANNEL_RGB;
}

// Accepts a texture itself or a node that samples one. A node is unwrapped only if its texture is
// a CShaderTextureFromPtr, since that wraps a concrete driver texture. The pointer returned is not
// an owned reference.
Driver3D::CTexture* getTextureArg(CLuaState& state, int index)
{
    Util::CRefCounter* object = state.toRefCounted(index);
    if (auto* texture = dynamic_cast<Driver3D::CTexture*>(object))
        return texture;
    if (auto* node = dynamic_cast<SL::CNode*>(object))
    {
        auto* fromPtr = dynamic_cast<SL::CShaderTextureFromPtr*>(node->texture.get());
        if (!fromPtr)
            state.error("Only accessible from SL::CShaderTextureFromPtr");
        SL::CShadingContext unused;
        return fromPtr->getTexture(unused);
    }
    state.throwBadArgType(1, "Texture or Tex node");
}

// Reads an optional scale. The result may be a new object without an owner or one held by Lua, so
// the caller must put it in a smart pointer right away. A missing argument gives the constant (2,
// 1, 0, 0), but an explicit nil does not count as missing and skips that default.
SL::CShaderParam* getNumberOrParam(CLuaState& state, int index)
{
    lua_State* L = state.getState();
    if (index > lua_gettop(L) || lua_isnone(L, index))
        return new SL::CShaderParamConstant(Util::CVector4(2.f, 1.f, 0.f, 0.f));
    // The number goes into the second component while the others stay fixed: 0.5 gives (2, 0.5, 0,
    // 0).
    if (lua_type(L, index) == LUA_TNUMBER)
        return new SL::CShaderParamConstant(Util::CVector4(2.f, float(lua_tonumber(L, index)), 0.f, 0.f));
    if (auto* param = dynamic_cast<SL::CShaderParam*>(state.toRefCounted(index)))
        return param;
    state.throwBadArgType(index, "number or shader param");
}

// Reads an optional node from the table on the stack top and leaves the stack as found. An absent
// field gives null, while a field of the wrong kind throws, so a mistyped value is not taken for a
// missing one. The pointer is not owned; a caller that keeps it needs its own reference.
SL::CNode* getNodeField(CLuaState& state, const char* key)
{
    lua_State* L = state.getState();
    lua_getfield(L, -1, key);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        return nullptr;
    }
    SL::CNode* node = asNode(state, -1);
    // The type text has to be made before the pop, because castSourceType looks at the value still
    // at index -1.
    const std::string type = node ? std::string() : castSourceType(state, -1);
    lua_pop(L, 1);
    if (!node)
        throw Util::ELuaBadCast(std::string("bad lua cast: field '") + key + "' is a " + type +
                                ", a shade node expected");
    return node;
}

// Expects the description table on top of the stack and leaves it there for the caller to pop. The
// field "mode", 1 by default, selects the kind, and the kind decides which parameters are
// attached.
Util::CSmartPtr<SL::CTexCoordGenStd> readTexCoordGen(CLuaState& state)
{
    Util::CLuaStackGuard guard(state);
    lua_State* L = state.getState();
    CSmartPtr<SL::CTexCoordGenStd> gen(new SL::CTexCoordGenStd(truncateField(state, "mode", 1), 0));
    // Kinds without a case here get no parameters and raise no error. The texCoordIndex field is
    // read only for kind 1; for the others it is ignored.
    switch (gen->kind)
    {
    case 1:
        gen->index = truncateField(state, "texCoordIndex", 0);
        break;
    case 3:
    case 4:
        gen->params.push_back(new SL::CShaderParamLightPos);
        break;
    case 5:
    case 6:
        gen->params.push_back(new SL::CShaderParamLightPos);
        gen->params.push_back(new SL::CShaderParamLocalViewer);
        break;
    case 21:
        // Kind 21 ends up with four parameters: the local viewer first, then rows 0 to 2 of
        // CShaderParamNormalModelRow.
        gen->params.push_back(new SL::CShaderParamLocalViewer);
        for (int row = 0; row < 3; ++row)
            gen->params.push_back(new SL::CShaderParamNormalModelRow(row));
        break;
    case 25:
    case 28:
        gen->params.push_back(new SL::CShaderParamLocalViewer);
        break;
    default:
        break;
    }
    // The optional "gen" field supplies a matrix, either computed by a Lua function or taken from
    // an existing shader parameter. Anything else, nil included, leaves matrixParam unset. Both
    // branches remove the field, so the table is on top again.
    lua_getfield(L, -1, "gen");
    if (lua_type(L, -1) == LUA_TFUNCTION)
        gen->matrixParam = new CShaderParamLuaMatrix(state); // pops the function
    else
    {
        if (auto* param = dynamic_cast<SL::CShaderParam*>(state.toRefCounted(-1)))
            gen->matrixParam = param;
        lua_pop(L, 1);
    }
    return gen;
}

// Reads its operands from stack slots 1 to operandCount. Too few raise the argument count error of
// getNodeInputArg, while extra arguments are not looked at: add(a, b, c) gives the same node as
// add(a, b).
int makeOperatorNode(CLuaState& state, int op, int operandCount, bool alpha, bool saturate)
{
    CSmartPtr<SL::CNode> node(new SL::CNode);
    node->kind = SL::NODE_OPERATOR;
    node->op = op;
    node->valueType = alpha ? SL::VALUE_ALPHA : SL::VALUE_RGB;
    node->saturate = saturate ? 1 : 0;
    for (int i = 1; i <= operandCount; ++i)
    {
        SL::CNodeInput input;
        getNodeInputArg(state, input, i);
        // An alpha operation works on one channel, so the operand's channel must lie between
        // CHANNEL_RED and CHANNEL_ALPHA inclusive. An alpha-typed node passes because
        // getNodeInputArg gave it CHANNEL_ALPHA.
        if (alpha && (input.channel < SL::CHANNEL_RED || input.channel > SL::CHANNEL_ALPHA))
            state.error("Alpha operation expect single channel operands.");
        node->inputs.push_back(input);
    }
    return pushNode(state, node.get());
}

namespace
{
// Builds a cube map from the list of six file names in argument 1. List item 1 becomes face 0 and
// item 6 becomes face 5. The names are collected and checked before any face is created.
SL::CShaderTexture* cubeFromTable(CLuaState& state, int format)
{
    lua_State* L = state.getState();
    CSmartPtr<Driver3D::CCubicTextureComposite> cube(new Driver3D::CCubicTextureComposite);
    std::vector<std::string> names;
    lua_pushnil(L);
    while (lua_next(L, 1))
    {
        // Tested before the key and value, so a seventh entry is always reported as too many. At
        // this point lua_next has left key and value on the stack, which is why the error paths
        // pop two.
        if (names.size() == 6)
        {
            lua_pop(L, 2);
            state.error("More than 6 textures found for cube map sides");
        }
        // Keys must arrive as 1, 2, 3 and so on: with two names collected, the next key has to be
        // 3. The key's type is tested first because converting a key in place would confuse
        // lua_next.
        if (lua_type(L, -2) != LUA_TNUMBER || lua_tonumber(L, -2) != double(names.size() + 1))
        {
            lua_pop(L, 2);
            state.error("Plain list expected for cube map sides");
        }
        if (lua_type(L, -1) != LUA_TSTRING)
        {
            lua_pop(L, 2);
            state.error("String expected for cube map face filename");
        }
        names.push_back(lua_tostring(L, -1));
        // Removes the value only; the key must stay on the stack for the next lua_next call. The
        // name was copied into a std::string before this, so it does not depend on the Lua value.
        lua_pop(L, 1);
    }
    if (names.size() < 6)
        state.error("6 textures expected for cube map sides");
    for (int face = 0; face < 6; ++face)
        cube->setFace(face,
                      new Driver3D::CTexture2DFile(names[face], Driver3D::CTexture2DFile::TFormat(format)));
    return new SL::CShaderTextureFromPtr(cube);
}
} // namespace

// Turns argument 1 into a shader texture and leaves argument 2 to makeSampleNode. The cube flag
// and the file format matter only for file names and tables; an existing texture or shader texture
// is used as it is.
int makeTexNode(CLuaState& state, bool cube, int fileFormat, bool biasX2)
{
    lua_State* L = state.getState();
    state.checkNumArgsRange(1, 2);
    CSmartPtr<SL::CShaderTexture> shaderTexture;
    int type = lua_type(L, 1);
    auto format = Driver3D::CTexture2DFile::TFormat(fileFormat);
    if (type == LUA_TSTRING)
    {
        // With cube set, a single file name serves all six faces, and they share this one texture
        // object instead of loading six.
        CSmartPtr<Driver3D::CTexture> file(new Driver3D::CTexture2DFile(lua_tostring(L, 1), format));
        if (cube)
        {
            CSmartPtr<Driver3D::CCubicTextureComposite> composite(new Driver3D::CCubicTextureComposite);
            for (int face = 0; face < 6; ++face)
                composite->setFace(face, file);
            shaderTexture = new SL::CShaderTextureFromPtr(composite);
        }
        else
            shaderTexture = new SL::CShaderTextureFromPtr(file);
    }
    else if (type == LUA_TTABLE && cube)
        shaderTexture = cubeFromTable(state, fileFormat);
    else if (type == LUA_TTABLE)
    {
        // A table for a flat texture is not read here: it is copied to the stack top, wrapped as a
        // CLuaObject and given to CShaderTextureFromLua.
        lua_pushvalue(L, 1);
        Util::CLuaObject table(state, "texture table");
        shaderTexture = new CShaderTextureFromLua(table, 0);
    }
    else if (auto* texture = dynamic_cast<Driver3D::CTexture*>(state.toRefCounted(1)))
        shaderTexture = new SL::CShaderTextureFromPtr(texture);
    else if (auto* st = dynamic_cast<SL::CShaderTexture*>(state.toRefCounted(1)))
        shaderTexture = st;
    else
        state.throwBadArgType(1, "filename or texture");
    return makeSampleNode(state, shaderTexture, biasX2);
}

// Makes the node that samples a texture, with argument 2 deciding where the coordinates come from.
// A node there gives a NODE_TEX_LOOKUP fed by that node; otherwise the result is a NODE_TEXTURE
// with a coordinate generator.
int makeSampleNode(CLuaState& state, SL::CShaderTexture* texture, bool biasX2)
{
    lua_State* L = state.getState();
    // Lets a caller pass a texture that has no owner yet: it is freed if reading the arguments
    // throws, and otherwise lives on through node->texture.
    CSmartPtr<SL::CShaderTexture> hold(texture);
    CSmartPtr<SL::CNode> node(new SL::CNode);
    if (lua_gettop(L) >= 2 && asNode(state, 2))
    {
        node->kind = SL::NODE_TEX_LOOKUP;
        SL::CNodeInput input;
        getNodeInputArg(state, input, 2);
        node->inputs.push_back(input);
    }
    else
    {
        node->kind = SL::NODE_TEXTURE;
        // Set 0 is used when argument 2 is missing or is neither a node, a number nor a table. A
        // number picks the set, so 1 gives CTexCoordGenStd(1, 1), and a table supplies the whole
        // generator.
        int set = 0;
        CSmartPtr<SL::CTexCoordGen> gen;
        if (lua_gettop(L) >= 2 && lua_type(L, 2) == LUA_TNUMBER)
            set = truncateArg(state, 2);
        else if (lua_gettop(L) >= 2 && lua_istable(L, 2))
        {
            lua_pushvalue(L, 2);
            gen = readTexCoordGen(state);
            lua_pop(L, 1);
        }
        if (!gen)
            gen = new SL::CTexCoordGenStd(1, set);
        node->generator = gen;
    }
    node->valueType = SL::VALUE_RGBA;
    node->texture = texture;
    node->biasX2 = biasX2 ? 1 : 0;
    return pushNode(state, node.get());
}

// For callers that have not reserved stack space. It makes room for the one value that is pushed
// and throws if Lua cannot grow the stack.
void pushShadingContext(CLuaState& state, SL::CShadingContext& ctx)
{
    if (!lua_checkstack(state.getState(), 1))
        throw Util::ELuaException("ShadingContext : Lua stack overflow");
    pushShadingContextWithRoom(state, ctx);
}

// Precondition: at least one free stack slot, since a cache hit pushes without checking. On return
// exactly one new value is on the stack, whether it was found or newly made.
void pushShadingContextWithRoom(CLuaState& state, SL::CShadingContext& ctx)
{
    // Hot path (every Lua parameter of every draw): the entry is usually the
    // first one; a match needs only the two observers.
    auto& cache = contextCache();
    for (auto it = cache.begin(); it != cache.end();)
    {
        // An observer of a destroyed context gives null, so a new context that happens to get the
        // same address cannot match an old entry. The state is asked for only when the context
        // still exists.
        SL::CShadingContext* entryContext = it->ctx.get();
        CLuaState* entryState = entryContext ? it->state.get() : nullptr;
        // The object lives in the entry's own state: valid while that state is open.
        if (!entryState || !entryState->getState())
        {
            // erase returns the following entry, so the loop goes on without advancing. Cleaning
            // stops at the first match, and dead entries behind it stay until a later search gets
            // that far.
            it = cache.erase(it);
            continue;
        }
        // One entry per context and Lua state: an entry of another state
        // must never be pushed onto this one's stack.
        if (entryContext == &ctx && entryState == &state)
        {
            it->object.pushUnchecked(state.getState());
            return;
        }
        ++it;
    }
    // A new entry: its making needs more room than the caller made.
    if (!lua_checkstack(state.getState(), 4))
        throw Util::ELuaException("ShadingContext : Lua stack overflow");
    CLuaShadingContextRef ref;
    ref.ctx = &ctx;
    luabind::object value(state.getState(), ref);
    value.push(state.getState());
    // The value is needed twice: the copy is consumed by popFromStack for the cache, and the
    // original stays on the stack as the result for the caller.
    lua_pushvalue(state.getState(), -1);
    cache.emplace_back();
    CContextCacheEntry& entry = cache.back();
    entry.ctx = &ctx;
    entry.state = &state;
    entry.object.popFromStack(state, "ShadingContext");
}

// Counts the entries held at the moment, including those whose context or state has gone but which
// no search has yet removed.
size_t getShadingContextCacheSize()
{
    return contextCache().size();
}
} // namespace Engine
