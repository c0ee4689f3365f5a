// The Lua interpreter of the program and the only way native code talks to it.
//
// CLuaState owns one Lua 5.2 state. It runs chunks, reads typed fields with
// defaults, turns native functions into Lua closures whose exceptions become Lua
// errors, checks the arguments of such functions with precise messages, and lets
// reference-counted native objects live in Lua as userdata.
//
// Invariants:
// - No C++ exception ever unwinds through a Lua frame: the dispatch of native
//   functions catches everything, leaves its handler (so every C++ object of the
//   frame is destroyed) and only then raises the Lua error.
// - Native functions run on the main Lua thread only; one called from inside a
//   coroutine raises a Lua error instead of touching the main stack.
// - Lua errors raised inside this class's own operations (metamethods of the
//   tables it reads) are caught in protected calls and surface as exceptions of
//   the ELuaException family. Running out of memory inside the interpreter is
//   not guarded outside the host's protected calls: see the memory cap below.
// - Every state's memory is capped (setLuaMemoryLimit, LF_LUA_MEMORY_MB):
//   past the cap a script gets Lua's "not enough memory" error. While the
//   host itself works on the state (native functions, code between script
//   runs) it may go a quarter past the cap, so that a script that keeps memory
//   up to the cap cannot make an unprotected allocation of the host fail.
//   Native objects that a native function makes for a script (shade nodes)
//   are charged to the same account (util/memory_account.h); a native
//   function that charged any ends with Lua's "not enough memory" error when
//   the account is past the cap even after a full collection.
// - Every thread of every state runs a count hook every 10,000 instructions:
//   once the stop check (setLuaStopCheck) answers true, the running script
//   ends with the error "<chunk>:<line>: script stopped by a stop signal",
//   and from then on any script of that thread ends at its next instruction.
// - Lua's registry holds, under light-userdata keys: the wrapper's class table
//   (registry[this].classes), the wrapper itself (registry[interpreter]) and
//   every class metatable made through the wrapper (registry[identity]). The
//   values of CLuaObject handles live under the integer references that
//   luaL_ref gives them (registry[reference]).
#pragma once

#include "util/lua_exception.h"
#include "util/memory_account.h"
#include "util/obs_ptr.h"
#include "util/ref_counter.h"
#include "util/smart_ptr.h"

#include <lua.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace Util
{
class CLuaObject;
class CLuaState;
class CRGBA;

// ---- limits of scripts ------------------------------------------------------
// The memory cap of states made from now on, in bytes; the default is far
// above what the program's own scripts use (about 0.2 MiB).
constexpr size_t DefaultLuaMemoryLimit = size_t(256) << 20;
constexpr size_t MinimumLuaMemoryLimit = size_t(1) << 20;
constexpr unsigned long MaximumLuaMemoryLimitMb = 65536;
constexpr const char* LuaMemoryLimitSetting = "LF_LUA_MEMORY_MB";
void setLuaMemoryLimit(size_t bytes); // raised to MinimumLuaMemoryLimit
size_t getLuaMemoryLimit();
// Reads LF_LUA_MEMORY_MB (whole MiB, 1 to 65536; unset or empty: the default)
// into setLuaMemoryLimit. False, with the text naming the setting and the
// value, when it does not parse; the limit is then unchanged.
bool readLuaMemoryLimitSetting(std::string& error);

// Answers whether the program was asked to stop (a signal handler's flag); the
// hook of every state asks it every 10,000 instructions. Null: never.
using TLuaStopCheck = bool (*)();
void setLuaStopCheck(TLuaStopCheck check);

// A script's number as a whole number of [low, high] (within the int range),
// truncated toward zero; false for NaN, an infinity or a number outside.
bool luaWholeNumber(double value, double low, double high, int& out);

// A native Lua function: receives the wrapper and returns the number of results
// it pushed. It fails by throwing; the dispatch turns the exception's text into
// a Lua error. It must not raise Lua errors itself (lua_error, luaL_check*):
// their longjmp would skip its C++ destructors; calls into Lua code go through
// CLuaObject::call, which is protected. Its own upvalues (see CLuaObject::registerApi) are upvalues 3 and
// up: read them with CLuaState::getUpvaluePointer.
using TLuaFunction = int (*)(CLuaState& state);

class CLuaState : public CObsPtrTarget
{
public:
    // Opens a new interpreter; no standard library is opened here.
    CLuaState();
    ~CLuaState() override;
    CLuaState(const CLuaState&) = delete;
    CLuaState& operator=(const CLuaState&) = delete;

    // Deletes the globals handle, then the registry handle, then closes the
    // interpreter; each step is skipped when already done. Every CLuaObject of
    // this state becomes invalid.
    void close();

    // Opens the libraries scripts may use: base (with coroutines), math and
    // string; never io, os, package or debug. The base library's load compiles
    // text chunks only (any mode argument is ignored), and it has no loadfile
    // or dofile. Entries already present in the
    // global tables "math" and "string" (such as math.fromHex) are kept.
    void openLibraries();

    lua_State* getState() const { return m_state; }
    CLuaObject& getGlobals() { return *m_globals; }
    CLuaObject& getRegistry() { return *m_registry; }

    // The wrapper of an interpreter made by this class, null for any other.
    static CLuaState* fromState(lua_State* state);

    // lua_pcall without a message handler, run as a script (under the memory
    // cap itself, not the host's margin). Every call of script code from the
    // host goes through it or through the operations below.
    static int protectedCall(lua_State* state, int argumentCount, int resultCount);
    // The text of the error object at the index: a string or number as Lua
    // converts it; another value through its __tostring (run protected),
    // else "(error object is a <type> value)", or, when __tostring fails,
    // "(error object is a <type> value; its __tostring failed: <error>)".
    static std::string errorText(lua_State* state, int index);

    // Bytes held by the interpreter now and at most so far, and its cap.
    size_t getMemoryUsed() const;
    size_t getMemoryPeak() const;
    size_t getMemoryLimit() const;
    // A cap of its own for this state (raised to MinimumLuaMemoryLimit).
    void setMemoryLimit(size_t bytes);

    // ---- running code --------------------------------------------------------
    // Compiles the text (text chunks only, never precompiled ones) under the
    // given chunk name and leaves the function on the stack; returns 0. A syntax
    // or memory error throws ELuaParseError with Lua's message, which is left
    // on the stack.
    int loadChunk(const std::string& source, const std::string& chunkName);
    // loadChunk, then a protected call without arguments keeping all results.
    // A runtime error throws ELuaParseError with Lua's message (popped).
    int executeChunk(const std::string& source, const std::string& chunkName);

    // ---- native functions ----------------------------------------------------
    // With n values on the stack, pushes a closure of the dispatch whose
    // upvalues are the function, this wrapper and the n values (consumed).
    void pushFunction(TLuaFunction function, int n);
    // globals[name] = the function without upvalues of its own.
    void registerFunction(const char* name, TLuaFunction function);
    // Light-userdata upvalue of the running native function (index from 3 for
    // the function's own upvalues), null when it is not a light userdata.
    void* getUpvaluePointer(int index) const;

    // ---- class metatables and userdata ---------------------------------------
    // Null when the class exists already; otherwise its new metatable identity.
    const void* createClassMetatable(const char* className);
    const void* getClassMetatable(const char* className);
    // Pushes registry[key]; true when it is a table (left pushed), else popped.
    bool getRegistryTable(const void* key);
    // Pushes a full userdata of `size` bytes with the metatable stored under the
    // identity; returns its memory (owned by Lua).
    void* newUserData(const void* metatableIdentity, size_t size);
    // Pushes nil for null; otherwise a userdata holding one new reference.
    void pushRefCounted(CRefCounter* object);
    const void* getMetatableIdentity(int index);
    // The object of a reference-counted userdata at the index, else null.
    CRefCounter* toRefCounted(int index);
    // The argument as a T: a missing object fails when `required` (with the
    // expected-type text or "'not NULL'"), and an object of another class fails
    // with "Bad type for argument ...".
    template <class T> T* checkRefCountedArg(int index, const char* expectedType, bool required);

    // ---- typed fields of the table on top of the stack (stack left as found) --
    bool getBoolean(const char* name, bool defaultValue, const char* message = nullptr);
    std::string getString(const char* name, const std::string& defaultValue, const char* message = nullptr);
    double getNumber(const char* name, double defaultValue, const char* message = nullptr);
    // Replaces `out` by the strings of an array field (emptied for nil); the
    // output is untouched when the table is not a valid string array.
    void getStringArray(const char* name, std::vector<std::string>& out, const char* message = nullptr);

    // ---- arguments of native functions (indices from 1; failures throw) ------
    int checkNumArgs(int n);
    int checkNumArgsRange(int low, int high);
    [[noreturn]] void throwBadArgType(int index, const char* expectedType);
    void checkArgIndex(int index);
    void checkBoolean(int index);
    void checkNumber(int index);
    void checkNil(int index);
    void checkString(int index);
    void checkTable(int index);
    void checkFunction(int index);
    void checkEnum(int index, int count);
    CRefCounter* checkRefCounter(int index);
    bool isRGBA(int index);
    void checkRGBA(int index);
    CRGBA getRGBA(int index);

    // ---- diagnostics ---------------------------------------------------------
    bool getStackInfo(int level, lua_Debug& info);
    std::string getCallerDescription();
    std::string getCallStack();
    // Throws ELuaException "(in <caller> ) : <message>".
    [[noreturn]] void error(const std::string& message);
    // Grows the stack when needed and sets its top.
    void setTop(int index);

private:
    static int dispatch(lua_State* state);
    static int releaseRefCounted(lua_State* state);
    [[noreturn]] void throwBadTypeForObject(int index, const std::type_info& found, const char* expectedType);
    // Pushes the named field of the table at `tableIndex` (metamethods run in a
    // protected call; their errors throw ELuaException).
    void pushField(int tableIndex, const char* name);

    CSmartPtr<CMemoryAccount> m_memory; // outlives m_state: closing frees through it
    lua_State* m_state = nullptr;
    std::unique_ptr<CLuaObject> m_globals;
    std::unique_ptr<CLuaObject> m_registry;
    const void* m_refCounterMetatable = nullptr;
};

// Puts the Lua stack of a region back when a Lua exception leaves it. On a
// normal exit the stack stays as the region left it. Does nothing once the state
// is gone.
class CLuaStackGuard
{
public:
    explicit CLuaStackGuard(CLuaState& state);
    ~CLuaStackGuard();
    CLuaStackGuard(const CLuaStackGuard&) = delete;
    CLuaStackGuard& operator=(const CLuaStackGuard&) = delete;

    // Sets the top back to the recorded index (growing the stack when needed).
    void restore();

private:
    CObsPtr<CLuaState> m_state;
    int m_top;
};

template <class T> T* CLuaState::checkRefCountedArg(int index, const char* expectedType, bool required)
{
    CRefCounter* object = toRefCounted(index);
    if (!object)
    {
        if (required)
            throwBadArgType(index, expectedType ? expectedType : "'not NULL'");
        return nullptr;
    }
    T* typed = dynamic_cast<T*>(object);
    if (!typed)
        throwBadTypeForObject(index, typeid(*object), expectedType);
    return typed;
}
} // namespace Util
