// Fuzz target: the viewer's configuration and scene scripts.
//
// Each input runs as the configuration script in a fresh viewer state (the
// viewer's Lua API with its bindings and libraries), then the configuration
// keys are read from the globals as start-up reads them. A script may fail to
// compile, raise an error or hold keys of the wrong type (the Lua exception
// family); it may not crash. The state's setCurrentDirectory is removed: the
// fuzzer relies on its current folder. As in fuzz_lua, an instruction count
// and the state's own memory cap (set lower than the program's default) keep
// a run bounded.
#include "fuzz_support.h"

#include "scene_viewer.h"

#include "util/lua_exception.h"
#include "util/lua_state.h"

#include <string>

namespace
{
constexpr int kInstructionLimit = 1000000;
constexpr size_t kMemoryLimit = size_t(64) << 20;

void stopLongRuns(lua_State* L, lua_Debug*)
{
    luaL_error(L, "instruction limit reached");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string script(reinterpret_cast<const char*>(data), size);
    CSceneViewer viewer;
    viewer.luaRegister();
    viewer.lua->setMemoryLimit(kMemoryLimit);
    lua_State* state = viewer.lua->getState();
    lua_pushnil(state);
    lua_setglobal(state, "setCurrentDirectory");
    lua_sethook(state, &stopLongRuns, LUA_MASKCOUNT, kInstructionLimit);
    const int top = lua_gettop(state);
    try
    {
        viewer.lua->executeChunk(script, "tallowpane_config.lua");
        lua_pushglobaltable(state);
        viewer.readConfigKeys();
    }
    catch (const Util::ELuaException&)
    {
    }
    lua_settop(state, top);
    return 0;
}
