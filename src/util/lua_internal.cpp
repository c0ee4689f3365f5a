#include "lua_internal.h"

namespace Util
{
namespace LuaInternal
{
namespace
{
int getTableThunk(lua_State* state)
{
    lua_gettable(state, 1);
    return 1;
}

int setTableThunk(lua_State* state)
{
    lua_settable(state, 1);
    return 0;
}
} // namespace

std::string errorText(lua_State* state, int index)
{
    std::string text;
    if (valueText(state, index, text))
        return text;
    return std::string("(error object is a ") + luaL_typename(state, index) + " value)";
}

bool valueText(lua_State* state, int index, std::string& text)
{
    const int type = lua_type(state, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return false;
    lua_pushvalue(state, index); // converting the copy leaves the original alone
    size_t length = 0;
    const char* chars = lua_tolstring(state, -1, &length);
    text.assign(chars, length);
    lua_pop(state, 1);
    return true;
}

int protectedGetTable(lua_State* state)
{
    lua_pushcfunction(state, getTableThunk);
    lua_insert(state, -3);
    return lua_pcall(state, 2, 1, 0);
}

int protectedSetTable(lua_State* state)
{
    lua_pushcfunction(state, setTableThunk);
    lua_insert(state, -4);
    return lua_pcall(state, 3, 0, 0);
}
} // namespace LuaInternal
} // namespace Util
