// Small helpers shared by the Lua wrapper's sources. Private to src/util.
#pragma once

#include <lua.hpp>

#include <string>

namespace Util
{
namespace LuaInternal
{
// Text of the error object at the index (Lua's message for string and number
// errors, a description of the type for others).
std::string errorText(lua_State* state, int index);

// The string form of the value at the index without converting it in place;
// false when the value has none (neither a string nor a number).
bool valueText(lua_State* state, int index, std::string& text);

// Stack [..., t, k] -> [..., t[k]] with metamethods run in a protected call.
// On failure the stack is [..., error] and Lua's status is returned.
int protectedGetTable(lua_State* state);

// Stack [..., t, k, v] -> [...] (t[k] = v with metamethods, protected). On
// failure the stack is [..., error] and Lua's status is returned.
int protectedSetTable(lua_State* state);
} // namespace LuaInternal
} // namespace Util
