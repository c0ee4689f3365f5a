// Running a Lua chunk from a test.
#pragma once

#include "util/lua_state.h"

#include <string>

// Runs the script in protected mode; returns "" on success, else the error
// message. The stack is left as found.
inline std::string runLuaChunk(Util::CLuaState& lua, const std::string& script)
{
    lua_State* L = lua.getState();
    const int top = lua_gettop(L);
    std::string result;
    if (luaL_loadstring(L, script.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
        result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "<no message>";
    lua_settop(L, top);
    return result;
}
