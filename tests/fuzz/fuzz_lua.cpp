// Fuzz target: Lua chunks.
//
// Each input runs as one text chunk in a fresh state set up as the program
// sets up its scripts' state (the math, log and luabind bindings, then the
// opened libraries). A chunk may fail to compile or raise an error (the
// state's ELuaParseError); it may not crash, reach a file or run bytecode.
// The file-system bindings are left out: they change the process's current
// folder, which the fuzzer itself relies on. Two limits keep a run bounded,
// as a host watching a script would: an instruction count and a memory cap,
// both reported to the script as ordinary Lua errors.
#include "fuzz_support.h"

#include "util/lua_bindings.h"
#include "util/lua_exception.h"
#include "util/lua_state.h"

#include <cstdlib>
#include <string>

namespace
{
constexpr int kInstructionLimit = 1000000;
constexpr long long kMemoryLimit = 64ll << 20;

struct CAllocator
{
    lua_Alloc original = nullptr;
    void* originalData = nullptr;
    // Bytes of the blocks allocated through the limit (blocks made before it
    // was installed are freed through it too, hence signed).
    long long used = 0;
};

void* limitedAlloc(void* data, void* block, size_t oldSize, size_t newSize)
{
    CAllocator* allocator = static_cast<CAllocator*>(data);
    const size_t held = block ? oldSize : 0;
    if (newSize > held && allocator->used - (long long)held + (long long)newSize > kMemoryLimit)
        return nullptr; // Lua raises its memory error
    void* result = allocator->original(allocator->originalData, block, oldSize, newSize);
    if (result || newSize == 0)
        allocator->used += (long long)newSize - (long long)held;
    return result;
}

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
    CAllocator allocator;
    allocator.original = lua_getallocf(lua.getState(), &allocator.originalData);
    lua_setallocf(lua.getState(), &limitedAlloc, &allocator);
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
