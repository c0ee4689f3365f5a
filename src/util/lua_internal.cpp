#include "lua_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

int collectThunk(lua_State* state)
{
    lua_gc(state, LUA_GCCOLLECT, 0);
    return 0;
}

int toStringThunk(lua_State* state)
{
    luaL_tolstring(state, 1, nullptr);
    return 1;
}

// Every block starts 8 bytes past a 16-byte boundary: a full userdata's memory
// follows a 40-byte header, so it lands on a 16-byte boundary, which luabind's
// instances require (Lua itself needs only 8). The 8 bytes before the block
// hold the size allocated for it.
constexpr size_t BlockOffset = 8;

size_t& allocatedSize(void* block)
{
    return *reinterpret_cast<size_t*>(static_cast<char*>(block) - BlockOffset);
}
} // namespace

std::string errorText(lua_State* state, int index)
{
    std::string text;
    if (valueText(state, index, text))
        return text;
    const std::string description =
        std::string("(error object is a ") + luaL_typename(state, index) + " value";
    if (!luaL_getmetafield(state, index, "__tostring"))
        return description + ")";
    lua_pop(state, 1);
    // The object's own __tostring, in a protected call: it is script code and
    // may fail, or give no string.
    const int object = lua_absindex(state, index);
    ScriptRunMark mark(state, true);
    lua_checkstack(state, 2);
    lua_pushcfunction(state, toStringThunk);
    lua_pushvalue(state, object);
    const int status = lua_pcall(state, 1, 1, 0);
    const bool hasText = valueText(state, -1, text);
    lua_pop(state, 1);
    if (status == LUA_OK)
        return hasText ? text : description + "; its __tostring gave no string)";
    return description + "; its __tostring failed: " + (hasText ? text : "no message") + ")";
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
    ScriptRunMark mark(state, true); // metamethods are script code
    lua_pushcfunction(state, getTableThunk);
    lua_insert(state, -3);
    return lua_pcall(state, 2, 1, 0);
}

int protectedSetTable(lua_State* state)
{
    ScriptRunMark mark(state, true);
    lua_pushcfunction(state, setTableThunk);
    lua_insert(state, -4);
    return lua_pcall(state, 3, 0, 0);
}

// Shrinking keeps the block in place, so it never fails, as Lua requires.
void* allocate(void* account, void* block, size_t oldSize, size_t newSize)
{
    Memory& memory = *static_cast<Memory*>(account);
    if (newSize == 0)
    {
        if (block)
        {
            memory.used -= allocatedSize(block);
            std::free(static_cast<char*>(block) - BlockOffset);
        }
        return nullptr;
    }
    if (block && newSize <= oldSize)
        return block;
    if (newSize > memory.limit)
        return nullptr;
    const size_t total = (newSize + BlockOffset + 15) & ~size_t(15);
    const size_t held = block ? allocatedSize(block) : 0;
    const size_t ceiling = memory.scriptRun ? memory.limit : memory.limit + memory.limit / 4;
    if (memory.used - held + total > ceiling)
        return nullptr; // Lua collects garbage, tries once more, then raises "not enough memory"
    char* base = static_cast<char*>(std::aligned_alloc(16, total));
    if (!base)
        return nullptr;
    void* moved = base + BlockOffset;
    allocatedSize(moved) = total;
    if (block)
    {
        std::memcpy(moved, block, std::min(oldSize, newSize));
        std::free(static_cast<char*>(block) - BlockOffset);
    }
    memory.used = memory.used - held + total;
    memory.peak = std::max(memory.peak, memory.used);
    return moved;
}

int collectPastCap(lua_State* state)
{
    Memory* memory = memoryOf(state);
    if (!memory || memory->used <= memory->limit)
        return LUA_OK;
    // In the host's margin: a finalizer that cannot get the few bytes of its
    // call fails, and Lua never runs it again (its object would stay held).
    ScriptRunMark mark(state, false);
    lua_checkstack(state, 2);
    lua_pushcfunction(state, collectThunk);
    return lua_pcall(state, 0, 0, 0);
}

bool chargesWithinCap(lua_State* state)
{
    if (collectPastCap(state) != LUA_OK)
        return false;
    Memory* memory = memoryOf(state);
    if (!memory || memory->used <= memory->limit)
        return true;
    lua_pushliteral(state, "not enough memory"); // Lua's own message, kept interned by the state
    return false;
}

Memory* memoryOf(lua_State* state)
{
    void* account = nullptr;
    if (lua_getallocf(state, &account) != &allocate)
        return nullptr;
    return static_cast<Memory*>(account);
}

ScriptRunMark::ScriptRunMark(lua_State* state, bool scriptRun) : m_memory(memoryOf(state)), m_previous(false)
{
    if (!m_memory)
        return;
    m_previous = m_memory->scriptRun;
    m_memory->scriptRun = scriptRun;
}

ScriptRunMark::~ScriptRunMark()
{
    if (m_memory)
        m_memory->scriptRun = m_previous;
}
} // namespace LuaInternal
} // namespace Util
