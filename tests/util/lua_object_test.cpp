// Handles on Lua values: ids, fields, calls, function tables and enumeration.
#include "util/lua_object.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Util;

namespace
{
// Each test gets its own state, and as a fixture member it is destroyed after the handles held in
// the test body. The libraries are needed because the expressions use print, setmetatable and
// error.
class LuaObjectTest : public ::testing::Test
{
protected:
    void SetUp() override { m_lua.openLibraries(); }

    // A handle on the value of a Lua expression, with the given id.
    CLuaObject eval(const std::string& expression, const std::string& id)
    {
        // The chunk leaves its one result on the stack and the CLuaObject constructor takes it off
        // again, so eval has no net effect on the stack. The tests that end by expecting height 0
        // rely on this.
        m_lua.executeChunk("return " + expression, "eval");
        return CLuaObject(m_lua, id);
    }

    // Only an E is caught; an exception of an unrelated type escapes and fails the test. The text
    // is copied out before the exception dies, so the live count can be back at zero when the
    // caller compares. The marker text keeps a missing throw from looking like an empty message.
    template <class E> std::string messageOf(const std::function<void()>& action)
    {
        try
        {
            action();
        }
        catch (const E& e)
        {
            return e.what();
        }
        return "<nothing thrown>";
    }

    CLuaState m_lua;
};

// Hands back upvalues 3 and 4 as light userdata. The registration test passes two pointers and
// finds them here in order, so a caller's own upvalues start at index 3.
int returnUpvalues(CLuaState& state)
{
    lua_State* L = state.getState();
    lua_pushlightuserdata(L, state.getUpvaluePointer(3));
    lua_pushlightuserdata(L, state.getUpvaluePointer(4));
    return 2;
}

int returnSeven(CLuaState& state)
{
    lua_pushinteger(state.getState(), 7);
    return 1;
}
} // namespace

TEST(LuaObjectId, ChildIdsFollowTheKeyKind)
{
    struct Case
    {
        const char* parent;
        const char* key;
        const char* expected;
    };
    // A key that is a number in text form gets brackets and other keys get a dot. An empty parent
    // drops the dot but keeps the brackets, while an empty key still leaves the dot, as in "t.".
    // The key x2 starts with a letter and so counts as a name.
    const Case cases[] = {
        {"materials", "wood", "materials.wood"},
        {"materials", "2", "materials[2]"},
        {"", "2", "[2]"},
        {"", "wood", "wood"},
        {"t", "", "t."},
        {"a.b", "x2", "a.b.x2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CLuaObject::makeChildId(c.parent, c.key), c.expected) << c.parent << " / " << c.key;
}

TEST_F(LuaObjectTest, ValueTestsAndConversions)
{
    struct Case
    {
        const char* expression;
        const char* type;
        bool isNumber, isString, isTable, isFunction, isNil, isUserData, isEnumerable, truth;
        double number;
        const char* text;
    };
    // The flags follow the field order of Case. Lua's own conversions show through: 12 and '2.5'
    // count as number and string at once, while 'abc' converts to 0. Values with no string form,
    // such as false or a table, give an empty text instead of an error.
    const Case cases[] = {
        {"nil", "nil", false, false, false, false, true, false, false, false, 0, ""},
        {"false", "boolean", false, false, false, false, false, false, false, false, 0, ""},
        {"12", "number", true, true, false, false, false, false, false, true, 12, "12"},
        {"'2.5'", "string", true, true, false, false, false, false, false, true, 2.5, "2.5"},
        {"'abc'", "string", false, true, false, false, false, false, false, true, 0, "abc"},
        {"{}", "table", false, false, true, false, false, false, true, true, 0, ""},
        {"print", "function", false, false, false, true, false, false, false, true, 0, ""},
        {"setmetatable({}, {})", "table", false, false, true, false, false, false, true, true, 0, ""},
    };
    for (const Case& c : cases)
    {
        CLuaObject value = eval(c.expression, "v");
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(value.getTypeName(), c.type);
        EXPECT_EQ(value.isNumber(), c.isNumber);
        EXPECT_EQ(value.isString(), c.isString);
        EXPECT_EQ(value.isTable(), c.isTable);
        EXPECT_EQ(value.isFunction(), c.isFunction);
        EXPECT_EQ(value.isNil(), c.isNil);
        EXPECT_EQ(value.isUserData(), c.isUserData);
        EXPECT_EQ(value.isEnumerable(), c.isEnumerable);
        EXPECT_EQ(value.toBoolean(), c.truth);
        EXPECT_DOUBLE_EQ(value.toNumber(), c.number);
        EXPECT_EQ(value.toString(), c.text);
    }
    // No Lua expression here yields a light userdata, so it is pushed by hand. The constructor
    // pops it, which is why the stack must be empty afterwards.
    lua_pushlightuserdata(m_lua.getState(), this);
    CLuaObject light(m_lua, "light");
    EXPECT_TRUE(light.isUserData());
    EXPECT_EQ(lua_gettop(m_lua.getState()), 0);
}

TEST_F(LuaObjectTest, FieldsCarryChildIdsAndFailOnNonTables)
{
    // The table holds both the integer key 2 and the string key '2', with different values, so the
    // lookup below shows which one is used. The id materials[2] looks like the integer key, yet
    // the value found is that of the string key.
    CLuaObject materials = eval("{ wood = { shine = 3 }, [2] = 'two', ['2'] = 'text two' }", "materials");
    CLuaObject wood = materials.get("wood");
    EXPECT_EQ(wood.getId(), "materials.wood");
    EXPECT_DOUBLE_EQ(wood.get("shine").toNumber(), 3.0);
    CLuaObject second = materials.get("2");
    EXPECT_EQ(second.getId(), "materials[2]");
    EXPECT_EQ(second.toString(), "text two"); // keys are given as text
    EXPECT_TRUE(materials.get("absent").isNil());

    CLuaObject number = eval("5", "count");
    EXPECT_EQ(messageOf<ELuaNotATable>([&] { number.get("x"); }),
              "Can't get key 'x' in object 'count' because type is 'number', it is not a table.");
    // The unchecked variant neither throws nor builds a child id: on a number it gives a nil
    // handle whose id is empty.
    CLuaObject unchecked = number.getNoCheck("x");
    EXPECT_TRUE(unchecked.isNil());
    EXPECT_EQ(unchecked.getId(), "");

    EXPECT_EQ(messageOf<ELuaNotATable>([&] { number.newTable("sub"); }),
              "Trying to create a subtable 'sub' on object 'count' of type number (not a table).");
    EXPECT_EQ(messageOf<ELuaNotATable>([&] { number.setNil("k"); }),
              "Trying to set a value 'nil' at key k on object 'count' of type number (not a table).");
    EXPECT_EQ(messageOf<ELuaNotATable>([&] { number.setBoolean("k", true); }),
              "Trying to set a value 'true' at key k on object 'count' of type number (not a table).");
    const std::string functionMessage =
        messageOf<ELuaNotATable>([&] { number.setFunction("k", &returnSeven, 0); });
    // The message contains the address of the function, so the expected text is built at run time.
    // In the format only %llx is a directive and the d after it is a literal letter: an address of
    // 0x1a2b would read '1a2bd'.
    char address[64];
    snprintf(address, sizeof address, "'%llxd'",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&returnSeven)));
    EXPECT_EQ(functionMessage, std::string("Trying to set a function value ") + address +
                                   " at key k on object 'count' of type number (not a table).");
    EXPECT_EQ(lua_gettop(m_lua.getState()), 0);
    EXPECT_EQ(ELuaException::getLiveCount(), 0);
}

TEST_F(LuaObjectTest, SettersChangeTheTable)
{
    CLuaObject table = eval("{ a = 1 }", "t");
    CLuaObject sub = table.newTable("sub");
    EXPECT_TRUE(sub.isTable());
    EXPECT_EQ(sub.getId(), "t.sub");
    table.setBoolean("flag", true);
    table.setNil("a");
    table.setFunction("seven", &returnSeven, 0);
    m_lua.getGlobals().get("rawset"); // globals are reachable by handle too
    lua_State* L = m_lua.getState();
    // The id "t" is only a label on the handle. Scripts can reach the table only once it is pushed
    // and stored as a global, which also pops it again.
    table.push();
    lua_setglobal(L, "t");
    m_lua.executeChunk("assert(type(t.sub) == 'table' and t.flag == true and t.a == nil and t.seven() == 7)",
                       "check");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaObjectTest, MetamethodErrorsBecomeExceptions)
{
    // Both handlers raise errors, one with %n in its text, so a message used as a format string on
    // its way to the exception would show. The checks search for a part of the text because error
    // puts the position in front.
    CLuaObject broken =
        eval("setmetatable({}, { __index = function(t, k) error('bad key ' .. k .. ' %n') end,"
             " __newindex = function() error('read only') end })",
             "broken");
    EXPECT_NE(messageOf<ELuaException>([&] { broken.get("x"); }).find("bad key x %n"), std::string::npos);
    EXPECT_NE(messageOf<ELuaException>([&] { broken.setBoolean("y", true); }).find("read only"),
              std::string::npos);
    EXPECT_EQ(lua_gettop(m_lua.getState()), 0);
}

TEST_F(LuaObjectTest, CopiesAreIndependentEntries)
{
    // The first handle lives on the heap so that it can be destroyed while the copy stays. If both
    // shared one entry, the reset would take the table away from the copy.
    auto first = std::make_unique<CLuaObject>(eval("{ 1, 2 }", "pair"));
    CLuaObject copy(*first);
    EXPECT_EQ(copy.getId(), "pair");
    EXPECT_TRUE(copy.equals(*first));
    first.reset();
    ASSERT_TRUE(copy.isTable());
    CLuaObject assigned;
    EXPECT_FALSE(assigned.isValid());
    assigned = copy;
    EXPECT_EQ(assigned.getId(), "pair");
    EXPECT_TRUE(assigned.equals(copy));
    // Self-assignment must keep the value: dropping the old entry before reading the source would
    // lose the table here.
    assigned = assigned;
    EXPECT_TRUE(assigned.isTable());
    // Braces are needed, since with parentheses the line would declare a function.
    CLuaObject invalidCopy{CLuaObject()};
    EXPECT_FALSE(invalidCopy.isValid());
    EXPECT_EQ(invalidCopy.getId(), "");
    EXPECT_FALSE(eval("{}", "").equals(copy));
}

TEST(LuaObjectLifetime, HandlesOutliveTheirState)
{
    // The state is on the heap so that its end can be staged: first close() while the wrapper
    // still exists, then destruction of the wrapper. Handles must notice both without touching
    // freed memory.
    auto lua = std::make_unique<CLuaState>();
    lua->executeChunk("return {}", "t");
    auto handle = std::make_unique<CLuaObject>(*lua, "t");
    CLuaObject copy(*handle);
    EXPECT_TRUE(handle->isValid());
    EXPECT_EQ(handle->getLuaState(), lua.get());
    lua->close();
    EXPECT_FALSE(handle->isValid());
    EXPECT_EQ(handle->getLuaState(), nullptr);
    lua.reset();
    EXPECT_FALSE(copy.isValid());
    handle.reset(); // destroying a handle of a dead state does nothing
    CLuaObject copyOfDead(copy);
    EXPECT_FALSE(copyOfDead.isValid());
}

TEST_F(LuaObjectTest, RegisterApiPublishesAndRemovesAFunctionTable)
{
    int owner = 0;
    int second = 0;
    const CLuaFunctionEntry api[] = {{"getOwner", &returnUpvalues}, {"seven", &returnSeven}};
    void* upvalues[] = {&owner, &second};
    CLuaObject& globals = m_lua.getGlobals();
    lua_State* L = m_lua.getState();
    // Each count stands before its array. The last argument chooses between storing the functions
    // under their names and, further down, setting the same names to nil.
    globals.registerApi(2, api, 2, upvalues, true);
    EXPECT_EQ(lua_gettop(L), 0);
    lua_getglobal(L, "getOwner");
    ASSERT_EQ(lua_pcall(L, 0, 2, 0), LUA_OK);
    // returnUpvalues pushes the first pointer first, so with two results it lies at -2 and the
    // second at -1.
    EXPECT_EQ(lua_touserdata(L, -2), &owner);
    EXPECT_EQ(lua_touserdata(L, -1), &second);
    lua_settop(L, 0);
    m_lua.executeChunk("assert(seven() == 7)", "call");

    globals.registerApi(2, api, 2, upvalues, false);
    m_lua.executeChunk("assert(getOwner == nil and seven == nil)", "removed");

    CLuaObject number = eval("1", "n");
    EXPECT_EQ(messageOf<ELuaNotATable>([&] { number.registerApi(2, api, 2, upvalues, true); }),
              "Tried to register an api into an object that is not a table");

    CLuaObject readOnly = eval("setmetatable({}, { __newindex = function() error('locked') end })", "ro");
    // The extra value makes the height on entry 1 instead of 0, so the check below tells a return
    // to the entry height from a plain clearing of the stack.
    lua_pushinteger(L, 99);
    EXPECT_THROW(readOnly.registerApi(2, api, 2, upvalues, true), ELuaException);
    EXPECT_EQ(lua_gettop(L), 1); // restored when the exception passed
    lua_settop(L, 0);
}

TEST_F(LuaObjectTest, CallsReportLuaErrorsAndRestoreTheStack)
{
    lua_State* L = m_lua.getState();
    CLuaObject add = eval("function(a, b) return a + b end", "add");
    // With 100 at the bottom, the call must consume exactly its two arguments and leave one
    // result: height 3 before, then 100 and 5.
    lua_pushinteger(L, 100); // below the call
    lua_pushinteger(L, 2);
    lua_pushinteger(L, 3);
    EXPECT_EQ(add.call(2, 1), 0);
    EXPECT_EQ(lua_tointeger(L, -1), 5);
    lua_settop(L, 1);

    // Level 0 keeps error from adding a position, so the message can be compared exactly. The %s
    // must arrive unformatted.
    CLuaObject failing = eval("function() error('script %s failed', 0) end", "failing");
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    EXPECT_EQ(messageOf<ELuaException>([&] { failing.call(2, 0); }), "script %s failed");
    // A failed call uses up its arguments as well: height 3 before, 1 after, with only the 100
    // left.
    EXPECT_EQ(lua_gettop(L), 1);

    LogCapture log;
    lua_pushinteger(L, 1);
    EXPECT_FALSE(failing.tryCall(1, 0));
    EXPECT_EQ(log.text(), "script %s failed\n");
    EXPECT_EQ(lua_gettop(L), 1);

    CLuaObject table = eval("{}", "tbl");
    log.clear();
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    // For a value that is no function, tryCall logs, returns false and drops both arguments. The
    // throwing call further down gives the same text but leaves its argument in place, so its
    // caller has to clean up.
    EXPECT_FALSE(table.tryCall(2, 0));
    EXPECT_EQ(log.text(), "Calling a non function object (id = tbl, type = table)\n");
    EXPECT_EQ(lua_gettop(L), 1);

    lua_pushinteger(L, 1);
    EXPECT_EQ(messageOf<ELuaException>([&] { table.call(1, 0); }),
              "Calling a non function object (id = tbl, type = table)");
    EXPECT_EQ(lua_gettop(L), 2); // the arguments stay
    lua_settop(L, 0);
    EXPECT_EQ(ELuaException::getLiveCount(), 0);
}

TEST_F(LuaObjectTest, MethodsReceiveTheirObject)
{
    lua_State* L = m_lua.getState();
    CLuaObject counter =
        eval("{ n = 10, add = function(self, k) self.n = self.n + k; return self.n end }", "counter");
    // Only k is pushed and counted; callMethod supplies the table itself as self. With n = 10 and
    // k = 5 the method returns 15.
    lua_pushinteger(L, 5);
    counter.callMethod("add", 1, 1);
    EXPECT_EQ(lua_tointeger(L, -1), 15);
    lua_settop(L, 0);

    lua_pushinteger(L, 5);
    EXPECT_EQ(messageOf<ELuaException>([&] { counter.callMethod("missing", 1, 0); }),
              "Calling a non function object (id = counter.missing, type = nil)");
    lua_settop(L, 0);

    CLuaObject number = eval("3", "three");
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    EXPECT_EQ(messageOf<ELuaException>([&] { number.callMethod("add", 2, 0); }),
              "Can't call method : object is not a table (id = three)");
    // Here the two arguments are gone after the exception, unlike a call on a handle that is no
    // function.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaObjectTest, EnumerationWalksWithGlobalNext)
{
    CLuaObject t = eval("{ 10, 20 }", "t");
    // An enumeration starts on its first entry, so validity is tested before reading and next()
    // comes after. Two elements give valid, valid, invalid.
    CLuaEnumeration entries = t.enumerate();
    ASSERT_TRUE(entries.isValid());
    EXPECT_DOUBLE_EQ(entries.getKey().toNumber(), 1.0);
    EXPECT_DOUBLE_EQ(entries.getValue().toNumber(), 10.0);
    EXPECT_EQ(entries.getValue().getId(), "t[1]");
    entries.next();
    ASSERT_TRUE(entries.isValid());
    EXPECT_DOUBLE_EQ(entries.getKey().toNumber(), 2.0);
    EXPECT_EQ(entries.getValue().getId(), "t.2");
    entries.next();
    EXPECT_FALSE(entries.isValid());
    EXPECT_EQ(lua_gettop(m_lua.getState()), 0);

    EXPECT_FALSE(eval("{}", "empty").enumerate().isValid());
    CLuaObject number = eval("4", "four");
    EXPECT_EQ(messageOf<ELuaNotATable>([&] { number.enumerate(); }),
              "Called CLuaObject::enumerate on an object that has no enumeration (not a table or no '__next' "
              "method "
              "in the metatable). Object is 'four' with type 'number'");
}

TEST_F(LuaObjectTest, EnumeratingAUserdataWithNextMetamethodStartsInvalid)
{
    lua_State* L = m_lua.getState();
    lua_newuserdata(L, 8);
    lua_newtable(L);
    // The metamethod returns nothing, and its mere presence in the metatable is enough for
    // isEnumerable to say yes.
    lua_pushcfunction(L, [](lua_State*) { return 0; });
    lua_setfield(L, -2, "__next");
    lua_setmetatable(L, -2);
    CLuaObject userdata(m_lua, "ud");
    EXPECT_TRUE(userdata.isEnumerable());
    LogCapture log;
    // Being enumerable does not promise entries: enumerate does not throw here, but it logs a text
    // that mentions next and gives an enumeration that is invalid from the start. The stack must
    // still end up empty.
    CLuaEnumeration entries = userdata.enumerate();
    EXPECT_FALSE(entries.isValid());
    EXPECT_NE(log.text().find("next"), std::string::npos);
    EXPECT_EQ(lua_gettop(L), 0);
}
