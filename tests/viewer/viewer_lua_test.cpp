// The viewer's Lua functions, called from scripts as the configuration and the
// materials call them.
#include "viewer_fixture.h"

#include "recording_driver.h"

#include "util/bitmap.h"
#include "util/lua_exception.h"

#include <win32_standin.h>

#include <fstream>
#include <iterator>
#include <utility>

namespace
{
// Runs a chunk in the viewer's state; the error text, or empty on success.
std::string runChunk(CSceneViewer& viewer, const std::string& chunk)
{
    // A Lua error becomes text so that tests can compare it. Only Util::ELuaException is caught,
    // so an exception of another type leaves the helper and fails the test.
    try
    {
        viewer.lua->executeChunk(chunk, "test");
    }
    catch (const Util::ELuaException& e)
    {
        return e.what();
    }
    return std::string();
}

// Reads a global through lua_tostring, so a number comes back as its text: count = 1 gives "1".
// Nil and booleans have no such text and give "", which is why the scripts wrap booleans in
// tostring().
std::string globalString(CSceneViewer& viewer, const char* name)
{
    lua_State* l = viewer.lua->getState();
    lua_getglobal(l, name);
    const char* text = lua_tostring(l, -1);
    // The copy must come before the pop: the characters belong to the Lua string, which may be
    // collected once it has left the stack.
    const std::string value = text ? text : "";
    lua_pop(l, 1);
    return value;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(ViewerDirFixture, RequireRunsAFileOncePerNameWhateverTheCase)
{
    // The global counts the runs of the file: it ends at 1 if the second require is skipped and
    // would be 2 if the other spelling counted as a new package.
    dir.write("A.lua", "loads = (loads or 0) + 1");
    CSceneViewer& v = makeViewer();
    // The scripts name their files relative to the working directory. TearDown puts the earlier
    // one back.
    Util::setCurrentDirectory(dir.path());
    LogCapture log;
    EXPECT_EQ("", runChunk(v, "require('A.lua') require('a.lua') count = loads"));
    EXPECT_EQ("1", globalString(v, "count"));
    EXPECT_EQ(1u, occurrences(log.text(), "Loading lua package : a.lua"));
    EXPECT_EQ(1u, v.loadedPackages.count("a.lua"));

    // A missing package is the file stream's error, as a Lua error.
    const std::string error = runChunk(v, "require('missing.lua')");
    EXPECT_NE(std::string::npos, error.find("unable to open file for reading:missing.lua")) << error;
    // A package that failed to load must not be entered as loaded.
    EXPECT_EQ(0u, v.loadedPackages.count("missing.lua"));
}

TEST_F(ViewerDirFixture, DofileRunsEveryTimeUnderItsName)
{
    // The same counter as for require, but here it must reach 2, since dofile keeps no record of
    // what has run.
    dir.write("step.lua", "steps = (steps or 0) + 1");
    dir.write("bad.lua", "error('from bad')");
    CSceneViewer& v = makeViewer();
    Util::setCurrentDirectory(dir.path());
    EXPECT_EQ("", runChunk(v, "dofile('step.lua') dofile('step.lua') count = steps"));
    EXPECT_EQ("2", globalString(v, "count"));
    const std::string error = runChunk(v, "dofile('bad.lua')");
    EXPECT_NE(std::string::npos, error.find("bad.lua\"]:1: from bad")) << error;
    // Exactly one argument is accepted. Only the presence of an error is checked, not its wording.
    EXPECT_NE("", runChunk(v, "dofile()"));
    EXPECT_NE("", runChunk(v, "dofile(1, 2)"));
}

TEST_F(ViewerDirFixture, StartPerfGraphChecksItsArguments)
{
    struct Case
    {
        const char* call;
        const char* error; // null: accepted
    };
    // The sizes are tried on both sides of their limits: 10000 passes, while 0 and 10001 fail. 0/0
    // is NaN, for which each ordered comparison is false, so a test for "too small or too large"
    // alone would let it in. 'C:g.bmp' has no slash yet names a drive. The \\0 row puts a zero
    // byte into the name, where C file functions would stop reading and see only g.bmp. '..bmp'
    // passes because it is an ordinary name that merely begins with two dots.
    const Case cases[] = {
        {"startPerfGraph('g.BMP', 640, 480, 0.1, 50)", nullptr},
        {"startPerfGraph('g.bmp', 10000, 10000, 1, 1)", nullptr},
        {"startPerfGraph('g.bmp', 0, 480, 0.1, 50)", "Invalid width"},
        {"startPerfGraph('g.bmp', 10001, 480, 0.1, 50)", "Invalid width"},
        {"startPerfGraph('g.bmp', 640, 0, 0.1, 50)", "Invalid height"},
        {"startPerfGraph('g.bmp', 640, 10001, 0.1, 50)", "Invalid height"},
        {"startPerfGraph('g.bmp', 640, 480, 0, 50)", "Invalid delta time"},
        {"startPerfGraph('g.bmp', 640, 480, 0.1, -1)", "Invalid max value"},
        {"startPerfGraph('g.bmp', 0/0, 480, 0.1, 50)", "Invalid width"},
        {"startPerfGraph('g.tga', 640, 480, 0.1, 50)", "Perf bitmap can only be saved in bmp format!"},
        {"startPerfGraph('graph', 640, 480, 0.1, 50)", "Perf bitmap can only be saved in bmp format!"},
        {"startPerfGraph('g.bmp', 640, 480, 0.1)", "argument"},
        // Only a plain file name in the working folder.
        {"startPerfGraph('../tiles.bmp', 64, 48, 0.1, 50)", "plain file name in the working folder"},
        {"startPerfGraph('out/g.bmp', 64, 48, 0.1, 50)", "plain file name in the working folder"},
        {"startPerfGraph('/tmp/g.bmp', 64, 48, 0.1, 50)", "plain file name in the working folder"},
        {"startPerfGraph('..\\\\g.bmp', 64, 48, 0.1, 50)", "plain file name in the working folder"},
        {"startPerfGraph('data\\\\g.bmp', 64, 48, 0.1, 50)", "'data\\g.bmp'"},
        {"startPerfGraph('C:g.bmp', 64, 48, 0.1, 50)", "plain file name in the working folder"},
        {"startPerfGraph('g.bmp\\0.txt', 64, 48, 0.1, 50)", "plain file name in the working folder"},
        {"startPerfGraph('..bmp', 64, 48, 0.1, 50)", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        // makeViewer constructs the new viewer before it destroys the old one; this reset lets the
        // old one go first. A fresh viewer is needed because an accepted row stores its width, and
        // refused rows are checked for a width of 0.
        viewer.reset();
        CSceneViewer& v = makeViewer();
        const std::string error = runChunk(v, c.call);
        if (!c.error)
        {
            EXPECT_EQ("", error);
            continue;
        }
        EXPECT_NE(std::string::npos, error.find(c.error)) << error;
        EXPECT_EQ(0, v.perfGraphWidth);
    }

    // The fraction of 640.7 is dropped, and the name keeps its capitals although the check of its
    // ending ignores case.
    CSceneViewer& v = makeViewer();
    ASSERT_EQ("", runChunk(v, "startPerfGraph('g.BMP', 640.7, 480, 0.1, 50)"));
    EXPECT_EQ("g.BMP", v.perfGraphFile);
    EXPECT_EQ(640, v.perfGraphWidth);
    EXPECT_EQ(480, v.perfGraphHeight);
    EXPECT_FLOAT_EQ(0.1f, v.perfGraphDt);
    EXPECT_FLOAT_EQ(50.f, v.perfGraphMax);
}

TEST_F(ViewerDirFixture, PerfGraphNeverWritesOverAFileItDidNotCreate)
{
    // The content image and a graph of an earlier run stay as they are; the
    // graph goes to the first free numbered name.
    dir.write("tiles.bmp", "content");
    dir.write("tiles-2.bmp", "earlier graph");
    Util::setCurrentDirectory(dir.path());
    // The order of the runs matters, as each leaves its file for the next. The first finds
    // tiles.bmp and tiles-2.bmp taken and writes tiles-3.bmp. The second differs only in case, so
    // all three names are taken for it and it goes on to number 4. graph.bmp is free once and then
    // taken by the run before.
    const struct
    {
        const char* name;
        const char* written;
    } runs[] = {
        {"tiles.bmp", "tiles-3.bmp"},
        {"TILES.bmp", "TILES-4.bmp"}, // the readers take TILES.bmp for tiles.bmp
        {"graph.bmp", "graph.bmp"},
        {"graph.bmp", "graph-2.bmp"},
    };
    for (const auto& run : runs)
    {
        SCOPED_TRACE(run.name);
        // A new viewer for each run holds nothing from the last one, so only the files in the
        // directory can tell that a name is taken.
        CSceneViewer& v = makeViewer();
        ASSERT_EQ("", runChunk(v, std::string("startPerfGraph('") + run.name + "', 16, 8, 0.1, 50)"));
        v.perfGraph.addSample(25.f, 1.f);
        LogCapture log;
        v.savePerfGraph();
        EXPECT_NE(std::string::npos, log.text().find(std::string("Perf graph saved : ") + run.written))
            << log.text();
        // Reading the file back shows that the name in the log is the one that was written: 16 is
        // the width passed to startPerfGraph.
        Util::CBitmap graph;
        graph.load(dir.path() + "/" + run.written);
        EXPECT_EQ(16u, graph.getWidth(0));
    }
    for (const auto& [name, text] :
         {std::pair<const char*, const char*>{"tiles.bmp", "content"}, {"tiles-2.bmp", "earlier graph"}})
    {
        std::ifstream file(dir.path() + "/" + name);
        EXPECT_EQ(text, std::string(std::istreambuf_iterator<char>(file), {})) << name;
    }
}

TEST_F(ViewerDirFixture, MessageBoxNeedsThreeArguments)
{
    CSceneViewer& v = makeViewer();
    LogCapture log;
    // This box is a marker: if the call with two arguments showed a box of its own, the last text
    // would no longer be the marker's.
    MessageBoxA(nullptr, "before", "marker", MB_OK);
    // A wrong argument count is logged and not raised, so the chunk itself succeeds.
    EXPECT_EQ("", runChunk(v, "messageBox('text', 'caption')"));
    EXPECT_NE(std::string::npos, log.text().find("luaMessageBox requires 3 parameters"));
    EXPECT_EQ("marker: before", Win32StandIn::lastMessageBoxText());
    EXPECT_EQ("", runChunk(v, "messageBox('text', 'caption', 0)"));
    EXPECT_EQ("caption: text", Win32StandIn::lastMessageBoxText());
}

TEST_F(ViewerDirFixture, QueriesOfTheViewer)
{
    CSceneViewer& v = makeViewer();
    EXPECT_EQ("", runChunk(v, "dev = tostring(isDevMode()) model = getPixelShaderModel()"));
    EXPECT_EQ("false", globalString(v, "dev"));
    EXPECT_EQ("ps_1_4", globalString(v, "model"));
    // The name follows this level at the time of the call: the new viewer answered ps_1_4, and
    // level 1 answers ps_2_0.
    v.renderContext.pixelShaderLevel = 1;
    EXPECT_EQ("", runChunk(v, "model = getPixelShaderModel()"));
    EXPECT_EQ("ps_2_0", globalString(v, "model"));

    // Before the device exists there is no driver type to tell.
    EXPECT_NE("", runChunk(v, "getDriverType()"));
    Driver3DTest::CRecordingDriver fake;
    v.renderContext.driver = &fake;
    // 7 has no name of its own and gets the fallback text, which is compared letter for letter.
    const std::pair<int, const char*> types[] = {{0, "Direct3D"}, {1, "OpenGL"}, {7, "UnknwowDriverType"}};
    for (const auto& type : types)
    {
        fake.caps.driverType = type.first;
        EXPECT_EQ("", runChunk(v, "kind = getDriverType()"));
        EXPECT_EQ(type.second, globalString(v, "kind"));
    }
    // The fake lives on this function's stack while the viewer lasts until TearDown, so the
    // pointer must be cleared before the fake goes.
    v.renderContext.driver = nullptr;
}

// An error inside a viewer function reaches Lua as a Lua error: the script can
// catch it, and the configuration reader shows its text.
TEST_F(ViewerDirFixture, FunctionErrorsAreLuaErrors)
{
    // pcall catches the error inside the script, so the configuration step still succeeds and
    // leaves the message in a global.
    ASSERT_TRUE(configure("ok, message = pcall(dofile, 'missing.lua') ok = tostring(ok)"));
    EXPECT_EQ("false", globalString(*viewer, "ok"));
    EXPECT_NE(std::string::npos,
              globalString(*viewer, "message").find("unable to open file for reading:missing.lua"));

    // Without this, configure would reuse the viewer and its Lua state, with the globals of the
    // first script.
    viewer.reset();
    // With no pcall the error ends the script: the step returns false, and the text is shown in a
    // message box.
    EXPECT_FALSE(configure("dofile('missing.lua')"));
    const std::string box = Win32StandIn::lastMessageBoxText();
    EXPECT_EQ(0u, box.find("Scene viewer error: Error reading config file : ")) << box;
    EXPECT_NE(std::string::npos, box.find("unable to open file for reading:missing.lua")) << box;
    // A Lua error can leave C++ frames by longjmp, which runs no destructors. An exception object
    // lost that way would still be counted here.
    EXPECT_EQ(0, Util::ELuaException::getLiveCount());
}
} // namespace
