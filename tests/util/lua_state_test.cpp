// The Lua state wrapper: exceptions and their live count, the dispatch of native
// functions, argument checks and their messages, typed fields, reference-counted
// userdata, stack guards and chunk loading.
#include "util/lua_state.h"

#include "log_capture.h"
#include "lua_chunk_runner.h"
#include "util/lua_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Util;

namespace
{
// The body run by the native function "probe"; set by each test.
std::function<int(CLuaState&)> g_probe;

// Registration takes a plain function, which cannot capture anything. Forwarding to g_probe lets
// each test run a lambda that reads and writes its own local variables.
int probe(CLuaState& state)
{
    return g_probe(state);
}

class LuaStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_lua.openLibraries();
        m_lua.registerFunction("probe", &probe);
    }
    // The stored lambda may refer to locals of the finished test body, so it is dropped before the
    // next test can call it by accident.
    void TearDown() override { g_probe = nullptr; }

    // "" on success, else the error message (see runLuaChunk).
    std::string run(const std::string& script) { return runLuaChunk(m_lua, script); }

    CLuaState m_lua;
};

// Adds one to the test's counter on destruction, so a test sees not just that the object was
// deleted but how many times.
class TestObject : public CRefCounter
{
public:
    explicit TestObject(int* deleted) : m_deleted(deleted) {}
    ~TestObject() override { ++*m_deleted; }

private:
    int* m_deleted;
};

// A second class with the same base and no relation to TestObject, which gives the class check
// something to reject.
class OtherObject : public CRefCounter
{
};
} // namespace

TEST(LuaException, FamilyCountsLiveObjectsAndLogsTheirMessage)
{
    LogCapture log;
    // One thrower for each class of the family, in the same order as the messages below, because
    // the loop pairs them by index.
    const std::vector<std::function<void()>> throwers = {
        [] { throw ELuaException("base"); },    [] { throw ELuaParseError("parse"); },
        [] { throw ELuaBadArgCount("count"); }, [] { throw ELuaBadType("type"); },
        [] { throw ELuaNotATable("table"); },   [] { throw ELuaBadCast("cast"); },
    };
    const char* const messages[] = {"base", "parse", "count", "type", "table", "cast"};
    ASSERT_EQ(ELuaException::getLiveCount(), 0);
    for (size_t i = 0; i < throwers.size(); ++i)
    {
        try
        {
            throwers[i]();
            FAIL() << "nothing thrown";
        }
        catch (const std::exception& caught)
        {
            // The handler catches std::exception and then casts, which shows both that the classes
            // can be caught through the standard base and that each belongs to the Lua family.
            EXPECT_NE(dynamic_cast<const ELuaException*>(&caught), nullptr);
            EXPECT_STREQ(caught.what(), messages[i]);
            // Lower bounds are used because throwing may create further copies. The explicit copy
            // must raise the count by itself, from at least 1 to at least 2, and leaving the
            // handler must bring it to exactly 0. The stack guards depend on this count.
            EXPECT_GE(ELuaException::getLiveCount(), 1);
            ELuaException copy(static_cast<const ELuaException&>(caught));
            EXPECT_GE(ELuaException::getLiveCount(), 2);
        }
        EXPECT_EQ(ELuaException::getLiveCount(), 0);
        EXPECT_NE(log.text().find(std::string("throwing lua exception : ") + messages[i] + "\n"),
                  std::string::npos);
    }
}

TEST_F(LuaStateTest, DispatchTurnsEveryCppExceptionIntoALuaErrorAndRestoresTheStack)
{
    struct Case
    {
        std::function<void()> fail;
        std::string message;
    };
    // One exception from the standard library, one of the Lua family and one that is no exception
    // class at all. The first two keep their text, with %s and %n untouched; the integer has no
    // text, so a fixed one stands in.
    const Case cases[] = {
        {[] { throw std::runtime_error("plain failure"); }, "plain failure"},
        {[] { throw ELuaBadType("lua failure %s %n"); }, "lua failure %s %n"},
        {[] { throw 42; }, "unknown C++ exception in a native Lua function"},
    };
    for (const Case& c : cases)
    {
        g_probe = [&](CLuaState& state)
        {
            // A value left behind by the failing function must not be taken for the error message,
            // nor stay on the stack after the call.
            lua_pushstring(state.getState(), "garbage pushed before failing");
            c.fail();
            // Not reached, as each case throws, but the lambda needs an int result to fit g_probe.
            return 1;
        };
        lua_State* L = m_lua.getState();
        lua_pushinteger(L, 7); // something below the call
        // The height is 1 here, 3 with the function and its argument, 2 when the message has
        // replaced both, and 1 again after the pop.
        const int top = lua_gettop(L);
        lua_getglobal(L, "probe");
        lua_pushinteger(L, 1);
        ASSERT_NE(lua_pcall(L, 1, 1, 0), LUA_OK);
        EXPECT_EQ(std::string(lua_tostring(L, -1)), c.message);
        lua_pop(L, 1);
        EXPECT_EQ(lua_gettop(L), top);
        // The C++ exception must be destroyed before the Lua error is raised. A jump out of the
        // handler could skip its destructor and leave the count above zero, which would make later
        // stack guards act when they should not.
        EXPECT_EQ(ELuaException::getLiveCount(), 0);
        lua_settop(L, 0);
    }
}

TEST_F(LuaStateTest, NativeFunctionsRefuseToRunInsideACoroutine)
{
    int calls = 0;
    g_probe = [&](CLuaState&)
    {
        ++calls;
        return 0;
    };
    // The failed resume yields its message as a value. Raising it again from the main thread with
    // level 0 hands it to run unchanged, while the counter shows that the body was not entered.
    const std::string message = run("local co = coroutine.create(function() probe() end)\n"
                                    "local ok, err = coroutine.resume(co)\n"
                                    "assert(not ok)\n"
                                    "error(err, 0)");
    EXPECT_NE(message.find("coroutine"), std::string::npos) << message;
    EXPECT_EQ(calls, 0);
    // The same function still works on the main thread, so the refusal concerns the coroutine and
    // leaves the registration intact.
    EXPECT_EQ(run("probe()"), "");
    EXPECT_EQ(calls, 1);
}

TEST_F(LuaStateTest, ArgumentChecksFailWithTheirMessages)
{
    struct Case
    {
        const char* arguments;
        std::function<void(CLuaState&)> check;
        std::string message; // empty: the check passes
    };
    // The names and the line come from the script built in the loop below, which puts the whole of
    // caller on its first line. Changing that layout changes these texts.
    const std::string caller = "In C function 'probe' called from 'caller' at line 1";
    // The argument checks do not convert: the string '5' is no number and the number 5 is no
    // string, unlike the typed field getters. A position past the last argument has its own
    // wording. The value part shows what Lua can turn into a string, and <NULL> for tables and
    // functions.
    const Case cases[] = {
        {"1, 2, 3", [](CLuaState& s) { s.checkNumArgs(2); },
         "Bad number of arguments '" + caller +
             "', function expect exactly 2 arguments, 3 arguments found instead"},
        {"1, 2", [](CLuaState& s) { EXPECT_EQ(s.checkNumArgs(2), 2); }, ""},
        {"1", [](CLuaState& s) { s.checkNumArgsRange(2, 4); },
         "Bad number of arguments for function '" + caller +
             "', function expect from 2 to 4 arguments, 1 arguments found instead"},
        {"1, 2, 3", [](CLuaState& s) { EXPECT_EQ(s.checkNumArgsRange(2, 4), 3); }, ""},
        {"5", [](CLuaState& s) { s.checkBoolean(1); },
         "Bad type for argument 1 of function '" + caller +
             "', expectedType is boolean, argument of type 'number' found instead, with value = 5."},
        {"1, 2", [](CLuaState& s) { s.checkNumber(3); },
         "Bad type for argument 3 of function '" + caller +
             "', expectedType is <bad arg index '3', '2' argument were supplied>, argument of type 'no "
             "value' found "
             "instead, with value = <bad index>."},
        {"'5'", [](CLuaState& s) { s.checkNumber(1); },
         "Bad type for argument 1 of function '" + caller +
             "', expectedType is number, argument of type 'string' found instead, with value = 5."},
        {"5", [](CLuaState& s) { s.checkString(1); },
         "Bad type for argument 1 of function '" + caller +
             "', expectedType is string, argument of type 'number' found instead, with value = 5."},
        {"{}", [](CLuaState& s) { s.checkNil(1); },
         "Bad type for argument 1 of function '" + caller +
             "', expectedType is nil, argument of type 'table' found instead, with value = <NULL>."},
        {"nil, {}, print, true",
         [](CLuaState& s)
         {
             s.checkNil(1);
             s.checkTable(2);
             s.checkFunction(3);
             s.checkBoolean(4);
         },
         ""},
        {"print", [](CLuaState& s) { s.checkTable(1); },
         "Bad type for argument 1 of function '" + caller +
             "', expectedType is table, argument of type 'function' found instead, with value = <NULL>."},
        {"{}", [](CLuaState& s) { s.checkFunction(1); },
         "Bad type for argument 1 of function '" + caller +
             "', expectedType is function, argument of type 'table' found instead, with value = <NULL>."},
        {"0, 3, 2.5",
         [](CLuaState& s)
         {
             // The limit itself is excluded, so with 4 the values 0, 3 and even the fraction 2.5
             // pass, while the entries below reject -1 and 4. The 0/0 entry is not a number: it
             // compares false with everything, so a test written only as "below 0 or at least 4"
             // would let it through.
             s.checkEnum(1, 4);
             s.checkEnum(2, 4);
             s.checkEnum(3, 4);
         },
         ""},
        {"-1", [](CLuaState& s) { s.checkEnum(1, 4); },
         "Bad type for argument 1 of function '" + caller +
             "', expectedType is enum value, argument of type 'number' found instead, with value = -1."},
        {"4", [](CLuaState& s) { s.checkEnum(1, 4); },
         "Bad type for argument 1 of function '" + caller +
             "', expectedType is enum value, argument of type 'number' found instead, with value = 4."},
        {"0/0", [](CLuaState& s) { s.checkEnum(1, 4); }, "expectedType is enum value"},
        {"1", [](CLuaState& s) { s.checkRefCounter(2); },
         "Bad type for argument 2 of function '" + caller +
             "', expectedType is <bad arg index '2', '1' arguments were supplied>, argument of type 'no "
             "value' found "
             "instead, with value = <bad index>."},
        {"{}", [](CLuaState& s) { s.checkRefCounter(1); },
         "Bad type for argument 1 of function '" + caller +
             "', expectedType is CRefCounter, argument of type 'table' found instead, with value = <NULL>."},
        {"1", [](CLuaState& s) { s.error("went %s wrong"); }, "(in " + caller + " ) : went %s wrong"},
    };
    for (const Case& c : cases)
    {
        g_probe = [&](CLuaState& state)
        {
            c.check(state);
            return 0;
        };
        // The call to probe is a plain statement on purpose. A "return probe(...)" would be a tail
        // call, which replaces the frame of caller and loses the name and line the messages need.
        // The pcall and the error with level 0 pass the message on without another position.
        const std::string script =
            std::string("function caller() probe(") + c.arguments +
            ") end\nlocal ok, err = pcall(function() caller() end)\nif not ok then error(err, 0) end";
        const std::string message = run(script);
        if (c.message.empty())
            EXPECT_EQ(message, "") << c.arguments;
        else
            EXPECT_NE(message.find(c.message), std::string::npos) << "got: " << message;
        EXPECT_EQ(ELuaException::getLiveCount(), 0);
    }
}

TEST_F(LuaStateTest, ArgumentChecksOutsideAnyLuaCallNameAnUnknownFunction)
{
    // No function is running, so there is no frame to take a name from. The empty stack is what
    // makes the message say 0 arguments.
    lua_settop(m_lua.getState(), 0);
    try
    {
        m_lua.checkNumArgs(1);
        FAIL();
    }
    catch (const ELuaBadArgCount& e)
    {
        EXPECT_STREQ(e.what(),
                     "Bad number of arguments '<unknown function>', function expect exactly 1 arguments, 0 "
                     "arguments found instead");
    }
}

TEST_F(LuaStateTest, CallStackListsEveryLevel)
{
    std::string stack;
    g_probe = [&](CLuaState& state)
    {
        // The stack is read inside the native function, since the levels exist only while the
        // calls are in progress.
        stack = state.getCallStack();
        return 0;
    };
    ASSERT_EQ(run("function outer()\n  probe()\nend\nouter()"), "");
    // Lua reports line -1 for a C function, which reads 4294967295 as an unsigned 32-bit number.
    // Only the start of the text is compared, so the levels below outer are left open.
    EXPECT_EQ(stack.find("level 1 : func = probe, line = 4294967295\nlevel 2 : func = outer, line = 2\n"), 0u)
        << stack;
}

TEST_F(LuaStateTest, TypedFieldsGiveDefaultsValuesOrBadTypeErrors)
{
    // Holds each kind of value next to its lookalikes: 12 as a number and as a string, and 3 to be
    // read as text.
    ASSERT_EQ(run("cfg = { n = 12, s = '12', t = {}, b = true, three = 3, name = 'abc' }"), "");
    lua_State* L = m_lua.getState();
    // The typed getters read their field from the table on top of the stack, so cfg has to stay
    // there for all the reads below.
    lua_getglobal(L, "cfg");
    const int top = lua_gettop(L);

    EXPECT_DOUBLE_EQ(m_lua.getNumber("missing", 2.5), 2.5);
    // Number and string fields accept what Lua can convert: '12' reads as 12 and the number 3 as
    // "3". Boolean fields are strict, and the number 12 is refused further down. The default is
    // for a missing field only, never for one of the wrong type.
    EXPECT_DOUBLE_EQ(m_lua.getNumber("s", 0), 12.0);
    EXPECT_DOUBLE_EQ(m_lua.getNumber("n", 0), 12.0);
    EXPECT_THROW(m_lua.getNumber("t", 0), ELuaBadType);
    EXPECT_EQ(m_lua.getString("three", ""), "3");
    EXPECT_EQ(m_lua.getString("missing", "dflt"), "dflt");
    EXPECT_EQ(m_lua.getString("name", ""), "abc");
    EXPECT_TRUE(m_lua.getBoolean("b", false));
    EXPECT_TRUE(m_lua.getBoolean("missing", true));

    struct Case
    {
        std::function<void()> read;
        std::string message;
    };
    // A third argument replaces the standard message completely, without adding the name of the
    // field.
    const Case failures[] = {
        {[&] { m_lua.getBoolean("n", false); }, "Bad type for 'n', boolean expected"},
        {[&] { m_lua.getString("t", ""); }, "Bad type for 't', string expected"},
        {[&] { m_lua.getNumber("t", 0, "custom text"); }, "custom text"},
        {[&] { m_lua.getNumber("b", 0); }, "Bad type for 'b', number expected"},
    };
    for (const Case& c : failures)
    {
        try
        {
            c.read();
            ADD_FAILURE() << c.message;
        }
        catch (const ELuaBadType& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // The value of the field was on the stack when its type was rejected, so it has to be
        // removed before the exception reaches the caller.
        EXPECT_EQ(lua_gettop(L), top);
    }
}

TEST_F(LuaStateTest, TypedFieldsReadThroughMetamethodsAndReportTheirErrors)
{
    ASSERT_EQ(run("base = { width = 640 }\n"
                  "derived = setmetatable({}, { __index = base })\n"
                  "broken = setmetatable({}, { __index = function() error('no such key %d') end })"),
              "");
    lua_State* L = m_lua.getState();
    lua_getglobal(L, "derived");
    // The table derived has no width of its own. A raw read would return the default 0, so 640
    // shows that __index was followed.
    EXPECT_DOUBLE_EQ(m_lua.getNumber("width", 0), 640.0);
    lua_pop(L, 1);
    lua_getglobal(L, "broken");
    const int top = lua_gettop(L);
    try
    {
        // An error inside the metamethod must surface as an exception. Returning the default would
        // hide a broken script behind a plausible value.
        m_lua.getNumber("width", 0);
        FAIL();
    }
    catch (const ELuaException& e)
    {
        EXPECT_NE(std::string(e.what()).find("no such key %d"), std::string::npos);
    }
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(LuaStateTest, StringArraysAreValidatedBeforeTheOutputChanges)
{
    struct Case
    {
        const char* table;
        std::vector<std::string> expected;
        std::string message; // empty: valid
    };
    // A number is accepted and becomes "5", and a missing list or an empty table gives an empty
    // result. Named keys and gaps are refused as not being array indices. Element numbers in
    // messages count from zero: the table in { 'a', {} } sits at Lua index 2 and is reported as
    // element 1.
    const Case cases[] = {
        {"{ 'a', 'b' }", {"a", "b"}, ""},
        {"{ 'a', 5 }", {"a", "5"}, ""},
        {"nil", {}, ""},
        {"{}", {}, ""},
        {"{ name = 'x' }", {}, "Bad type for list, string array expected, indices are not those of an array"},
        {"{ [2] = 'x' }", {}, "Bad type for list, string array expected, indices are not those of an array"},
        {"{ 'a', {} }", {}, "Bad type for list, string expected, element 1 has type table"},
        {"5", {}, "Bad type for 'list', string array expected"},
    };
    lua_State* L = m_lua.getState();
    for (const Case& c : cases)
    {
        ASSERT_EQ(run(std::string("cfg = { list = ") + c.table + " }"), "");
        lua_getglobal(L, "cfg");
        const int top = lua_gettop(L);
        // The old content works as a marker. A valid read must replace it, even by nothing for nil
        // and {}, and a failed one must leave it as it was, so a caller never sees half a list.
        std::vector<std::string> out = {"previous"};
        if (c.message.empty())
        {
            m_lua.getStringArray("list", out);
            EXPECT_EQ(out, c.expected) << c.table;
        }
        else
        {
            try
            {
                m_lua.getStringArray("list", out);
                ADD_FAILURE() << c.table;
            }
            catch (const ELuaBadType& e)
            {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
            EXPECT_EQ(out, std::vector<std::string>{"previous"});
            try
            {
                // Run for both kinds of failure, a bad element or index and a value that is no
                // table, so the custom text has to cover each path.
                m_lua.getStringArray("list", out, "replacement");
                ADD_FAILURE() << c.table;
            }
            catch (const ELuaBadType& e)
            {
                EXPECT_STREQ(e.what(), "replacement");
            }
        }
        EXPECT_EQ(lua_gettop(L), top);
        // Removes cfg so that the next case starts from an empty stack.
        lua_settop(L, 0);
    }
}

TEST_F(LuaStateTest, RefCountedUserdataHoldOneReferenceEach)
{
    int deleted = 0;
    TestObject* object = new TestObject(&deleted);
    lua_State* L = m_lua.getState();
    m_lua.pushRefCounted(object);
    m_lua.pushRefCounted(object);
    // Two pushes give a count of exactly 2, so a new object starts without a reference for its
    // creator. The userdata own it entirely, and the test needs no delete.
    EXPECT_EQ(object->getRefCount(), 2);
    // Each push makes a new userdata even for the same object. What they share is the class
    // metatable, compared two lines below.
    EXPECT_FALSE(lua_rawequal(L, -1, -2));
    EXPECT_EQ(m_lua.toRefCounted(-1), object);
    EXPECT_EQ(m_lua.getMetatableIdentity(-1), m_lua.getMetatableIdentity(-2));
    lua_pop(L, 1);
    // Popping only makes the userdata unreachable; the reference is given back when the collector
    // runs the finaliser. The full collections make this happen at a known point, taking the count
    // from 2 to 1 and then deleting the object.
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(object->getRefCount(), 1);
    EXPECT_EQ(deleted, 0);
    lua_pop(L, 1);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(deleted, 1);

    // A null pointer becomes nil and nil reads back as null, so the conversion works in both
    // directions without a userdata.
    m_lua.pushRefCounted(nullptr);
    EXPECT_TRUE(lua_isnil(L, -1));
    EXPECT_EQ(m_lua.toRefCounted(-1), nullptr);
    lua_pop(L, 1);
}

TEST_F(LuaStateTest, ReleaseFunctionIgnoresValuesItDoesNotOwn)
{
    int deleted = 0;
    TestObject* object = new TestObject(&deleted);
    m_lua.pushRefCounted(object);
    // The global keeps the userdata reachable, so until it is set to nil only the explicit calls
    // can run the finaliser.
    lua_setglobal(m_lua.getState(), "held");
    // A script calling the finaliser by hand on other values, or twice, must
    // neither crash nor release the object twice.
    EXPECT_EQ(run("local gc = getmetatable(held).__gc\n"
                  "gc({}) gc(setmetatable({}, {})) gc(nil) gc(1)"),
              "");
    EXPECT_EQ(object->getRefCount(), 1);
    // The first call gives up the only reference and deletes the object, and the second must find
    // nothing left to release. The collection below then runs the finaliser a third time, and the
    // count of deletions has to stay at 1.
    EXPECT_EQ(run("getmetatable(held).__gc(held)\ngetmetatable(held).__gc(held)"), "");
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(run("held = nil collectgarbage()"), "");
    EXPECT_EQ(deleted, 1);
}

TEST_F(LuaStateTest, RefCountedArgumentsAreCheckedByClass)
{
    int deleted = 0;
    TestObject* object = new TestObject(&deleted);
    OtherObject* other = new OtherObject;
    lua_State* L = m_lua.getState();
    m_lua.pushRefCounted(object);
    lua_setglobal(L, "obj");
    m_lua.pushRefCounted(other);
    lua_setglobal(L, "other");

    TestObject* found = nullptr;
    g_probe = [&](CLuaState& state)
    {
        // The name is used in messages only; the check itself goes by the template class. The last
        // argument says whether nil is refused.
        found = state.checkRefCountedArg<TestObject>(1, "TestObject", true);
        return 0;
    };
    // The global obj was pushed through the common base, and the check still gets back the same
    // TestObject pointer.
    EXPECT_EQ(run("probe(obj)"), "");
    EXPECT_EQ(found, object);
    EXPECT_NE(
        run("function caller() probe(other) end caller()")
            .find("(in In C function 'probe' called from 'caller' at line 1 ) : Bad type for argument 1, "
                  "(anonymous namespace)::OtherObject type found instead, TestObject expected"),
        std::string::npos);
    EXPECT_NE(run("probe(nil)").find("expectedType is TestObject"), std::string::npos);

    g_probe = [&](CLuaState& state)
    {
        found = state.checkRefCountedArg<TestObject>(1, nullptr, false);
        return 0;
    };
    // Set to a real object first, so that the null seen afterwards must come from the call and is
    // no leftover.
    found = object;
    EXPECT_EQ(run("probe(nil)"), "");
    EXPECT_EQ(found, nullptr);
    EXPECT_NE(run("probe(other)").find("<not specified by implementor> expected"), std::string::npos);
    // With no name given and nil refused, there is no class to mention, so the message asks for
    // 'not NULL' instead.
    g_probe = [&](CLuaState& state)
    {
        state.checkRefCountedArg<TestObject>(1, nullptr, true);
        return 0;
    };
    EXPECT_NE(run("probe(nil)").find("expectedType is 'not NULL'"), std::string::npos);
    EXPECT_EQ(ELuaException::getLiveCount(), 0);
}

TEST_F(LuaStateTest, ClassMetatablesAreCreatedOnce)
{
    // The identity is the address of the metatable, as the lua_topointer comparison below
    // confirms. Creating the same name twice gives null, which tells a caller that the class
    // exists already; getClassMetatable then finds it.
    const void* identity = m_lua.createClassMetatable("Texture");
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(m_lua.createClassMetatable("Texture"), nullptr);
    EXPECT_EQ(m_lua.getClassMetatable("Texture"), identity);
    EXPECT_EQ(m_lua.getClassMetatable("Missing"), nullptr);
    // The class CRefCounter is registered without any action of this test, unlike Texture.
    EXPECT_NE(m_lua.getClassMetatable("CRefCounter"), nullptr);

    lua_State* L = m_lua.getState();
    ASSERT_TRUE(m_lua.getRegistryTable(identity));
    EXPECT_EQ(lua_topointer(L, -1), identity);
    lua_pop(L, 1);
    const int top = lua_gettop(L);
    // The address of a local variable is certain not to be a metatable. A failed lookup pushes
    // nothing, whereas a successful one leaves the table for the caller to pop.
    EXPECT_FALSE(m_lua.getRegistryTable(&top));
    EXPECT_EQ(lua_gettop(L), top);

    void* memory = m_lua.newUserData(identity, 24);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % 16, 0u); // luabind's instances need 16
    EXPECT_EQ(m_lua.getMetatableIdentity(-1), identity);
    // This userdata carries the Texture metatable, so its memory must not be read as a pointer to
    // a counted object.
    EXPECT_EQ(m_lua.toRefCounted(-1), nullptr);
    lua_pushinteger(L, 3);
    EXPECT_EQ(m_lua.getMetatableIdentity(-1), nullptr);
    lua_settop(L, top);
    // Leads from the raw state back to its wrapper, which matters to code that is handed only a
    // lua_State.
    EXPECT_EQ(CLuaState::fromState(L), &m_lua);
}

TEST_F(LuaStateTest, ChunksFailWithParseErrors)
{
    lua_State* L = m_lua.getState();
    const int top = lua_gettop(L);
    // The chunk is only compiled here, and a failure leaves one extra value that the caller must
    // remove, as the settop below does.
    EXPECT_THROW(m_lua.loadChunk("x = = 1", "broken"), ELuaParseError);
    EXPECT_EQ(lua_gettop(L), top + 1); // Lua's message is left on the stack
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("broken"), std::string::npos);
    lua_settop(L, top);

    try
    {
        // Errors at run time arrive as ELuaParseError too, so one handler covers both stages.
        // Unlike loadChunk, executeChunk puts the stack back itself.
        m_lua.executeChunk("error('runtime %s failure')", "chunk");
        FAIL();
    }
    catch (const ELuaParseError& e)
    {
        EXPECT_NE(std::string(e.what()).find("runtime %s failure"), std::string::npos);
    }
    EXPECT_EQ(lua_gettop(L), top);

    // Precompiled chunks can crash the interpreter: only text is accepted.
    ASSERT_EQ(run("bytecode = string.dump(function() return 1 end)"), "");
    lua_getglobal(L, "bytecode");
    // The copy is made from a C string and so ends at the first zero byte. That is enough here,
    // because Lua recognises a precompiled chunk by its first byte.
    const std::string bytecode = lua_tostring(L, -1);
    lua_pop(L, 1);
    EXPECT_THROW(m_lua.loadChunk(bytecode, "binary"), ELuaParseError);
    lua_settop(L, top);

    EXPECT_EQ(m_lua.executeChunk("answer = 6 * 7", "ok"), 0);
    lua_getglobal(L, "answer");
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_settop(L, top);
}

TEST_F(LuaStateTest, OnlyTheSafeLibrariesAreOpen)
{
    // The second assert is there so that a change which removes too much is caught as well as one
    // that opens too much.
    EXPECT_EQ(run("assert(io == nil and os == nil and package == nil and debug == nil and require == nil)\n"
                  "assert(math.floor and string.format and coroutine.create and next and pcall)"),
              "");
}

// load and loadstring (the base library's other name for it) compile text
// only, whatever mode is asked for and however the chunk is given (a string or
// a reader function); loadfile and dofile are gone.
TEST_F(LuaStateTest, ScriptsCanLoadTextButNeitherBytecodeNorFiles)
{
    EXPECT_EQ(run("assert(loadfile == nil and dofile == nil)"), "");
    // Inside the script the local name load stands for the loader under test. Asking for mode 'bt'
    // must still load text, and the fourth argument must still set the environment, so x gives 7.
    // The longer script after this loop makes 2 loaders x 2 chunk forms x 16 call forms (4, plus 6
    // modes with and without an environment), which is its total of 64.
    for (const char* loader : {"load", "loadstring"})
    {
        SCOPED_TRACE(loader);
        EXPECT_EQ(run(std::string("local load = ") + loader +
                      "\n"
                      "if load == nil then return end\n"
                      "assert(load('return 1')() == 1)\n"
                      "assert(load('return ...', 'chunk', 'bt')(5) == 5)\n"
                      "local env = { x = 7 }\n"
                      "assert(load('return x', 'chunk', 'bt', env)() == 7)\n"
                      "local f, message = load('syntax error here')\n"
                      "assert(f == nil and message:find('syntax error'))"),
                  "");
    }
    // Every loader name, every mode argument (none, nil, each mode letter
    // combination, an unknown one), with and without an environment, the
    // chunk as a string and from a reader: nil and Lua's message each time.
    EXPECT_EQ(run("local dumped = string.dump(function() return 'bytecode ran' end)\n"
                  "local function reader()\n"
                  "  local s = dumped\n"
                  "  return function() local piece = s; s = nil; return piece end\n"
                  "end\n"
                  "assert(loadstring ~= nil, 'the base library has loadstring')\n"
                  "local tried = 0\n"
                  "for _, name in ipairs({ 'load', 'loadstring' }) do\n"
                  "  local loader = _G[name]\n"
                  "  for _, chunk in ipairs({ function() return dumped end, reader }) do\n"
                  "    local forms = {\n"
                  "      function() return loader(chunk()) end,\n"
                  "      function() return loader(chunk(), 'dumped') end,\n"
                  "      function() return loader(chunk(), 'dumped', nil) end,\n"
                  "      function() return loader(chunk(), 'dumped', nil, {}) end,\n"
                  "    }\n"
                  "    for _, mode in ipairs({ 'b', 't', 'bt', 'tb', 'x', '' }) do\n"
                  "      forms[#forms + 1] = function() return loader(chunk(), 'dumped', mode) end\n"
                  "      forms[#forms + 1] = function() return loader(chunk(), 'dumped', mode, {}) end\n"
                  "    end\n"
                  "    for i, form in ipairs(forms) do\n"
                  "      local f, message = form()\n"
                  "      local where = name .. ' form ' .. i\n"
                  "      assert(f == nil, 'bytecode was loaded by ' .. where)\n"
                  "      assert(type(message) == 'string' and\n"
                  "             message:find('attempt to load a binary chunk'), where)\n"
                  "      tried = tried + 1\n"
                  "    end\n"
                  "  end\n"
                  "end\n"
                  "assert(tried == 64)"),
              "");
}

// No function the opened libraries give a script (the base library and the
// library tables) turns dumped bytecode into a function that runs it, under
// any name: each is called with the chunk as a string and as a reader, alone
// and with a binary mode, and every function it returns is run.
TEST(LuaStateLibraries, NoReachableFunctionRunsBytecode)
{
    // A state of its own instead of the fixture's, so the globals hold what the libraries bring
    // and not the probe function too.
    CLuaState lua;
    lua.openLibraries();
    // The functions are collected from _G and one level of tables before any is called, because a
    // call might change the tables being walked. A reader delivers its chunk once and then nil, so
    // each attempt needs a fresh one. Errors are ignored through pcall: only a returned function
    // that yields the marker text counts as a failure.
    EXPECT_EQ(runLuaChunk(lua,
                          "local dumped = string.dump(function() return 'bytecode ran' end)\n"
                          "local function reader()\n"
                          "  local s = dumped\n"
                          "  return function() local piece = s; s = nil; return piece end\n"
                          "end\n"
                          "local function check(where, ok, ...)\n"
                          "  for i = 1, select('#', ...) do\n"
                          "    local value = select(i, ...)\n"
                          "    if type(value) == 'function' then\n"
                          "      local _, result = pcall(value)\n"
                          "      assert(result ~= 'bytecode ran', 'bytecode ran through ' .. where)\n"
                          "    end\n"
                          "  end\n"
                          "end\n"
                          "local functions = {}\n"
                          "for name, value in pairs(_G) do\n"
                          "  if type(value) == 'function' then\n"
                          "    functions[name] = value\n"
                          "  elseif type(value) == 'table' and value ~= _G then\n"
                          "    for key, f in pairs(value) do\n"
                          "      if type(f) == 'function' then functions[name .. '.' .. key] = f end\n"
                          "    end\n"
                          "  end\n"
                          "end\n"
                          "functions.print = nil -- it would write the chunk out\n"
                          "assert(functions.load and functions.loadstring and functions['string.dump'])\n"
                          "for name, f in pairs(functions) do\n"
                          "  check(name, pcall(f, dumped))\n"
                          "  check(name, pcall(f, dumped, 'dumped', 'b'))\n"
                          "  check(name, pcall(f, reader()))\n"
                          "  check(name, pcall(f, reader(), 'dumped', 'b'))\n"
                          "end"),
              "");
}

TEST(LuaStateLibraries, OpeningKeepsEntriesRegisteredBefore)
{
    CLuaState lua;
    // Creates the math table before the library does, with one name the library lacks and one it
    // has.
    lua.executeChunk("math = { fromHex = function() return 255 end, floor = 'mine' }", "pre");
    // Opening must merge into the existing table. The entry fromHex survives, while 'mine' gives
    // way to the real floor, which turns 2.5 into 2.
    lua.openLibraries();
    lua.executeChunk("assert(math.fromHex() == 255)\n"
                     "assert(type(math.floor) == 'function')\n"
                     "assert(math.floor(2.5) == 2)",
                     "post");
}

TEST(LuaStackGuard, RestoresOnlyWhileALuaExceptionIsAlive)
{
    CLuaState lua;
    lua_State* L = lua.getState();
    {
        CLuaStackGuard guard(lua);
        // No exception is in flight when this guard ends, so the pushed value stays. That lets a
        // function leave its results on the stack while a guard is active.
        lua_pushinteger(L, 1);
    }
    EXPECT_EQ(lua_gettop(L), 1);
    try
    {
        // This guard starts at height 1. The pushes raise it to 3, and as the exception is alive
        // during unwinding, the destructor goes back to 1 and keeps the value from the first
        // block.
        CLuaStackGuard guard(lua);
        lua_pushinteger(L, 2);
        lua_pushinteger(L, 3);
        throw ELuaException("leave");
    }
    catch (const ELuaException&)
    {
    }
    EXPECT_EQ(lua_gettop(L), 1);
    {
        CLuaStackGuard guard(lua);
        lua_pushinteger(L, 2);
        // An explicit restore works without an exception, taking the height from 2 to 1.
        guard.restore();
        EXPECT_EQ(lua_gettop(L), 1);
    }
}

TEST(LuaStackGuard, DoesNothingOnceTheStateIsGone)
{
    auto lua = std::make_unique<CLuaState>();
    try
    {
        CLuaStackGuard guard(*lua);
        // The state goes away while the guard still refers to it, and the throw then creates the
        // one condition under which the guard would restore the stack. Without the throw the
        // destructor would have nothing to do and the test would show nothing.
        lua.reset();
        throw ELuaException("state gone");
    }
    catch (const ELuaException&)
    {
    }
    // Getting here without a crash is the result being tested.
    SUCCEED();
}

namespace
{
// The text of the ELuaParseError that running the chunk throws; "" when it runs.
std::string executeError(CLuaState& lua, const std::string& chunk, const std::string& name)
{
    try
    {
        lua.executeChunk(chunk, name);
    }
    catch (const ELuaParseError& e)
    {
        return e.what();
    }
    return "";
}
} // namespace

TEST(LuaStateMemory, ScriptsThatTakeMemoryStopAtTheCapAndTheStateGoesOn)
{
    // 8 MiB, or 8388608 bytes: small enough to be reached quickly, with room for the libraries and
    // the script that runs afterwards.
    constexpr size_t Cap = size_t(8) << 20;
    // Each script reaches the cap by another route: strings that double, many small tables, one
    // request far above the cap, memory taken inside a coroutine, and a literal as long as the
    // cap, which already has to fail while it is compiled.
    const struct
    {
        const char* name;
        std::string chunk;
    } bombs[] = {
        {"doubling strings",
         "local s = 'x' local keep = {} while true do s = s .. s keep[#keep + 1] = s end"},
        {"growing table", "local t = {} local i = 0 while true do i = i + 1 t[i] = {i} end"},
        {"one huge string", "local s = string.rep('x', 1024 * 1024 * 1024)"},
        {"in a coroutine", "coroutine.wrap(function() local s = 'x' while true do s = s .. s end end)()"},
        {"compiling", "return '" + std::string(Cap, 'y') + "'"},
    };
    for (const auto& bomb : bombs)
    {
        SCOPED_TRACE(bomb.name);
        // A new state for each script, so the peak checked below belongs to that script alone.
        CLuaState lua;
        lua.setMemoryLimit(Cap);
        lua.openLibraries();
        const std::string error = executeError(lua, bomb.chunk, "bomb.lua");
        EXPECT_NE(std::string::npos, error.find("not enough memory")) << error;
        EXPECT_LE(lua.getMemoryPeak(), Cap);
        // Its garbage goes, and the state runs the next script.
        lua_gc(lua.getState(), LUA_GCCOLLECT, 0);
        // Less than 1 MiB after a full collection shows that the failed script's data was garbage
        // and that the accounting goes down as well as up.
        EXPECT_LT(lua.getMemoryUsed(), size_t(1) << 20);
        EXPECT_EQ("", executeError(lua, "answer = #string.rep('z', 100000)", "after.lua"));
    }
    EXPECT_EQ(0, ELuaException::getLiveCount());
}

TEST(LuaStateMemory, TheHostStillAllocatesWhenAScriptKeptMemoryUpToTheCap)
{
    constexpr size_t Cap = size_t(4) << 20;
    CLuaState lua;
    lua.setMemoryLimit(Cap);
    lua.openLibraries();
    // The table is a global, so the collector cannot free it. Appending #kept makes each string
    // different, which rules out equal strings sharing their memory.
    const std::string error = executeError(
        lua, "kept = {} while true do kept[#kept + 1] = string.rep('k', 1000) .. #kept end", "hoard");
    EXPECT_NE(std::string::npos, error.find("not enough memory")) << error;
    lua_gc(lua.getState(), LUA_GCCOLLECT, 0);
    // With a cap of 4 MiB this demands more than 3.5 MiB still in use, so the allocations that
    // follow really start from a nearly full state.
    EXPECT_GT(lua.getMemoryUsed(), Cap - Cap / 8); // the script's table is still held
    // Unprotected pushes of the host (a failure here would abort the process).
    lua_State* L = lua.getState();
    const std::string text(200 * 1024, 'h');
    lua_pushlstring(L, text.data(), text.size());
    lua_newtable(L);
    lua_pop(L, 2);
    // A native function works in the host's margin too.
    lua.registerFunction("makeText",
                         [](CLuaState& state) -> int
                         {
                             // The temporary string lives to the end of the full expression and
                             // lua_pushlstring copies its bytes, so nothing dangles once the
                             // function returns.
                             lua_pushlstring(state.getState(), std::string(300 * 1024, 'n').data(),
                                             300 * 1024);
                             return 1;
                         });
    // The 300 KiB are allocated by native code, although a script makes the call. The 400 KiB that
    // the next script asks of string.rep are refused, so what counts is who allocates.
    EXPECT_EQ("", runLuaChunk(lua, "local t = makeText() assert(#t == 300 * 1024)"));
    // A script still gets the error, the host its margin, and the state closes.
    EXPECT_NE(std::string::npos,
              executeError(lua, "more = string.rep('m', 400 * 1024)", "more").find("memory"));
    lua.close();
}

TEST(LuaStateMemory, TheSettingGivesTheCapOfNewStates)
{
    // The limit is shared by the whole process, so it is saved here and put back at the end, along
    // with the environment variable, to keep later tests unaffected.
    const size_t before = getLuaMemoryLimit();
    EXPECT_EQ(DefaultLuaMemoryLimit, before);
    // The value counts MiB from 1 to 65536, and both ends are tried with their outer neighbours: 1
    // gives 1048576 bytes. An empty value means the default. Signs, units, spaces, exponents and
    // numbers too large to hold are refused, and for those the limit column is not read.
    const struct
    {
        const char* value;
        bool accepted;
        size_t limit;
    } cases[] = {
        {"", true, DefaultLuaMemoryLimit},
        {"64", true, size_t(64) << 20},
        {"1", true, size_t(1) << 20},
        {"65536", true, size_t(65536) << 20},
        {"0", false, 0},
        {"65537", false, 0},
        {"-5", false, 0},
        {"12MB", false, 0},
        {" 12", false, 0},
        {"1e3", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        // Starting from the default in each round makes it visible that a refused value changes
        // nothing, as an earlier accepted one would otherwise still be in force.
        setLuaMemoryLimit(DefaultLuaMemoryLimit);
        // The final 1 allows overwriting, without which the second and later rounds would still
        // read the first value.
        setenv(LuaMemoryLimitSetting, c.value, 1);
        std::string error;
        EXPECT_EQ(c.accepted, readLuaMemoryLimitSetting(error));
        if (c.accepted)
        {
            EXPECT_EQ(c.limit, getLuaMemoryLimit());
            // A temporary state is built just to show that new states take their cap from the
            // setting.
            EXPECT_EQ(c.limit, CLuaState().getMemoryLimit());
        }
        else
        {
            EXPECT_NE(std::string::npos, error.find("LF_LUA_MEMORY_MB: bad value \"" + std::string(c.value)))
                << error;
            EXPECT_EQ(DefaultLuaMemoryLimit, getLuaMemoryLimit());
        }
    }
    unsetenv(LuaMemoryLimitSetting);
    setLuaMemoryLimit(before);
}

namespace
{
// Written by the stopper thread while the thread running the script reads it, hence atomic.
std::atomic<bool> g_stopAsked{false};

bool stopAsked()
{
    return g_stopAsked.load();
}
} // namespace

TEST(LuaStateStop, AStopEndsAScriptThatRunsOnWithAnErrorNamingIt)
{
    // Scripts that could escape a single error: one catches it and starts over, one loops in a
    // coroutine with its own Lua stack, and one nests pcall so that each level has a loop waiting.
    // The stop therefore has to strike again after being caught.
    const struct
    {
        const char* name;
        const char* chunk;
    } loops[] = {
        {"plain loop", "while true do end"},
        {"loop that catches the error", "while true do pcall(function() while true do end end) end"},
        {"loop in a coroutine", "coroutine.wrap(function() while true do end end)()"},
        {"recursion through pcall", "local function f() pcall(f) while true do end end f()"},
    };
    // Installed before any state is created and shared by all of them, so it is taken out again at
    // the end of the test.
    setLuaStopCheck(&stopAsked);
    for (const auto& loop : loops)
    {
        SCOPED_TRACE(loop.name);
        // Cleared in each round, since a stop left over from the previous one could end the
        // preparation of the new state.
        g_stopAsked = false;
        CLuaState lua;
        lua.openLibraries();
        // Only stores the endless __index function; it first runs when a missing field of cfg is
        // read, after the loop has been stopped.
        ASSERT_EQ("",
                  runLuaChunk(lua, "cfg = setmetatable({}, {__index = function() while true do end end})"));
        std::thread stopper(
            []
            {
                // The delay gives the script time to be well inside its loop, so that a running
                // script is stopped and not one about to start.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                g_stopAsked = true;
            });
        const auto start = std::chrono::steady_clock::now();
        const std::string error = executeError(lua, loop.chunk, "endless.lua");
        // Joined before any check, because destroying a thread that is still joinable ends the
        // whole program.
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_NE(std::string::npos,
                  error.find("[string \"endless.lua\"]:1: script stopped by a stop signal"))
            << error;
        // Host reads that run script code (metamethods) end too.
        lua_getglobal(lua.getState(), "cfg");
        // The flag is still set, so the loop inside the metamethod is ended as well. The read has
        // to throw; returning the default 1.0 would hide the stop.
        EXPECT_THROW(lua.getNumber("width", 1.0), ELuaException);
        lua_pop(lua.getState(), 1);
    }
    // Without a stop the same state runs scripts to their end.
    g_stopAsked = false;
    CLuaState lua;
    lua.openLibraries();
    // The check is still installed but answers false, so a loop of 200000 steps has to run to its
    // end without an error.
    EXPECT_EQ("", executeError(lua, "local n = 0 for i = 1, 200000 do n = n + i end", "long.lua"));
    setLuaStopCheck(nullptr);
}

TEST_F(LuaStateTest, ErrorObjectsThatAreNoStringsStillGiveAText)
{
    // A string from __tostring is used as it is. Otherwise the type of the error object is named,
    // followed by what went wrong in __tostring. If that second error is no string either, the
    // text ends with "no message" and is not converted again, so the chain cannot go on forever.
    const struct
    {
        const char* chunk;
        const char* text;
    } cases[] = {
        {"error({})", "(error object is a table value)"},
        {"error(nil)", "(error object is a nil value)"},
        {"error(true)", "(error object is a boolean value)"},
        {"error(setmetatable({}, {__tostring = function() return 'my own text' end}))", "my own text"},
        {"error(setmetatable({}, {__tostring = function() error('broken tostring') end}))",
         "(error object is a table value; its __tostring failed: [string \"objects\"]:1: broken tostring)"},
        {"error(setmetatable({}, {__tostring = function() return {} end}))",
         "(error object is a table value; its __tostring gave no string)"},
        {"error(setmetatable({}, {__tostring = function() error({}) end}))",
         "(error object is a table value; its __tostring failed: no message)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.chunk);
        // The chunk name given here appears in the position inside one of the expected texts, so
        // the two have to be changed together.
        EXPECT_EQ(c.text, executeError(m_lua, c.chunk, "objects"));
    }
}
