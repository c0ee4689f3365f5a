// Small helpers shared by the Lua wrapper's sources. Private to src/util.
#pragma once

#include "util/memory_account.h"

#include <lua.hpp>

#include <cstddef>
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

// The memory account of one state, the allocator's user data (shared with
// the native objects charged to it, see util/memory_account.h). Blocks are
// counted at the size allocated for them (a block shrunk in place keeps its
// size). While a script runs (`scriptRun`) the allocator refuses what would
// take the account past `limit`; the host's own work on the state (native
// functions, code between script runs) may go a quarter past it, so that a
// script that kept memory up to the cap does not make the host's next small
// allocation fail outside a protected call.
using Memory = CMemoryAccount;

// Lua's allocator over a Memory account.
void* allocate(void* memory, void* block, size_t oldSize, size_t newSize);

// A full collection, run in a protected call as host work, when the state's
// account is past its cap (garbage native objects give their charges back
// only when their finalizers run); otherwise nothing. Lua's status: on an
// error (a finalizer's) its object is on the stack.
int collectPastCap(lua_State* state);

// After native objects were charged to the state's account: true while the
// account is within its cap, after a full collection when it was past it
// (garbage objects give their charges back). Otherwise false, with Lua's
// memory error ("not enough memory"), or the error of a finalizer the
// collection ran, on the stack.
bool chargesWithinCap(lua_State* state);

// The account of a state made with `allocate` (any of its threads), else null.
Memory* memoryOf(lua_State* state);

// Marks the life of the object as a script run (true) or as host work (false)
// for the state's account, and puts the previous mark back at its end.
class ScriptRunMark
{
public:
    ScriptRunMark(lua_State* state, bool scriptRun);
    ~ScriptRunMark();
    ScriptRunMark(const ScriptRunMark&) = delete;
    ScriptRunMark& operator=(const ScriptRunMark&) = delete;

private:
    Memory* m_memory;
    bool m_previous;
};
} // namespace LuaInternal
} // namespace Util
