// The viewer's configuration: "tallowpane_config.lua" beside the program and
// the optional script named after the scene file run in the viewer's Lua
// state; the keys are then read from the globals, in a fixed order, into the
// viewer's fields.
//
// Values from the scripts are converted safely: integer keys are clamped to
// the int32 range (NaN keeps the default) and colour channels to [0, 1].
#include "scene_viewer.h"

#include "util/file_stream.h"
#include "util/file_util.h"
#include "util/log.h"
#include "util/lua_object.h"
#include "util/lua_state.h"
#include "util/path.h"
#include "util/timer.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <vector>

namespace
{
// Both scripts run in the same Lua state before a single key is read, so a global set by the
// scene's script overrides the one from the common script. executeConfigFile runs them and leaves
// the globals table on the Lua stack, then readConfigKeys copies the keys into the viewer's
// fields, passing numbers through the converters below and colours through getColor. The device
// steps of start-up use these fields later, so the reading has to come first. An exception from a
// script or a key ends in a message box and a false result.
const char* const ConfigFileName = "tallowpane_config.lua";
const char* const ConfigModuleName = "tallowpane.dlu";
const double Pi = 3.14159265358979;

// The warning box of every configuration error, after the text was logged.
void reportConfigError(const CSceneViewer& viewer, const char* prefix, const std::exception& e)
{
    Util::debugPrint(e.what());
    const std::string text = std::string(prefix) + e.what();
    MessageBoxA(nullptr, text.c_str(), viewer.errorCaption.c_str(), MB_OK | MB_ICONEXCLAMATION);
}

// A colour channel of [0, 1] as 8 bits; NaN keeps the current value.
uint8_t channelToByte(double value, uint8_t current)
{
    // NaN has to be caught first: comparisons with it are false, so it would pass both clamps and
    // reach the cast, whose result would then be undefined.
    if (std::isnan(value))
        return current;
    if (value < 0.0)
        value = 0.0;
    if (value > 1.0)
        value = 1.0;
    // The cast truncates instead of rounding: 0.5 gives 127 (from 127.5), and 1.0 gives 255.
    return uint8_t(value * 255.0);
}

bool isPowerOfTwo(int32_t value)
{
    // Subtracting 1 flips the lowest set bit and those below it, so the AND is zero only for a
    // single set bit: 256 & 255 is 0, but 384 & 383 is 256. The first test rejects 0, which would
    // pass the AND, and keeps the subtraction from overflowing on the lowest int32.
    return value >= 1 && (value & (value - 1)) == 0;
}
} // namespace

int32_t configNumberToInt(double value, int32_t defaultValue)
{
    if (std::isnan(value))
        return defaultValue;
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined. A double holds both int32 limits exactly, so 3e9 gives 2147483647
    // without a rounding problem.
    if (value >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

bool CSceneViewer::executeConfigFile(const std::string& sceneFile)
{
    // Each return path calls restore on this guard, so the globals table pushed for the key
    // reading does not stay on the Lua stack.
    Util::CLuaStackGuard guard(*lua);
    const std::string modulePath = Util::getModulePath(ConfigModuleName);
    std::string sceneScript; // the scene's own script, when it has one
    {
        // The enclosing block limits the timer to the two scripts; the reading of the keys falls
        // outside it.
        Util::CTimer clock("ExecuteConfigFile");
        try
        {
            // From here on relative names resolve against the module's directory. That covers the
            // configuration script, and also a relative sceneFile, whose script is looked up after
            // this change.
            const std::string directory = Util::getDirectory(modulePath);
            if (!directory.empty())
                Util::setCurrentDirectory(directory);
            std::string text;
            Util::loadFileToString(ConfigFileName, text);
            lua->executeChunk(text, ConfigFileName);
        }
        catch (const std::exception& e)
        {
            reportConfigError(*this, "Error reading config file : ", e);
            guard.restore();
            return false;
        }

        if (!sceneFile.empty())
        {
            try
            {
                std::string script = sceneFile;
                Util::setExtension(script, "lua");
                // The scene's script is read from disk only.
                std::vector<uint8_t> bytes;
                // A scene without a script of its own is normal, so a missing file is skipped
                // without a message.
                if (Util::fileExists(script))
                {
                    // Recorded before the script runs, and left empty otherwise, so that a key
                    // error further down names this file only if it took part.
                    sceneScript = script;
                    std::string text;
                    if (Util::readFile(sceneScript, bytes))
                        text.assign(bytes.begin(), bytes.end());
                    lua->executeChunk(text, script);
                }
            }
            catch (const std::exception& e)
            {
                reportConfigError(*this, "Error reading scene specific config file : ", e);
                guard.restore();
                return false;
            }
        }
    }

    try
    {
        // The key readers work on the table at the top of the stack, so the globals table must be
        // there before readConfigKeys starts and stay there until it ends.
        lua_pushglobaltable(lua->getState());
        readConfigKeys();
    }
    catch (const std::exception& e)
    {
        // The keys are globals that either script may have set: both are named.
        std::string files = ConfigFileName;
        if (!sceneScript.empty())
            files += " or " + sceneScript;
        // This exception is not thrown; it only carries the text with the file names into
        // reportConfigError.
        const std::runtime_error named(std::string(e.what()) + " (in " + files + ")");
        reportConfigError(*this, "Error reading config file : ", named);
        guard.restore();
        return false;
    }
    guard.restore();
    return true;
}

// Fields are assigned as their keys are read. A key of the wrong type therefore leaves the earlier
// fields changed and the later ones untouched, and the caller must treat the configuration as
// failed.
void CSceneViewer::readConfigKeys()
{
    Util::CLuaState& l = *lua;
    auto getInt = [&l](const char* key, int32_t defaultValue)
    { return configNumberToInt(l.getNumber(key, double(defaultValue)), defaultValue); };
    auto getFloat = [&l](const char* key, double defaultValue)
    { return float(l.getNumber(key, defaultValue)); };

    windowedSettings.width = getInt("windowWidth", 800);
    windowedSettings.height = getInt("windowHeight", 600);
    windowedSettings.fullscreen = false;
    fullscreenSettings.width = getInt("fullScreenWidth", 1024);
    fullscreenSettings.height = getInt("fullScreenHeight", 768);
    fullscreenSettings.fullscreen = true;
    fullscreen = l.getBoolean("fullscreen", false);
    const int32_t multiSample = getInt("multiSampleCount", 0);
    windowedSettings.multiSampleType = multiSample;
    fullscreenSettings.multiSampleType = multiSample;
    aspectRatio = getFloat("aspectRatio", 4.0 / 3.0);
    cameraSpeed = getFloat("cameraSpeed", 50.0);
    // The script gives degrees and the field holds radians: 75 becomes about 1.309.
    fov = float(l.getNumber("fov", 75.0) * Pi / 180.0);
    zNear = getFloat("ZNear", 1.0);
    zFar = getFloat("ZFar", 1000.0);
    lightSelectorSize = getFloat("lightSelectorSize", 10.0);
    moveWidgetScale = getFloat("moveWidgetScale", 0.1);
    backgroundColor = getColor("backgroundColor", Util::CRGBA(0, 0, 0, 255));
    renderZColor = l.getBoolean("renderZColor", false);
    writeShaderCache = l.getBoolean("writeShaderCache", true);
    soundEnabled = l.getBoolean("soundEnabled", true);
    zColor = getColor("zColor", Util::CRGBA(255, 255, 255, 255));
    skySceneFile = l.getString("skyScene", "");
    packedDataFile = l.getString("packedDataFile", "");

    const std::string model = l.getString("PixelShaderModel", "1_4");
    // This is only a request; checkShaderModel can still fall back from 2_0 to 1_4 when the device
    // lacks it.
    if (model == "2_0")
        pixelShaderModel = 1;
    else if (model == "1_4")
        pixelShaderModel = 0;
    else
    {
        Util::debugPrintf("Unknown shader model : %s, defaulting to 1_4", model.c_str());
        pixelShaderModel = 0;
    }
    hardwareShadowMaps = l.getBoolean("HardwareShadowMapEnabled", true);

    std::vector<std::string> watched;
    l.getStringArray("MaterialFileWatchs", watched);
    // Passing the viewer as the watcher sends changes of these files to onFileChanged.
    for (const std::string& name : watched)
        fileWatch.addFile(name, this);

    // The field's present value serves as the default, so a rejected size such as 300 leaves it as
    // it was, at 256 on the first read.
    const int32_t bloomSize = getInt("bloom_filter_texture_size", bloomTextureSize);
    if (isPowerOfTwo(bloomSize))
        bloomTextureSize = bloomSize;
    else
        Util::debugPrintf("Bloom filter texture size is invalid, defaulting to %d", int(bloomTextureSize));
    bloomPreThreshold = getFloat("bloom_filter_pre_threshold", 0.0);
    bloomPreScale = getFloat("bloom_filter_pre_scale", 1.0);
    bloomPostThreshold = getFloat("bloom_filter_post_threshold", 0.0);
    bloomPostScale = getFloat("bloom_filter_post_scale", 1.0);
    bloomModulateFactor = getFloat("bloom_modulate_factor", 1.0);
    if (bloomModulateFactor < 0.f)
        bloomModulateFactor = 0.f;
    if (bloomModulateFactor > 1.f)
        bloomModulateFactor = 1.f;

    fog.enabled = l.getBoolean("fog_enabled", false) ? 1 : 0;
    fog.colour = getColor("fog_color", Util::CRGBA(255, 255, 255, 255));
    fog.start = getFloat("fog_start", 0.0);
    fog.end = getFloat("fog_end", 1000.0);

    if (l.getBoolean("LowPriority", false))
        SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS);
    movieRecordingEnabled = l.getBoolean("MovieRecordingEnabled", false);
    movieRecordingFilename = l.getString("MovieRecordingFilename", "movie/movie.tga");
    movieRecordingDt = getFloat("MovieRecordingDT", 1.0 / 24.0);
}

Util::CRGBA CSceneViewer::getColor(const char* key, const Util::CRGBA& defaultColour)
{
    Util::CRGBA colour = defaultColour;
    // Handles read the fields in protected calls, so a script's metamethods
    // cannot raise a Lua error through this frame.
    lua_pushvalue(lua->getState(), -1);
    // The object is built on a copy of the table, so the caller's own table remains on top for the
    // keys read after this one.
    const Util::CLuaObject table(*lua, "");
    const Util::CLuaObject value = table.getNoCheck(key);
    if (!value.isTable())
        return colour;
    Util::CLuaStackGuard guard(*lua);
    value.push();
    // NaN as the default marks a missing channel, which channelToByte turns into the current
    // value. With a white default, {R = 1, G = 0.5} gives 255, 127, 255, 255.
    colour.R = channelToByte(lua->getNumber("R", std::nan("")), colour.R);
    colour.G = channelToByte(lua->getNumber("G", std::nan("")), colour.G);
    colour.B = channelToByte(lua->getNumber("B", std::nan("")), colour.B);
    colour.A = channelToByte(lua->getNumber("A", std::nan("")), colour.A);
    guard.restore();
    return colour;
}
