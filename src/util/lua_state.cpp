/*
 * Wraps one lua_State together with its memory account, stop hook and error handling. Source text
 * is compiled by loadChunk() and run through protectedCall(), which marks the account as a script
 * run. Native functions come back through dispatch(), which marks host work, calls the C++
 * function and turns its exceptions into Lua errors. The registry holds what ties the two sides
 * together: the wrapper's address, a table of class metatables by name, and each metatable under
 * its own address. The memory limit for new states and the stop check are shared by the whole
 * process.
 */
#include "util/lua_state.h"

#include "lua_internal.h"
#include "util/log.h"
#include "util/lua_object.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Util
{
namespace
{
struct ChunkReader
{
    const std::string* source;
    bool done;
};

// lua_load calls the reader until it gets null or a size of zero. The whole source is handed over
// in one piece, and done makes the second call end the load.
const char* readChunk(lua_State*, void* data, size_t* size)
{
    ChunkReader* reader = static_cast<ChunkReader*>(data);
    if (reader->done)
    {
        *size = 0;
        return nullptr;
    }
    reader->done = true;
    *size = reader->source->size();
    return reader->source->data();
}

// Run through lua_pcall by invokeNative(), because pushing a string allocates and may raise an
// error. The pointed-to string must outlive that call.
int pushStringThunk(lua_State* state)
{
    const std::string* text = static_cast<const std::string*>(lua_touserdata(state, 1));
    lua_pushlstring(state, text->data(), text->size());
    return 1;
}

// Runs the native function and turns any C++ exception into a pushed message.
// Returns the result count, or -1 with the message on top of the stack. Every
// C++ object of this frame is gone when it returns, so the caller may raise the
// Lua error (a longjmp) safely.
int invokeNative(CLuaState* wrapper, TLuaFunction function, int top)
{
    // Declared outside the try block so that the text outlives the exception it is copied from.
    std::string message;
    try
    {
        return function(*wrapper);
    }
    catch (const std::exception& exception)
    {
        // Copying the text may itself run out of memory; the error is then raised with an empty
        // message rather than letting a second exception through Lua's frames.
        try
        {
            message = exception.what();
        }
        catch (...)
        {
            message.clear();
        }
    }
    catch (...)
    {
        try
        {
            message = "unknown C++ exception in a native Lua function";
        }
        catch (...)
        {
            message.clear();
        }
    }
    // The handler is left: the exception object no longer exists.
    lua_State* state = wrapper->getState();
    // Drops whatever the function had pushed; top is the stack height on entry, so its arguments
    // remain if it did not pop them.
    wrapper->setTop(top);
    lua_checkstack(state, 3);
    // Pushed in a protected call so that a memory error cannot skip the string's
    // destructor; on such an error its message is the one raised.
    lua_pushcfunction(state, pushStringThunk);
    lua_pushlightuserdata(state, &message);
    // The status is not needed: success leaves the message and failure leaves an error object, so
    // one value is on top either way.
    lua_pcall(state, 1, 1, 0);
    return -1;
}

// Read when a state is made; states that already exist keep the limit they have.
std::atomic<size_t> g_memoryLimit{DefaultLuaMemoryLimit};
std::atomic<TLuaStopCheck> g_stopCheck{nullptr};

// Instructions between two looks at the stop check: cheap next to the
// instructions themselves, and a fraction of a millisecond apart.
constexpr int StopCheckInstructions = 10000;

// The count hook of every thread of every state. Once a stop is asked for, the
// running script ends with an error naming it; the hook then runs at every
// instruction of that thread, so a script that catches the error (pcall) in a
// loop ends at its next instruction too.
void stopHook(lua_State* state, lua_Debug*)
{
    const TLuaStopCheck check = g_stopCheck.load(std::memory_order_relaxed);
    if (!check || !check())
        return;
    lua_sethook(state, &stopHook, LUA_MASKCOUNT, 1);
    lua_Debug info;
    // Level 0 is the function that was running when the hook fired. The text takes the form of
    // Lua's own messages, such as "name:12: ...".
    if (lua_getstack(state, 0, &info) && lua_getinfo(state, "Sl", &info))
        lua_pushfstring(state, "%s:%d: script stopped by a stop signal", info.short_src, info.currentline);
    else
        lua_pushliteral(state, "script stopped by a stop signal");
    lua_error(state);
}

int panic(lua_State* state)
{
    debugPrintf("PANIC: unprotected error in call to Lua API (%s)",
                lua_tostring(state, -1) ? lua_tostring(state, -1) : "no message");
    return 0; // Lua aborts the process
}

std::string levelName(const lua_Debug& info)
{
    // Lua finds a name from the way a function was called and has none for some, a main chunk for
    // example.
    return info.name ? info.name : "?";
}

std::string demangle(const std::type_info& type)
{
    int status = 0;
    // The returned buffer comes from malloc, hence std::free after copying it. When demangling
    // fails the raw type name is used.
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status != 0 || !name)
        return type.name();
    std::string result(name);
    std::free(name);
    return result;
}

// Pushes the state's own registry table (keyed by owner), its "classes" table
// and classes[className] (nil when there is none): three slots.
void pushClassEntry(lua_State* L, const void* owner, const char* className)
{
    lua_rawgetp(L, LUA_REGISTRYINDEX, owner);
    lua_pushstring(L, "classes");
    lua_rawget(L, -2);
    lua_pushstring(L, className);
    lua_rawget(L, -2);
}
} // namespace

// ---- life cycle ------------------------------------------------------------

// ---- limits of scripts -----------------------------------------------------------

void setLuaMemoryLimit(size_t bytes)
{
    g_memoryLimit = std::max(bytes, MinimumLuaMemoryLimit);
}

size_t getLuaMemoryLimit()
{
    return g_memoryLimit;
}

// An unset or empty variable is no error and leaves the limit as it is. A bad value also leaves it
// alone, fills error and gives false.
bool readLuaMemoryLimitSetting(std::string& error)
{
    const char* text = std::getenv(LuaMemoryLimitSetting);
    if (!text || !*text)
        return true;
    const std::string value(text);
    // The test covers the entire text, since strtoul alone would read "12abc" as 12 and accept a
    // sign. At most six digits also rules out overflow; a refused text counts as 0 and fails the
    // range test below.
    const bool digits = value.size() <= 6 && value.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long megabytes = digits ? std::strtoul(text, nullptr, 10) : 0;
    if (megabytes < 1 || megabytes > MaximumLuaMemoryLimitMb)
    {
        error = formatString("%s: bad value \"%s\" (expected 1 to %lu, MiB)", LuaMemoryLimitSetting, text,
                             MaximumLuaMemoryLimitMb);
        return false;
    }
    // MiB to bytes: 64 << 20 is 67108864.
    setLuaMemoryLimit(size_t(megabytes) << 20);
    return true;
}

void setLuaStopCheck(TLuaStopCheck check)
{
    g_stopCheck = check;
}

bool luaWholeNumber(double value, double low, double high, int& out)
{
    // The fraction goes before the range test, so 3.7 passes with a high of 3 and gives 3.
    value = std::trunc(value);
    // Written as a negated conjunction so that NaN, for which each comparison is false, is
    // refused. The int bounds apply whatever low and high are, because converting a double outside
    // them is undefined. On failure out is untouched.
    if (!(value >= low && value <= high && value >= -2147483648.0 && value <= 2147483647.0))
        return false;
    out = int(value);
    return true;
}

CLuaState::CLuaState() : m_memory(new CMemoryAccount)
{
    // The limit must be set before lua_newstate, whose first allocations already consult the
    // account.
    m_memory->limit = getLuaMemoryLimit();
    m_state = lua_newstate(&LuaInternal::allocate, m_memory.get());
    if (!m_state)
        throw std::bad_alloc();
    lua_atpanic(m_state, &panic);
    // Threads made later (coroutines) take the hook of the thread making them.
    lua_sethook(m_state, &stopHook, LUA_MASKCOUNT, StopCheckInstructions);
    lua_State* L = m_state;

    // Builds { classes = {} } and stores it under this wrapper's address, where pushClassEntry()
    // looks it up.
    lua_newtable(L);
    lua_newtable(L);
    lua_setfield(L, -2, "classes");
    lua_rawsetp(L, LUA_REGISTRYINDEX, this);

    // Lets fromState() get from the main thread's lua_State back to this wrapper.
    lua_pushlightuserdata(L, this);
    lua_rawsetp(L, LUA_REGISTRYINDEX, L);

    m_refCounterMetatable = createClassMetatable("CRefCounter");
    getRegistryTable(m_refCounterMetatable);
    lua_pushvalue(L, -1); // the release function checks its argument against it
    lua_pushcclosure(L, &CLuaState::releaseRefCounted, 1);
    // Set before a userdata takes this metatable: Lua marks an object for finalization only if
    // "__gc" is already there when the metatable is assigned.
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);

    lua_pushglobaltable(L);
    // The handle's constructor pops the table just pushed, so the stack ends as it began; the
    // registry handle below works the same way.
    m_globals.reset(new CLuaObject(*this, ""));
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    m_registry.reset(new CLuaObject(*this, ""));
}

CLuaState::~CLuaState()
{
    close();
}

// The two handles go first, while the state can still take their references back. m_state becomes
// null only after lua_close, which runs the remaining finalizers; handles held elsewhere then see
// a closed state. A second call does nothing.
void CLuaState::close()
{
    m_globals.reset();
    m_registry.reset();
    if (m_state)
    {
        lua_close(m_state);
        m_state = nullptr;
    }
}

namespace
{
// The base library's load, with the mode argument forced to "t": scripts may
// compile text, never precompiled chunks (Lua 5.2 does not check bytecode, so
// a crafted chunk could read and write any memory). Its first upvalue is the
// library's own load. A plain C function: the original raises its errors.
int loadTextOnly(lua_State* L)
{
    // load(s) arrives as [s] and is padded to [s, nil, nil], so that slot 3 exists to be replaced.
    // Padding stops there because the library tells an absent fourth argument, the environment,
    // from one that is nil.
    if (lua_gettop(L) < 3)
        lua_settop(L, 3);
    lua_pushliteral(L, "t");
    lua_replace(L, 3);
    lua_pushvalue(L, lua_upvalueindex(1));
    // The library's function goes below the arguments: [load, s, nil, "t"], a height of 4 and so 3
    // arguments.
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    // The call removed the function and its arguments, so what is left on the stack is the
    // results.
    return lua_gettop(L);
}

// Takes away what would let a script run bytecode or read files on its own:
// load, and loadstring (the base library's second name for it, kept by the
// compatibility build), become text-only; loadfile and dofile are removed (the
// host defines its own dofile through the file stream where it wants one).
void restrictBaseLibrary(lua_State* L)
{
    lua_getglobal(L, "load");
    lua_pushcclosure(L, &loadTextOnly, 1);
    lua_getglobal(L, "loadstring");
    const bool hasAlias = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (hasAlias)
    {
        // A copy is assigned here, leaving the closure itself for the assignment to "load" below.
        lua_pushvalue(L, -1);
        lua_setglobal(L, "loadstring");
    }
    lua_setglobal(L, "load");
    lua_pushnil(L);
    lua_setglobal(L, "loadfile");
    lua_pushnil(L);
    lua_setglobal(L, "dofile");
}
} // namespace

// Opening a library replaces the global table of that name, so entries the host put into math or
// string beforehand are saved first and merged back afterwards. Where both define a name, the
// library's entry stays.
void CLuaState::openLibraries()
{
    lua_State* L = m_state;
    const int top = lua_gettop(L);
    static const char* const kMerged[] = {"math", "string"};
    for (const char* name : kMerged)
        lua_getglobal(L, name); // earlier registrations (math.fromHex)

    static const luaL_Reg kLibraries[] = {
        {"_G", luaopen_base},
        {"coroutine", luaopen_coroutine},
        {"math", luaopen_math},
        {"string", luaopen_string},
    };
    for (const luaL_Reg& library : kLibraries)
    {
        // The last argument sets the global as well; the module is also left on the stack, hence
        // the pop.
        luaL_requiref(L, library.name, library.func, 1);
        lua_pop(L, 1);
    }
    restrictBaseLibrary(L);

    for (int i = 0; i < 2; ++i)
    {
        // The saved tables lie just above the starting height: top + 1 is math and top + 2 is
        // string, or nil where no such global existed.
        const int saved = top + 1 + i;
        if (!lua_istable(L, saved))
            continue;
        lua_getglobal(L, kMerged[i]);
        lua_pushnil(L);
        while (lua_next(L, saved))
        {
            // From [lib, k, v] a copy of the key looks up lib[k] without consuming k, which
            // lua_next needs for the following step. Both branches end with [lib, k].
            lua_pushvalue(L, -2);
            lua_rawget(L, -4);
            if (lua_isnil(L, -1))
            {
                lua_pop(L, 1);
                lua_pushvalue(L, -2);
                lua_insert(L, -2);
                lua_rawset(L, -4); // the opened table takes the missing entry
            }
            else
            {
                lua_pop(L, 2);
            }
        }
        lua_pop(L, 1);
    }
    lua_settop(L, top);
}

// The constructor stores the entry under the main thread's address, so a coroutine's lua_State
// finds nil here and gives null.
CLuaState* CLuaState::fromState(lua_State* state)
{
    lua_rawgetp(state, LUA_REGISTRYINDEX, state);
    CLuaState* wrapper = static_cast<CLuaState*>(lua_touserdata(state, -1));
    lua_pop(state, 1);
    return wrapper;
}

// ---- running code ------------------------------------------------------------

int CLuaState::loadChunk(const std::string& source, const std::string& chunkName)
{
    ChunkReader reader{&source, false};
    LuaInternal::ScriptRunMark mark(m_state, true); // compiling is paid by the script
    const int status = lua_load(m_state, &readChunk, &reader, chunkName.c_str(), "t");
    if (status != LUA_OK)
        throw ELuaParseError(LuaInternal::errorText(m_state, -1));
    return 0;
}

// The chunk's results, however many, stay on the stack. Errors while running are thrown as the
// same type as errors in compiling.
int CLuaState::executeChunk(const std::string& source, const std::string& chunkName)
{
    loadChunk(source, chunkName);
    if (protectedCall(m_state, 0, LUA_MULTRET) != LUA_OK)
    {
        std::string message = LuaInternal::errorText(m_state, -1);
        lua_pop(m_state, 1);
        throw ELuaParseError(message);
    }
    return 0;
}

int CLuaState::protectedCall(lua_State* state, int argumentCount, int resultCount)
{
    int status = LUA_OK;
    {
        // The inner block ends the script mark before the collection below.
        LuaInternal::ScriptRunMark mark(state, true);
        status = lua_pcall(state, argumentCount, resultCount, 0);
    }
    // A script that ended at the cap (or caught its memory error) leaves
    // garbage that only finalizers give back: collected now, with room for
    // them to run.
    if (LuaInternal::collectPastCap(state) != LUA_OK)
        lua_pop(state, 1);
    return status;
}

std::string CLuaState::errorText(lua_State* state, int index)
{
    return LuaInternal::errorText(state, index);
}

size_t CLuaState::getMemoryUsed() const
{
    return m_memory->used;
}

size_t CLuaState::getMemoryPeak() const
{
    return m_memory->peak;
}

size_t CLuaState::getMemoryLimit() const
{
    return m_memory->limit;
}

// Applies to this state alone. Lowering the limit below what is in use frees nothing by itself; it
// affects later allocations and the checks against the cap.
void CLuaState::setMemoryLimit(size_t bytes)
{
    m_memory->limit = std::max(bytes, MinimumLuaMemoryLimit);
}

// ---- native functions --------------------------------------------------------

void CLuaState::pushFunction(TLuaFunction function, int n)
{
    assert(n >= 0 && lua_gettop(m_state) >= n);
    lua_checkstack(m_state, 3);
    lua_pushlightuserdata(m_state, reinterpret_cast<void*>(function));
    // Both pointers go below the caller's n upvalues. With n = 2, [u1, u2, f] becomes [f, u1, u2],
    // and after the second insert [f, this, u1, u2].
    lua_insert(m_state, -(n + 1));
    lua_pushlightuserdata(m_state, this);
    lua_insert(m_state, -(n + 1));
    // dispatch() relies on this order: upvalue 1 is the function and 2 the wrapper, so the
    // caller's own begin at 3.
    lua_pushcclosure(m_state, &CLuaState::dispatch, n + 2);
}

void CLuaState::registerFunction(const char* name, TLuaFunction function)
{
    pushFunction(function, 0);
    lua_setglobal(m_state, name);
}

// The index is Lua's own numbering, in which 1 and 2 belong to dispatch(); a registered function
// finds its first upvalue at 3. Meaningful only while that function runs.
void* CLuaState::getUpvaluePointer(int index) const
{
    return lua_touserdata(m_state, lua_upvalueindex(index));
}

int CLuaState::dispatch(lua_State* state)
{
    TLuaFunction function = reinterpret_cast<TLuaFunction>(lua_touserdata(state, lua_upvalueindex(1)));
    CLuaState* wrapper = static_cast<CLuaState*>(lua_touserdata(state, lua_upvalueindex(2)));
    // A coroutine has a stack of its own, while the wrapper's methods work on the main thread's:
    // the arguments would not be found there.
    if (state != wrapper->m_state)
        return luaL_error(state,
                          "native function called from a coroutine: only the main Lua thread may call it");
    int result = 0;
    CMemoryAccount& memory = *wrapper->m_memory;
    // Remembered to notice whether the function charged native objects to the account; without a
    // change the cap check after the call is skipped.
    const uint64_t charges = memory.charges;
    {
        // The mark and the scope must end before lua_error below, since its jump would skip their
        // destructors and leave the account marked as host work.
        LuaInternal::ScriptRunMark mark(state, false); // the host's work
        // What it makes for the script counts against the script's cap.
        CScriptMemoryScope scope(&memory);
        result = invokeNative(wrapper, function, lua_gettop(state));
    }
    if (result < 0)
        return lua_error(state);
    // A failing check has left its error object on top of the stack, which is what lua_error
    // raises.
    if (memory.charges != charges && !LuaInternal::chargesWithinCap(state))
        return lua_error(state);
    return result;
}

// ---- class metatables and userdata --------------------------------------------

const void* CLuaState::createClassMetatable(const char* className)
{
    lua_State* L = m_state;
    const int top = lua_gettop(L);
    pushClassEntry(L, this, className);
    if (!lua_isnil(L, -1))
    {
        lua_settop(L, top);
        return nullptr;
    }
    lua_pop(L, 1);
    lua_newtable(L);
    const void* identity = lua_topointer(L, -1);
    lua_pushstring(L, className);
    lua_pushvalue(L, -2);
    // The stack is [own, classes, table, name, table], so -4 is the classes table.
    lua_rawset(L, -4);
    // The registry now keeps the table alive, so its address cannot be reused by another while the
    // state is open.
    lua_rawsetp(L, LUA_REGISTRYINDEX, identity);
    lua_settop(L, top);
    return identity;
}

const void* CLuaState::getClassMetatable(const char* className)
{
    lua_State* L = m_state;
    const int top = lua_gettop(L);
    pushClassEntry(L, this, className);
    const void* identity = lua_istable(L, -1) ? lua_topointer(L, -1) : nullptr;
    lua_settop(L, top);
    return identity;
}

// On true the table is left on the stack for the caller to pop; on false nothing is.
bool CLuaState::getRegistryTable(const void* key)
{
    lua_rawgetp(m_state, LUA_REGISTRYINDEX, key);
    if (lua_istable(m_state, -1))
        return true;
    lua_pop(m_state, 1);
    return false;
}

// Leaves the userdata on the stack. Lua owns the block and its contents are not initialized, so a
// caller whose metatable has a finalizer must fill it before a collection can run.
void* CLuaState::newUserData(const void* metatableIdentity, size_t size)
{
    void* memory = lua_newuserdata(m_state, size);
    if (!memory)
    {
        lua_pop(m_state, 1);
        return nullptr;
    }
    lua_rawgetp(m_state, LUA_REGISTRYINDEX, metatableIdentity);
    lua_setmetatable(m_state, -2);
    return memory;
}

void CLuaState::pushRefCounted(CRefCounter* object)
{
    if (!object)
    {
        lua_pushnil(m_state);
        return;
    }
    CRefCounter** slot = static_cast<CRefCounter**>(newUserData(m_refCounterMetatable, sizeof(CRefCounter*)));
    if (!slot)
        throw std::bad_alloc();
    *slot = object;
    // The userdata holds one count of its own, given back by releaseRefCounted() when Lua collects
    // it.
    object->addRef();
}

int CLuaState::releaseRefCounted(lua_State* state)
{
    // Only userdata of this metatable hold a counted pointer: a script calling
    // the "__gc" field by hand on another value must not reach here.
    if (lua_type(state, 1) != LUA_TUSERDATA || lua_rawlen(state, 1) < sizeof(CRefCounter*) ||
        !lua_getmetatable(state, 1))
        return 0;
    // Upvalue 1 is the metatable itself, bound in the constructor, so the comparison needs no
    // wrapper.
    const bool ours = lua_rawequal(state, -1, lua_upvalueindex(1));
    lua_pop(state, 1);
    if (!ours)
        return 0;
    CRefCounter** slot = static_cast<CRefCounter**>(lua_touserdata(state, 1));
    CRefCounter* object = *slot;
    // The slot is cleared before the release, so that a script's own call of "__gc" followed by
    // the collector's gives the count back once.
    if (object)
    {
        *slot = nullptr;
        object->release();
    }
    return 0;
}

// The address compares directly with what createClassMetatable() returned. Values other than
// userdata, and userdata without a metatable, give null.
const void* CLuaState::getMetatableIdentity(int index)
{
    const int type = lua_type(m_state, index);
    if (type != LUA_TUSERDATA && type != LUA_TLIGHTUSERDATA)
        return nullptr;
    if (!lua_getmetatable(m_state, index))
        return nullptr;
    const void* identity = lua_topointer(m_state, -1);
    lua_pop(m_state, 1);
    return identity;
}

// Null for a value of another kind, and also for a userdata whose slot was already emptied by its
// finalizer. No count is added for the caller.
CRefCounter* CLuaState::toRefCounted(int index)
{
    if (lua_type(m_state, index) != LUA_TUSERDATA || getMetatableIdentity(index) != m_refCounterMetatable)
        return nullptr;
    return *static_cast<CRefCounter**>(lua_touserdata(m_state, index));
}

void CLuaState::throwBadTypeForObject(int index, const std::type_info& found, const char* expectedType)
{
    error(formatString("Bad type for argument %d, %s type found instead, %s expected", index,
                       demangle(found).c_str(),
                       expectedType ? expectedType : "<not specified by implementor>"));
}

// ---- typed fields ---------------------------------------------------------------

void CLuaState::pushField(int tableIndex, const char* name)
{
    lua_State* L = m_state;
    lua_checkstack(L, 4);
    // The table is copied first, because a relative index such as -1 would mean something else
    // once the key is pushed.
    lua_pushvalue(L, tableIndex);
    lua_pushstring(L, name);
    if (LuaInternal::protectedGetTable(L) != LUA_OK)
    {
        std::string message = LuaInternal::errorText(L, -1);
        lua_pop(L, 1);
        throw ELuaException(message);
    }
}

// Reads from the table on top of the stack and leaves it there. The type is tested separately,
// since lua_toboolean would turn other values into true; only nil selects the default.
bool CLuaState::getBoolean(const char* name, bool defaultValue, const char* message)
{
    pushField(-1, name);
    const int type = lua_type(m_state, -1);
    const bool value = lua_toboolean(m_state, -1) != 0;
    // Popped before the checks, so that a throw leaves the stack as it was found.
    lua_pop(m_state, 1);
    if (type == LUA_TNIL)
        return defaultValue;
    if (type != LUA_TBOOLEAN)
        throw ELuaBadType(message ? message : formatString("Bad type for '%s', boolean expected", name));
    return value;
}

std::string CLuaState::getString(const char* name, const std::string& defaultValue, const char* message)
{
    pushField(-1, name);
    const int type = lua_type(m_state, -1);
    std::string text;
    // A number is accepted as well and gives its text.
    const bool hasText = LuaInternal::valueText(m_state, -1, text);
    lua_pop(m_state, 1);
    if (type == LUA_TNIL)
        return defaultValue;
    if (!hasText)
        throw ELuaBadType(message ? message : formatString("Bad type for '%s', string expected", name));
    return text;
}

double CLuaState::getNumber(const char* name, double defaultValue, const char* message)
{
    pushField(-1, name);
    const int type = lua_type(m_state, -1);
    int isNumber = 0;
    // A string that reads as a number is accepted: "12" gives 12.
    const double value = lua_tonumberx(m_state, -1, &isNumber);
    lua_pop(m_state, 1);
    if (type == LUA_TNIL)
        return defaultValue;
    if (!isNumber)
        throw ELuaBadType(message ? message : formatString("Bad type for '%s', number expected", name));
    return value;
}

void CLuaState::getStringArray(const char* name, std::vector<std::string>& out, const char* message)
{
    pushField(-1, name);
    if (lua_isnil(m_state, -1))
    {
        lua_pop(m_state, 1);
        // An absent field empties out, whereas a bad type or element throws and leaves it
        // unchanged, because the elements are gathered in a local vector first.
        out.clear();
        return;
    }
    if (!lua_istable(m_state, -1))
    {
        lua_pop(m_state, 1);
        throw ELuaBadType(message ? message : formatString("Bad type for '%s', string array expected", name));
    }
    CLuaObject table(*this, name);
    std::vector<std::string> result;
    for (CLuaEnumeration entry(table); entry.isValid(); entry.next())
    {
        const int element = static_cast<int>(result.size());
        entry.getKey().push();
        // The keys must arrive as 1, 2, 3 and so on: with two strings gathered the next key has to
        // be the number 3. A string key or a gap ends in the exception.
        const bool inOrder = lua_type(m_state, -1) == LUA_TNUMBER &&
                             lua_tonumber(m_state, -1) == static_cast<double>(element + 1);
        lua_pop(m_state, 1);
        if (!inOrder)
            throw ELuaBadType(
                message ? message
                        : formatString("Bad type for %s, string array expected, indices are not those "
                                       "of an array",
                                       name));
        // The element number in the message counts from 0, so element 0 is the value at key 1.
        const CLuaObject& value = entry.getValue();
        if (!value.isString())
            throw ELuaBadType(message
                                  ? message
                                  : formatString("Bad type for %s, string expected, element %d has type %s",
                                                 name, element, value.getTypeName().c_str()));
        result.push_back(value.toString());
    }
    out.swap(result);
}

// ---- arguments ---------------------------------------------------------------------

int CLuaState::checkNumArgs(int n)
{
    // The entire stack is taken as the argument list, so this belongs before anything is pushed.
    const int count = lua_gettop(m_state);
    if (count != n)
        throw ELuaBadArgCount(
            formatString("Bad number of arguments '%s', function expect exactly %d arguments, %d "
                         "arguments found instead",
                         getCallerDescription().c_str(), n, count));
    return count;
}

// Both bounds are included.
int CLuaState::checkNumArgsRange(int low, int high)
{
    const int count = lua_gettop(m_state);
    if (count < low || count > high)
        throw ELuaBadArgCount(
            formatString("Bad number of arguments for function '%s', function expect from %d to %d "
                         "arguments, %d arguments found instead",
                         getCallerDescription().c_str(), low, high, count));
    return count;
}

void CLuaState::throwBadArgType(int index, const char* expectedType)
{
    const int top = lua_gettop(m_state);
    // Only positive indices name an argument; anything else is reported as a bad index instead of
    // being read from the stack.
    const bool exists = index >= 1 && index <= top;
    const char* typeName = lua_typename(m_state, exists ? lua_type(m_state, index) : LUA_TNONE);
    std::string value;
    if (!exists)
        value = "<bad index>";
    else if (!LuaInternal::valueText(m_state, index, value))
        value = "<NULL>";
    throw ELuaBadType("Bad type for argument " + std::to_string(index) + " of function '" +
                      getCallerDescription() + "', expectedType is " + expectedType + ", argument of type '" +
                      typeName + "' found instead, with value = " + value + ".");
}

void CLuaState::checkArgIndex(int index)
{
    const int count = lua_gettop(m_state);
    if (index > count)
        throwBadArgType(
            index, formatString("<bad arg index '%d', '%d' argument were supplied>", index, count).c_str());
}

namespace
{
// Compares the type with no conversion: the string "5" fails checkNumber() and the number 5 fails
// checkString().
void checkExactType(CLuaState& state, int index, int type)
{
    assert(index >= 1);
    state.checkArgIndex(index);
    if (lua_type(state.getState(), index) != type)
        state.throwBadArgType(index, lua_typename(state.getState(), type));
}
} // namespace

void CLuaState::checkBoolean(int index)
{
    checkExactType(*this, index, LUA_TBOOLEAN);
}

void CLuaState::checkNumber(int index)
{
    checkExactType(*this, index, LUA_TNUMBER);
}

void CLuaState::checkNil(int index)
{
    checkExactType(*this, index, LUA_TNIL);
}

void CLuaState::checkString(int index)
{
    checkExactType(*this, index, LUA_TSTRING);
}

void CLuaState::checkTable(int index)
{
    checkExactType(*this, index, LUA_TTABLE);
}

void CLuaState::checkFunction(int index)
{
    checkExactType(*this, index, LUA_TFUNCTION);
}

void CLuaState::checkEnum(int index, int count)
{
    checkNumber(index);
    const double value = lua_tonumber(m_state, index);
    // Accepts 0 up to but not including count, so a count of 3 refuses 3. The negated comparison
    // also refuses NaN.
    if (value < 0 || !(value < count))
        throwBadArgType(index, "enum value");
}

CRefCounter* CLuaState::checkRefCounter(int index)
{
    const int count = lua_gettop(m_state);
    if (index > count)
        throwBadArgType(
            index, formatString("<bad arg index '%d', '%d' arguments were supplied>", index, count).c_str());
    if (lua_type(m_state, index) != LUA_TUSERDATA || getMetatableIdentity(index) != m_refCounterMetatable)
        throwBadArgType(index, "CRefCounter");
    return toRefCounted(index);
}

// ---- diagnostics ----------------------------------------------------------------------

bool CLuaState::getStackInfo(int level, lua_Debug& info)
{
    if (!lua_getstack(m_state, level, &info))
        return false;
    lua_getinfo(m_state, "nSl", &info);
    return true;
}

std::string CLuaState::getCallerDescription()
{
    lua_Debug called;
    lua_Debug caller;
    // Outside a running native function one of the two levels does not exist.
    if (!getStackInfo(0, called) || !getStackInfo(1, caller))
        return "<unknown function>";
    return "In C function '" + levelName(called) + "' called from '" + levelName(caller) + "' at line " +
           std::to_string(caller.currentline);
}

std::string CLuaState::getCallStack()
{
    std::string stack;
    lua_Debug info;
    // Walks outwards from the running function until a level does not exist; the printed levels
    // begin at 1.
    for (unsigned level = 0; getStackInfo(static_cast<int>(level), info); ++level)
        stack += formatString("level %u : func = %s, line = %u\n", level + 1, levelName(info).c_str(),
                              static_cast<unsigned>(info.currentline));
    return stack;
}

// Does not return. Thrown inside a native function, the exception is caught by invokeNative() and
// reaches the script as a Lua error.
void CLuaState::error(const std::string& message)
{
    throw ELuaException("(in " + getCallerDescription() + " ) : " + message);
}

void CLuaState::setTop(int index)
{
    const int top = lua_gettop(m_state);
    // lua_settop fills new slots with nil but does not reserve them, so growing needs the room
    // first.
    if (index > top)
        lua_checkstack(m_state, index - top);
    lua_settop(m_state, index);
}

// ---- stack guard ------------------------------------------------------------------------

CLuaStackGuard::CLuaStackGuard(CLuaState& state) : m_top(lua_gettop(state.getState()))
{
    m_state = &state;
}

CLuaStackGuard::~CLuaStackGuard()
{
    // Acts only while an ELuaException is alive, as during unwinding. On a normal end the stack
    // stays as it is, so a function can leave its results there.
    if (ELuaException::getLiveCount() != 0)
        restore();
}

void CLuaStackGuard::restore()
{
    CLuaState* state = m_state.get();
    // The guard may outlive an open state, in which case there is no stack to restore.
    if (state && state->getState())
        state->setTop(m_top);
}
} // namespace Util
