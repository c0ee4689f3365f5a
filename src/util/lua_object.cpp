/*
 * Keeps Lua values reachable from C++ by storing each in the registry under an integer reference,
 * and reads, indexes, calls and enumerates them through the Lua stack. An operation pushes the
 * referenced value, works at the top of the stack and pops what it pushed; a result that is itself
 * a Lua value is popped into a new handle. Field access runs in the protected helpers, so an error
 * raised by a metamethod arrives as an ELuaException. A handle turns invalid once its state is
 * gone or closed, and the readers need a valid one.
 */
#include "util/lua_object.h"

#include "lua_internal.h"
#include "util/log.h"

#include <cassert>
#include <cctype>
#include <cinttypes>
#include <cstdint>

namespace Util
{
// ---- construction and binding ------------------------------------------------------

CLuaObject::CLuaObject(CLuaState& state, const char* id)
{
    popFromStack(state, id ? id : "");
}

CLuaObject::CLuaObject(CLuaState& state, const std::string& id)
{
    popFromStack(state, id);
}

// The copy takes a registry reference of its own to the same Lua value, so either handle can be
// released first; a table's contents are shared, not duplicated.
CLuaObject::CLuaObject(const CLuaObject& other)
{
    if (other.isValid())
    {
        other.push();
        popFromStack(*other.getLuaState(), "");
        m_id = other.m_id;
    }
}

CLuaObject& CLuaObject::operator=(const CLuaObject& other)
{
    if (this == &other)
        return *this;
    if (other.isValid())
    {
        // The value is on the stack before popFromStack() drops the old reference, so it stays
        // reachable throughout.
        other.push();
        popFromStack(*other.getLuaState(), other.m_id);
    }
    else
    {
        release();
        m_id.clear();
    }
    return *this;
}

CLuaObject::~CLuaObject()
{
    release();
}

void CLuaObject::popFromStack(CLuaState& state, const std::string& id)
{
    // The old reference goes first, while m_state still names the state it belongs to; the new
    // value may come from another one.
    release();
    m_ref = luaL_ref(state.getState(), LUA_REGISTRYINDEX); // nil gives LUA_REFNIL, which reads nil
    m_state = &state;
    m_id = id;
}

// Once the state is closed its registry went with it, so there is nothing to give back and only
// the fields are reset. LUA_NOREF makes a repeated release harmless.
void CLuaObject::release()
{
    CLuaState* state = getLuaState();
    if (state)
        luaL_unref(state->getState(), LUA_REGISTRYINDEX, m_ref);
    m_state = nullptr;
    m_ref = LUA_NOREF;
}

bool CLuaObject::isValid() const
{
    return getLuaState() != nullptr;
}

// A closed state counts as gone: CLuaState::close() sets its lua_State to null while the wrapper
// itself may live on.
CLuaState* CLuaObject::getLuaState() const
{
    CLuaState* state = m_state.get();
    return state && state->getState() ? state : nullptr;
}

// Parent "a" with key "b" gives "a.b", with key "1" it gives "a[1]"; with an empty parent the key
// "b" stays "b". The digit test looks at the first character only.
std::string CLuaObject::makeChildId(const std::string& parentId, const std::string& key)
{
    const bool numeric = !key.empty() && std::isdigit(static_cast<unsigned char>(key[0]));
    if (numeric)
        return parentId + "[" + key + "]";
    return parentId.empty() ? key : parentId + "." + key;
}

// ---- reading ------------------------------------------------------------------------------

namespace
{
lua_State* stateOf(const CLuaObject& object)
{
    CLuaState* state = object.getLuaState();
    assert(state && "operation on a Lua handle whose state is gone");
    return state->getState();
}

int typeOf(const CLuaObject& object)
{
    lua_State* L = stateOf(object);
    object.push();
    const int type = lua_type(L, -1);
    lua_pop(L, 1);
    return type;
}
} // namespace

// Leaves one value that the caller must pop or consume. The raw read of the registry runs no
// metamethod.
void CLuaObject::push() const
{
    lua_State* L = stateOf(*this);
    lua_checkstack(L, 2);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
}

bool CLuaObject::isNil() const
{
    return typeOf(*this) == LUA_TNIL;
}

bool CLuaObject::isTable() const
{
    return typeOf(*this) == LUA_TTABLE;
}

bool CLuaObject::isFunction() const
{
    return typeOf(*this) == LUA_TFUNCTION;
}

bool CLuaObject::isNumber() const
{
    lua_State* L = stateOf(*this);
    push();
    // Lua also accepts a string that reads as a number, such as "12", which agrees with what
    // toNumber() converts.
    const bool result = lua_isnumber(L, -1) != 0;
    lua_pop(L, 1);
    return result;
}

bool CLuaObject::isString() const
{
    const int type = typeOf(*this);
    // Numbers count because toString() gives a text for them too.
    return type == LUA_TSTRING || type == LUA_TNUMBER;
}

bool CLuaObject::isUserData() const
{
    const int type = typeOf(*this);
    return type == LUA_TUSERDATA || type == LUA_TLIGHTUSERDATA;
}

bool CLuaObject::isEnumerable() const
{
    lua_State* L = stateOf(*this);
    push();
    bool result = lua_istable(L, -1);
    // lua_getmetatable pushes nothing when there is no metatable, so the two extra pops belong
    // inside this branch. The raw lookup finds "__next" in the metatable itself, not through an
    // __index of its own.
    if (!result && lua_getmetatable(L, -1))
    {
        lua_pushstring(L, "__next");
        lua_rawget(L, -2);
        result = lua_isfunction(L, -1);
        lua_pop(L, 2);
    }
    lua_pop(L, 1);
    return result;
}

bool CLuaObject::toBoolean() const
{
    lua_State* L = stateOf(*this);
    push();
    const bool result = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return result;
}

double CLuaObject::toNumber() const
{
    lua_State* L = stateOf(*this);
    push();
    int isNumber = 0;
    const double result = lua_tonumberx(L, -1, &isNumber);
    lua_pop(L, 1);
    // A value that is no number reads as 0.0, so a caller that must tell it from a real zero asks
    // isNumber() first.
    return isNumber ? result : 0.0;
}

std::string CLuaObject::toString() const
{
    lua_State* L = stateOf(*this);
    push();
    std::string text;
    // The text stays empty for a value that is neither string nor number; the result alone does
    // not tell that from an empty Lua string.
    LuaInternal::valueText(L, -1, text);
    lua_pop(L, 1);
    return text;
}

std::string CLuaObject::getTypeName() const
{
    lua_State* L = stateOf(*this);
    return lua_typename(L, typeOf(*this));
}

// Raw equality: no __eq metamethod runs. Both handles must belong to the same state, since each
// pushes onto its own state's stack and the comparison reads two slots of this one.
bool CLuaObject::equals(const CLuaObject& other) const
{
    lua_State* L = stateOf(*this);
    assert(other.isValid());
    push();
    other.push();
    const bool result = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return result;
}

// ---- fields -----------------------------------------------------------------------------------

void CLuaObject::throwNotATable(const std::string& text) const
{
    throw ELuaNotATable(text);
}

CLuaObject CLuaObject::makeChild(const std::string& key, const std::string& childId) const
{
    CLuaState* state = getLuaState();
    lua_State* L = stateOf(*this);
    push();
    lua_pushlstring(L, key.data(), key.size());
    if (LuaInternal::protectedGetTable(L) != LUA_OK)
    {
        // The text is copied out before the pop, after which Lua may collect the error object.
        std::string message = LuaInternal::errorText(L, -1);
        lua_pop(L, 1);
        throw ELuaException(message);
    }
    return CLuaObject(*state, childId);
}

CLuaObject CLuaObject::get(const std::string& key) const
{
    if (!isEnumerable())
        throwNotATable(
            formatString("Can't get key '%s' in object '%s' because type is '%s', it is not a table.",
                         key.c_str(), m_id.c_str(), getTypeName().c_str()));
    return makeChild(key, makeChildId(m_id, key));
}

// Differs from get() only for an object that cannot be enumerated: that gives a nil handle with an
// empty id instead of an exception. An error in a metamethod still throws.
CLuaObject CLuaObject::getNoCheck(const std::string& key) const
{
    if (!isEnumerable())
    {
        lua_pushnil(stateOf(*this));
        return CLuaObject(*getLuaState(), "");
    }
    return makeChild(key, makeChildId(m_id, key));
}

namespace
{
// Stack [..., t, k, v]: t[k] = v, protected; a Lua error throws.
void setField(lua_State* L)
{
    if (LuaInternal::protectedSetTable(L) != LUA_OK)
    {
        std::string message = LuaInternal::errorText(L, -1);
        lua_pop(L, 1);
        throw ELuaException(message);
    }
}
} // namespace

CLuaObject CLuaObject::newTable(const std::string& key)
{
    // Writing asks for a real table, where get() also accepts an object with "__next".
    if (!isTable())
        throwNotATable(
            formatString("Trying to create a subtable '%s' on object '%s' of type %s (not a table).",
                         key.c_str(), m_id.c_str(), getTypeName().c_str()));
    lua_State* L = stateOf(*this);
    push();
    lua_pushlstring(L, key.data(), key.size());
    lua_newtable(L);
    setField(L);
    // Reading the field back gives a handle to what the object now holds there, with the child id
    // already built.
    return get(key);
}

void CLuaObject::setNil(const std::string& key)
{
    if (!isTable())
        throwNotATable(
            formatString("Trying to set a value 'nil' at key %s on object '%s' of type %s (not a table).",
                         key.c_str(), m_id.c_str(), getTypeName().c_str()));
    lua_State* L = stateOf(*this);
    push();
    lua_pushlstring(L, key.data(), key.size());
    lua_pushnil(L);
    setField(L);
}

void CLuaObject::setBoolean(const std::string& key, bool value)
{
    if (!isTable())
        throwNotATable(
            formatString("Trying to set a value '%s' at key %s on object '%s' of type %s (not a table).",
                         value ? "true" : "false", key.c_str(), m_id.c_str(), getTypeName().c_str()));
    lua_State* L = stateOf(*this);
    push();
    lua_pushlstring(L, key.data(), key.size());
    lua_pushboolean(L, value);
    setField(L);
}

void CLuaObject::setFunction(const std::string& key, TLuaFunction function, int n)
{
    if (!isTable())
        throwNotATable(formatString(
            "Trying to set a function value '%" PRIxPTR "d' at key %s on object '%s' of type "
            "%s (not a table).",
            reinterpret_cast<uintptr_t>(function), key.c_str(), m_id.c_str(), getTypeName().c_str()));
    CLuaState* state = getLuaState();
    lua_State* L = state->getState();
    // The closure takes the n upvalues off the stack, leaving [f]. The inserts then turn [f, t]
    // into [t, f] and [t, f, k] into [t, k, f], the order setField() needs.
    state->pushFunction(function, n);
    push();
    lua_insert(L, -2);
    lua_pushlstring(L, key.data(), key.size());
    lua_insert(L, -2);
    setField(L);
}

void CLuaObject::registerApi(int count, const CLuaFunctionEntry* functions, int upvalueCount,
                             void* const* upvalues, bool doRegister)
{
    if (!isTable())
        throwNotATable("Tried to register an api into an object that is not a table");
    CLuaState* state = getLuaState();
    lua_State* L = state->getState();
    CLuaStackGuard guard(*state);
    for (int i = 0; i < count; ++i)
    {
        if (doRegister)
        {
            lua_checkstack(L, upvalueCount + 4);
            // The upvalues are pushed again for each function, because creating a closure consumes
            // them. With doRegister false the same list of names is set to nil instead.
            for (int j = 0; j < upvalueCount; ++j)
                lua_pushlightuserdata(L, upvalues[j]);
            setFunction(functions[i].name, functions[i].function, upvalueCount);
        }
        else
        {
            setNil(functions[i].name);
        }
    }
}

// ---- calls ----------------------------------------------------------------------------------------

int CLuaObject::call(int n, int r)
{
    CLuaState* state = getLuaState();
    lua_State* L = stateOf(*this);
    const int top = lua_gettop(L);
    assert(n >= 0 && top >= n);
    push();
    if (!lua_isfunction(L, -1))
    {
        const std::string typeName = luaL_typename(L, -1);
        lua_pop(L, 1);
        throw ELuaException(formatString("Calling a non function object (id = %s, type = %s)", m_id.c_str(),
                                         typeName.c_str()));
    }
    // Lua wants the function below its arguments: with n = 2, [a, b, f] becomes [f, a, b].
    lua_insert(L, -(n + 1));
    if (CLuaState::protectedCall(L, n, r) != LUA_OK)
    {
        std::string message = LuaInternal::errorText(L, -1);
        lua_pop(L, 1);
        // top was taken before the function was pushed, so top - n is the height below the
        // arguments: with top 5 and n 2 the stack ends at 3.
        state->setTop(top - n > 0 ? top - n : 0);
        throw ELuaException(message);
    }
    return 0;
}

// Like call(), but failures are logged and reported as false. In both failing cases the arguments
// are gone and no result is pushed, so a caller must not read results after false.
bool CLuaObject::tryCall(int n, int r)
{
    lua_State* L = stateOf(*this);
    assert(n >= 0 && lua_gettop(L) >= n);
    push();
    if (!lua_isfunction(L, -1))
    {
        const std::string typeName = luaL_typename(L, -1);
        lua_pop(L, 1 + n);
        debugPrintf("Calling a non function object (id = %s, type = %s)", m_id.c_str(), typeName.c_str());
        return false;
    }
    lua_insert(L, -(n + 1));
    if (CLuaState::protectedCall(L, n, r) != LUA_OK)
    {
        debugPrintf("%s", LuaInternal::errorText(L, -1).c_str());
        lua_pop(L, 1);
        return false;
    }
    return true;
}

int CLuaObject::callMethod(const std::string& name, int n, int r)
{
    CLuaState* state = getLuaState();
    lua_State* L = stateOf(*this);
    const int top = lua_gettop(L);
    const int type = typeOf(*this);
    if (type != LUA_TTABLE && type != LUA_TUSERDATA)
    {
        state->setTop(top - n > 0 ? top - n : 0);
        throw ELuaException(
            formatString("Can't call method : object is not a table (id = %s)", m_id.c_str()));
    }
    CLuaObject method = getNoCheck(name);
    // The object becomes the first argument, as in Lua's colon call: with n = 1, [a, self] turns
    // into [self, a] and the method gets two arguments.
    push();
    lua_insert(L, -(n + 1));
    return method.call(n + 1, r);
}

// ---- enumeration ----------------------------------------------------------------------------------

CLuaEnumeration CLuaObject::enumerate() const
{
    if (!isEnumerable())
        throwNotATable(
            formatString("Called CLuaObject::enumerate on an object that has no enumeration (not a table "
                         "or no '__next' method in the metatable). Object is '%s' with type '%s'",
                         m_id.c_str(), getTypeName().c_str()));
    return CLuaEnumeration(*this);
}

CLuaEnumeration::CLuaEnumeration(const CLuaObject& table)
{
    CLuaState* state = table.getLuaState();
    assert(state);
    // The iterator is the global "next" as it stands when the enumeration starts; the nil key
    // pushed below asks it for the first entry.
    m_next = state->getGlobals().getNoCheck("next");
    lua_State* L = state->getState();
    table.push();
    lua_pushnil(L);
    m_valid = false;
    if (m_next.tryCall(2, 2))
    {
        std::string keyText;
        // The key is turned to text through a copy. Converting it in place would make the number 1
        // the string "1", and the following step would not find that key in the table.
        LuaInternal::valueText(L, -2, keyText);
        m_value.popFromStack(*state, CLuaObject::makeChildId(table.getId(), keyText));
        m_key.popFromStack(*state, "");
        // At the end Lua's next returns a single nil, which the requested two results pad with
        // another, so a nil key marks the end.
        m_valid = !m_key.isNil();
        // Set only after a successful first step; otherwise next() finds no state here and stays
        // invalid.
        m_table = table;
    }
}

// Continues from the stored key, so that key must still be known to the table: assigning to a new
// field during the loop is not allowed by Lua's next.
void CLuaEnumeration::next()
{
    CLuaState* state = m_table.getLuaState();
    if (!state)
    {
        m_valid = false;
        return;
    }
    lua_State* L = state->getState();
    m_table.push();
    m_key.push();
    if (m_next.tryCall(2, 2))
    {
        std::string keyText;
        LuaInternal::valueText(L, -2, keyText);
        m_value.popFromStack(*state, m_table.getId() + "." + keyText);
        m_key.popFromStack(*state, "");
        m_valid = !m_key.isNil();
    }
    else
    {
        m_valid = false;
    }
}
} // namespace Util
