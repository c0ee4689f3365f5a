// The Lua shading API: global Lua functions that build shade-tree nodes,
// textures, shader textures and shader parameters, plus the read-only
// "ShadingContext" class through which functions called per draw read the
// current shading context.
//
// Registered once per Lua state (registry key "CLuaMaterial"). Every argument
// fault throws a Util::ELuaException family error, which the native function
// dispatch turns into a Lua error carrying its text.
#pragma once

#include "sl/node.h"
#include "sl/tex_coord_gen.h"
#include "util/smart_ptr.h"

namespace Util
{
class CLuaState;
}
namespace Driver3D
{
class CTexture;
}
namespace SL
{
class CShaderParam;
class CShaderTexture;
class CShadingContext;
class CTexCoordGenStd;
} // namespace SL

namespace Engine
{
void registerShadingApi(Util::CLuaState& state);

// The shade node of the userdata at the index; otherwise Util::ELuaBadCast
// "bad lua cast: argument <i> of '<function>' is a <type> value, a shade node
// expected (<script>:<line>)".
SL::CNode* toShadeNode(Util::CLuaState& state, int index);
// An operand: the node's rgb, or its alpha for an alpha node.
void getNodeInputArg(Util::CLuaState& state, SL::CNodeInput& input, int index);
// A device texture, or the texture of a node over a CShaderTextureFromPtr.
Driver3D::CTexture* getTextureArg(Util::CLuaState& state, int index);
// Missing: constant (2, 1, 0, 0); number v: (2, v, 0, 0); or a shader param.
// The result has count 0 when new.
SL::CShaderParam* getNumberOrParam(Util::CLuaState& state, int index);
// The node under the key of the table on the stack top; null for nil; any
// other value throws Util::ELuaBadCast "bad lua cast: field '<key>' is a
// <type> value, a shade node expected" (the caller adds its material).
SL::CNode* getNodeField(Util::CLuaState& state, const char* key);
// A generator from the table on the stack top.
Util::CSmartPtr<SL::CTexCoordGenStd> readTexCoordGen(Util::CLuaState& state);
// Each pushes the new node.
int makeOperatorNode(Util::CLuaState& state, int op, int operandCount, bool alpha, bool saturate);
int makeTexNode(Util::CLuaState& state, bool cube, int fileFormat, bool biasX2);
int makeSampleNode(Util::CLuaState& state, SL::CShaderTexture* texture, bool biasX2);
// Pushes the context's "ShadingContext" userdata (cached per context and
// Lua state).
void pushShadingContext(Util::CLuaState& state, SL::CShadingContext& ctx);
// As pushShadingContext, for a caller that made room for one value itself
// (lua_checkstack): the per-draw parameters.
void pushShadingContextWithRoom(Util::CLuaState& state, SL::CShadingContext& ctx);
// Entries of the context cache (for tests).
size_t getShadingContextCacheSize();
} // namespace Engine
