// Value-type bindings and utility functions as scripts see them, colour
// arguments of native functions.
#include "util/lua_bindings.h"

#include "log_capture.h"
#include "lua_chunk_runner.h"
#include "util/bitmap.h"
#include "util/file_stream.h"
#include "util/lua_object.h"
#include "util/lua_state.h"
#include "util/rgba.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>

using namespace Util;

namespace
{
// The start-up order of the viewer: bindings first, then the libraries.
class LuaBindingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerLuaMath(m_lua);
        registerLuaFileSystem(m_lua);
        registerLuaLog(m_lua);
        m_lua.openLibraries();
    }

    // Returns an empty string when the chunk ran without an error, otherwise the error text.
    std::string run(const std::string& script) { return runLuaChunk(m_lua, script); }

    CLuaState m_lua;
};

// takeColour is called from Lua and hands what it saw to the test through these two globals.
CRGBA g_colour;
bool g_isColour = false;

int takeColour(CLuaState& state)
{
    // Must come before getRGBA, which raises a Lua error for anything that is not a CRGBA.
    g_isColour = state.isRGBA(1);
    g_colour = state.getRGBA(1);
    return 0;
}
} // namespace

TEST_F(LuaBindingsTest, ScriptExercisesEveryBinding)
{
    initImageLibrary();
    CBitmap picture;
    picture.create(4, 4, CBitmap::PixelRGBA);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
        {
            // The colour encodes the position, so swapped axes or channels would show: pixel (3,
            // 2) is (30, 20, 7, 255).
            const CRGBA colour(static_cast<int>(10 * x), static_cast<int>(10 * y), 7, 255);
            // Rows are 4 pixels of 4 bytes, so pixel (3, 2) starts at byte (2 * 4 + 3) * 4 = 44.
            std::memcpy(picture.getLevelData(0) + (y * 4 + x) * 4, &colour, 4);
        }
    char path[] = "/tmp/lua_bitmapXXXXXX.bmp";
    // The 4 is the length of the suffix ".bmp", which mkstemps keeps while it replaces the X's
    // before it. The descriptor is closed at once because only the unique name is needed.
    const int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    close(fd);
    picture.saveBMP(path);
    lua_pushstring(m_lua.getState(), path);
    lua_setglobal(m_lua.getState(), "testBitmapPath");

    std::string script;
    loadFileToString("lua/bindings.lua", script);
    LogCapture log;
    EXPECT_NO_THROW(m_lua.executeChunk(script, "bindings.lua"));
    std::remove(path);
    // The script has to log this text, and its percent signs must arrive as written.
    EXPECT_NE(log.text().find("100% %s %d done\n"), std::string::npos);
    // No exception object may stay alive once the errors have been handled.
    EXPECT_EQ(ELuaException::getLiveCount(), 0);
}

TEST_F(LuaBindingsTest, ColoursArriveAsValuesWithTheirStorageOrder)
{
    m_lua.registerFunction("takeColour", &takeColour);
    ASSERT_EQ(run("takeColour(CRGBA(1, 2, 3, 4))"), "");
    EXPECT_TRUE(g_isColour);
    uint8_t bytes[4];
    std::memcpy(bytes, &g_colour, 4);
    // CRGBA(1, 2, 3, 4) lies in memory as 3, 2, 1, 4: blue, green, red, alpha.
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[1], 2);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 4);

    for (const char* notAColour : {"takeColour(CVector(1, 2, 3))", "takeColour(5)", "takeColour({})"})
        EXPECT_NE(run(notAColour).find("expectedType is CRGBA"), std::string::npos) << notAColour;
    EXPECT_NE(run("takeColour()").find("<bad arg index '1', '0' argument were supplied>"), std::string::npos);
    EXPECT_EQ(ELuaException::getLiveCount(), 0);
}

TEST_F(LuaBindingsTest, MismatchedCallsAndMisuseAreLuaErrors)
{
    const char* const scripts[] = {
        "CVector('a')",                          // no matching constructor
        "CVector(1, 2, 3):blend(5)",             // no matching method signature
        "math.fromHex()",                        // wrong argument count
        "math.fromHex({})",                      // wrong argument type
        "log()",                                 // wrong argument count
        "getDirectory(true)",                    // wrong argument type
        "CRGBA(1, 2, 3, 4) + CRGBA(1, 2, 3, 4)", // no such operator
        // No such operator on the right operand's class, the left one not an
        // instance (found by fuzzing: luabind asserted and the process ended).
        "x = 1 * CRGBA()",
        "x = 'a' .. CVector()",
        "x = 1 ^ CVector()",
        "x = nil / CMatrix4()",
        "x = CRGBA + CRGBA()",
    };
    // Only the presence of an error is checked, not its wording.
    for (const char* script : scripts)
        EXPECT_NE(run(script), "") << script;
    EXPECT_EQ(run("x = 2 * CVector(1, 2, 3) assert(x.y == 4)"), "") << "a defined operator still works";
    EXPECT_EQ(run("collectgarbage()"), "");
    EXPECT_EQ(ELuaException::getLiveCount(), 0);
}

TEST_F(LuaBindingsTest, LogWritesTextUnchanged)
{
    LogCapture log;
    ASSERT_EQ(run("log('50% %s%n%x') log(12)"), "");
    // The number 12 is accepted and written as text, and each call ends its own line.
    EXPECT_EQ(log.text(), "50% %s%n%x\n12\n");
}

TEST(LuaBindingsOrder, FromHexSurvivesOpeningTheMathLibrary)
{
    CLuaState lua;
    registerLuaMath(lua);
    registerLuaMath(lua); // registering twice is harmless
    lua.openLibraries();
    // Opening the libraries must add to the math table made by the registration, not replace it:
    // fromHex and the library's own floor both have to work afterwards.
    EXPECT_NO_THROW(lua.executeChunk("assert(math.fromHex('ff') == 255 and math.floor(1.5) == 1)", "order"));
}

TEST_F(LuaBindingsTest, RefCounterFinaliserIgnoresBoundValues)
{
    int deleted = 0;
    struct Counted : CRefCounter
    {
        explicit Counted(int* d) : deleted(d) {}
        // Makes the deletion visible to the test, and a second one would be counted too.
        ~Counted() override { ++*deleted; }
        int* deleted;
    };
    m_lua.pushRefCounted(new Counted(&deleted));
    lua_setglobal(m_lua.getState(), "held");
    // Calls the finaliser of the counted object directly on values of other types. It must leave
    // them alone: v is still readable afterwards, and the held object is not deleted.
    EXPECT_EQ(run("local gc = getmetatable(held).__gc\n"
                  "gc(CVector(1, 2, 3)) gc(CRGBA(1, 2, 3, 4))\n"
                  "local v = CVector(4, 5, 6) gc(v) assert(v.x == 4)"),
              "");
    EXPECT_EQ(deleted, 0);
    // Clearing the global drops Lua's last reference, and a full collection runs the finaliser at
    // once. This has to happen inside the test, because m_lua outlives the local counter that the
    // destructor writes to.
    EXPECT_EQ(run("held = nil collectgarbage()"), "");
    EXPECT_EQ(deleted, 1);
}
