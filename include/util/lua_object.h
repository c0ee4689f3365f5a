// Handles on Lua values kept alive by native code.
//
// A CLuaObject refers to one Lua value for as long as the handle exists. The
// value lives in the Lua registry under a reference of its own (an integer key,
// the registry's array part, so a push is an index and no hash), so two
// handles never share an entry (a copy makes a second entry). The handle watches its
// CLuaState through an observer pointer: once the state is destroyed the handle
// is invalid, its destruction does nothing, and every other operation on it is
// a caller error.
//
// The id is a readable name used only in messages ("materials.wood",
// "lights[2]"); it is empty for the globals, the registry and temporaries.
#pragma once

#include "util/lua_state.h"

#include <string>

namespace Util
{
class CLuaEnumeration;

// One entry of a native function table published with registerApi.
struct CLuaFunctionEntry
{
    const char* name;
    TLuaFunction function;
};

class CLuaObject
{
public:
    // An invalid handle (no state).
    CLuaObject() = default;
    // Takes the value on top of the state's stack (popping it).
    CLuaObject(CLuaState& state, const char* id);
    CLuaObject(CLuaState& state, const std::string& id);
    CLuaObject(const CLuaObject& other);
    CLuaObject& operator=(const CLuaObject& other);
    ~CLuaObject();

    // Releases the current value, then takes the value on top of the stack.
    void popFromStack(CLuaState& state, const std::string& id);

    bool isValid() const;
    // Null once the state is gone.
    CLuaState* getLuaState() const;
    const std::string& getId() const { return m_id; }

    // Child id of a key: "parent.key", "parent[2]", "key" or "[2]".
    static std::string makeChildId(const std::string& parentId, const std::string& key);

    // ---- reading (the stack is unchanged afterwards) --------------------------
    // Pushes the value; the caller owns the pushed copy.
    void push() const;
    // As push, onto `L` (the handle's own live state, which has room for one
    // more value): for per-draw and per-texel calls.
    void pushUnchecked(lua_State* L) const { lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref); }
    bool isNil() const;
    bool isTable() const;
    bool isFunction() const;
    bool isNumber() const;   // a number or a numeric string
    bool isString() const;   // a string or a number
    bool isUserData() const; // full or light
    // A table, or a value whose metatable has a "__next" function.
    bool isEnumerable() const;
    bool toBoolean() const;
    double toNumber() const;      // 0 when not convertible
    std::string toString() const; // empty when there is no string form
    std::string getTypeName() const;
    // Raw equality (no metamethods); both handles must be valid.
    bool equals(const CLuaObject& other) const;

    // ---- fields ---------------------------------------------------------------
    // value[key]; throws ELuaNotATable when the value is not enumerable.
    CLuaObject get(const std::string& key) const;
    // As get, but a nil handle with an empty id when the value is not enumerable.
    CLuaObject getNoCheck(const std::string& key) const;
    CLuaObject newTable(const std::string& key);
    void setNil(const std::string& key);
    void setBoolean(const std::string& key, bool value);
    // With n upvalues pushed by the caller: value[key] = closure of the function.
    void setFunction(const std::string& key, TLuaFunction function, int n);
    // Publishes (flag set) or removes (flag clear) a table of native functions.
    // Every function gets the same upvalues: the `upvalueCount` pointers as light
    // userdata, readable as upvalues 3 and up. The stack is left as found.
    void registerApi(int count, const CLuaFunctionEntry* functions, int upvalueCount, void* const* upvalues,
                     bool doRegister);

    // ---- calls ----------------------------------------------------------------
    // The caller has pushed n arguments; leaves r results (all for -1) and
    // returns 0. A Lua error throws ELuaException with Lua's message and sets the
    // top back to where it was before the arguments.
    int call(int n, int r);
    // The same, but a failure writes its message to the log and returns false.
    bool tryCall(int n, int r);
    // obj:name(arguments) with n arguments pushed.
    int callMethod(const std::string& name, int n, int r);

    // ---- enumeration ------------------------------------------------------------
    CLuaEnumeration enumerate() const;

private:
    void release();
    // A handle on value[key] (metamethods run protected; their errors throw).
    CLuaObject makeChild(const std::string& key, const std::string& childId) const;
    [[noreturn]] void throwNotATable(const std::string& text) const;

    CObsPtr<CLuaState> m_state;
    int m_ref = LUA_NOREF; // the registry reference while m_state lives
    std::string m_id;
};

// Walks a table with Lua's global "next". valid is true while the current key is
// not nil; a failing step (written to the log) ends the walk.
class CLuaEnumeration
{
public:
    explicit CLuaEnumeration(const CLuaObject& table);

    bool isValid() const { return m_valid; }
    void next();
    const CLuaObject& getKey() const { return m_key; }
    const CLuaObject& getValue() const { return m_value; }

private:
    CLuaObject m_table;
    CLuaObject m_key;
    CLuaObject m_value;
    CLuaObject m_next;
    bool m_valid = false;
};
} // namespace Util
