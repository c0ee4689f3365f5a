// Fuzz target: Lua chunks.
//
// Each input runs as one text chunk in a fresh state set up as the program
// sets up its scripts' state (the math, log and luabind bindings, then the
// opened libraries). A chunk may fail to compile or raise an error (the
// state's ELuaParseError); it may not crash, reach a file or run bytecode.
// The file-system bindings are left out: they change the process's current
// folder, which the fuzzer itself relies on. Two limits keep a run bounded,
// as a host watching a script would: an instruction count and the state's own
// memory cap (set lower than the program's default), both reported to the
// script as ordinary Lua errors.
#include "fuzz_support.h"

#include "util/lua_bindings.h"
#include "util/lua_exception.h"
#include "util/lua_state.h"

#include <cstdlib>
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
    const std::string chunk(reinterpret_cast<const char*>(data), size);
    Util::CLuaState lua;
    lua.setMemoryLimit(kMemoryLimit);
    Util::registerLuaMath(lua);
    Util::registerLuaLog(lua);
    lua.openLibraries();
    lua_sethook(lua.getState(), &stopLongRuns, LUA_MASKCOUNT, kInstructionLimit);
    try
    {
        lua.executeChunk(chunk, "fuzz");
    }
    catch (const Util::ELuaParseError&)
    {
    }
    lua.close();
    return 0;
}
