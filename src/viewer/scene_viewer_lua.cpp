// The viewer's Lua state and its seven global functions. Each function finds
// its viewer in its one light-userdata upvalue. They are published through
// the state's function tables, whose dispatch turns every exception into a Lua
// error carrying its text: a script's caller (the configuration reader, say)
// sees that text, and no C++ exception unwinds through Lua's frames.
#include "scene_viewer.h"

#include "driver3d/driver.h"
#include "util/file_stream.h"
#include "util/log.h"
#include "util/lua_bindings.h"
#include "util/lua_object.h"
#include "util/lua_state.h"
#include "util/path.h"
#include "util/string_util.h"
#include "util/timer.h"

namespace
{
CSceneViewer& viewerOf(Util::CLuaState& state)
{
    return *static_cast<CSceneViewer*>(state.getUpvaluePointer(3));
}

// Lua's own string conversion of a number or string; empty for other values
// (no metamethod runs here).
std::string argumentText(Util::CLuaState& state, int index)
{
    const char* text = lua_tostring(state.getState(), index);
    return text ? text : "";
}

int luaGetDriverType(Util::CLuaState& state)
{
    Driver3D::IDriver* driver = viewerOf(state).renderContext.driver;
    if (!driver)
        state.error("getDriverType : no device has been created yet");
    const std::string name = Driver3D::getDriverTypeName(driver->getCaps().driverType);
    lua_pushstring(state.getState(), name.c_str());
    return 1;
}

int luaGetPixelShaderModel(Util::CLuaState& state)
{
    const bool model20 = viewerOf(state).renderContext.pixelShaderLevel >= 1;
    lua_pushstring(state.getState(), model20 ? "ps_2_0" : "ps_1_4");
    return 1;
}

// messageBox(text, caption, ignored): the third argument is required but unused.
int luaMessageBox(Util::CLuaState& state)
{
    if (lua_gettop(state.getState()) != 3)
    {
        Util::debugPrintf("luaMessageBox requires 3 parameters");
        return 0;
    }
    const std::string text = argumentText(state, 1);
    const std::string caption = argumentText(state, 2);
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
    return 0;
}

// Reads the file (disk first, then the memory files) and runs it as a chunk
// named by the file name.
void runFile(Util::CLuaState& state, const std::string& fileName)
{
    std::string text;
    Util::loadFileToString(fileName, text);
    state.executeChunk(text, fileName);
}

int luaDofile(Util::CLuaState& state)
{
    state.checkNumArgs(1);
    state.checkString(1);
    runFile(state, argumentText(state, 1));
    return 0;
}

// require(name): runs the file once per name, letter case ignored. There is no
// search path: the name is a file relative to the current directory or a
// memory file.
int luaRequire(Util::CLuaState& state)
{
    state.checkNumArgs(1);
    state.checkString(1);
    const std::string name = argumentText(state, 1);
    const std::string key = Util::toLower(name);
    CSceneViewer& viewer = viewerOf(state);
    if (viewer.loadedPackages.count(key))
        return 0;
    Util::debugPrintf("Loading lua package : %s", key.c_str());
    runFile(state, name);
    viewer.loadedPackages.insert(key);
    return 0;
}

int luaIsDevMode(Util::CLuaState& state)
{
    lua_pushboolean(state.getState(), viewerOf(state).devMode ? 1 : 0);
    return 1;
}

// A name from a script that stays in the working folder: not empty, not "."
// or "..", no NUL and no folder or drive part ('/', '\\' and ':', since names
// from data use both separators and drive prefixes).
bool isPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// startPerfGraph(file, width, height, dt, max): the frame-time graph, saved as
// a BMP file when the main loop ends, in the working folder and never over a
// file that exists (savePerfGraph).
int luaStartPerfGraph(Util::CLuaState& state)
{
    state.checkNumArgs(5);
    state.checkString(1);
    for (int i = 2; i <= 5; ++i)
        state.checkNumber(i);
    lua_State* l = state.getState();
    size_t length = 0;
    const char* chars = lua_tolstring(l, 1, &length);
    const std::string file(chars, length);
    const double width = lua_tonumber(l, 2);
    const double height = lua_tonumber(l, 3);
    const double dt = lua_tonumber(l, 4);
    const double max = lua_tonumber(l, 5);
    if (!(width > 0.0 && width <= 10000.0))
        state.error("Invalid width");
    if (!(height > 0.0 && height <= 10000.0))
        state.error("Invalid height");
    if (!(dt > 0.0))
        state.error("Invalid delta time");
    if (!(max > 0.0))
        state.error("Invalid max value");
    const char* extension = Util::getExtension(file.c_str());
    if (!extension || Util::compareNoCase(extension, ".bmp") != 0)
        state.error("Perf bitmap can only be saved in bmp format!");
    if (!isPlainFileName(file))
        state.error(
            "Perf bitmap must be a plain file name in the working folder (no folder, drive or '..'): '" +
            file + "'");

    CSceneViewer& viewer = viewerOf(state);
    viewer.perfGraphFile = file;
    viewer.perfGraphWidth = int32_t(width);
    viewer.perfGraphHeight = int32_t(height);
    viewer.perfGraphDt = float(dt);
    viewer.perfGraphMax = float(max);
    viewer.perfGraph.clear();
    return 0;
}

const Util::CLuaFunctionEntry ViewerFunctions[] = {
    {"getDriverType", &luaGetDriverType},
    {"getPixelShaderModel", &luaGetPixelShaderModel},
    {"messageBox", &luaMessageBox},
    {"dofile", &luaDofile},
    {"require", &luaRequire},
    {"isDevMode", &luaIsDevMode},
    {"startPerfGraph", &luaStartPerfGraph},
};
} // namespace

void registerViewerLuaApi(Util::CLuaState& state, CSceneViewer* viewer)
{
    void* const upvalues[1] = {viewer};
    state.getGlobals().registerApi(int(sizeof ViewerFunctions / sizeof ViewerFunctions[0]), ViewerFunctions,
                                   1, upvalues, true);
}

bool CSceneViewer::luaRegister()
{
    lua = new Util::CLuaState;
    Util::CTimer clock("LuaRegister");
    Util::openLuabind(*lua);
    Util::registerLuaMath(*lua);
    Util::registerLuaFileSystem(*lua);
    Util::registerLuaLog(*lua);
    // The base library first: dofile and require then replace its own.
    lua->openLibraries();
    registerViewerLuaApi(*lua, this);
    renderContext.setLuaState(lua);
    luaMemoryKb = lua_gc(lua->getState(), LUA_GCCOUNT, 0);
    luaGcCount = 0;
    return true;
}
