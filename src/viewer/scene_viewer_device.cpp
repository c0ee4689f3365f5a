// The device-side steps of start-up: the driver and its window, the packed
// data archive, the pixel shader model with the render resources, and the
// shader cache files.
#include "scene_viewer.h"

#include "driver3d/driver.h"
#include "driver3d/driver_loader.h"
#include "driver3d/drv_wnd.h"
#include "driver3d/pooled_render_target.h"
#include "engine/fx_model.h"
#include "fxlib/ps_register.h"
#include "util/file_stream.h"
#include "util/file_util.h"
#include "util/log.h"
#include "util/packed_archive.h"
#include "util/path.h"
#include "util/timer.h"

#include <dxut.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace
{
// Start-up turns the configured fields into a working device here. createDriver has to run first,
// since the later steps use the driver it stores in the viewer; checkShaderModel then fills
// renderContext and calls createRenderTargets for the screen-sized buffers. These steps report
// failure by returning false, while loadPackedDataFile throws for an archive it cannot decode.
// serialShaderCache stands apart: it logs its exceptions and lets the program go on without a
// cache.
const char* const NoVideoMemoryText = "Not enough video memory for additionnal render targets";
const char* const ConfigFileName = "tallowpane_config.lua";
// The largest window side accepted from the configuration: the largest
// render target GL implementations commonly give.
const int32_t MaxWindowSize = 16384;

void showWarning(const CSceneViewer& viewer, const std::string& text)
{
    MessageBoxA(nullptr, text.c_str(), viewer.errorCaption.c_str(), MB_OK | MB_ICONEXCLAMATION);
}

// The 32-bit mode closest to the requested size: the least |dw| + |dh|, the
// first in list order on a tie. Null when there is no 32-bit mode.
const Driver3D::CDisplaySettings* closestMode(const std::vector<Driver3D::CDisplaySettings>& modes,
                                              int32_t width, int32_t height)
{
    // The result points into the caller's list, so it is valid only as long as that vector lives
    // and is not changed.
    const Driver3D::CDisplaySettings* best = nullptr;
    int64_t bestDistance = 0;
    for (const Driver3D::CDisplaySettings& mode : modes)
    {
        if (mode.bitsPerPixel != 32)
            continue;
        // The sizes are widened to 64 bits before subtracting, because a configured size may lie
        // anywhere in the int32 range. For a request of 1000 x 700, the mode 1024 x 768 scores 24
        // + 68 = 92 and 800 x 600 scores 200 + 100 = 300, so the first is taken.
        const int64_t distance =
            std::llabs(int64_t(mode.width) - width) + std::llabs(int64_t(mode.height) - height);
        if (!best || distance < bestDistance)
        {
            best = &mode;
            bestDistance = distance;
        }
    }
    return best;
}

// Point filtering and no mip levels on a screen-sized target.
void setPointSampling(Driver3D::CTexture& target)
{
    target.minFilter = Driver3D::TFILTER_POINT;
    target.magFilter = Driver3D::TFILTER_POINT;
    target.mipFilter = Driver3D::TFILTER_POINT;
    target.mipmaps = false;
    target.filterChanged = true;
}
} // namespace

void logVideoMemory()
{
    uint32_t freeBytes = 0, totalBytes = 0;
    Driver3D::getVidMem(freeBytes, totalBytes);
    // Shifting by 20 bits divides by 1048576, so 268435456 bytes are logged as 256.
    Util::debugPrintf("VidMem = %d mo / %d mo", int(freeBytes >> 20), int(totalBytes >> 20));
}

bool CSceneViewer::createDriver()
{
    // The window's size comes from the configuration as it was written (a
    // full-screen size is matched to a display mode below): one that no
    // window can have is a configuration error, named as one.
    for (const auto& size : {std::make_pair("windowWidth", windowedSettings.width),
                             std::make_pair("windowHeight", windowedSettings.height)})
        if (size.second < 1 || size.second > MaxWindowSize)
        {
            // The number shown has already been through configNumberToInt, so a huge value in the
            // script appears here as 2147483647. The windowed size is checked even for a
            // full-screen start.
            const std::string text =
                Util::formatString("%s = %d in %s is not a window size (1 to %d pixels)", size.first,
                                   int(size.second), ConfigFileName, int(MaxWindowSize));
            Util::debugPrint(text);
            showWarning(*this, "Error reading config file : " + text);
            return false;
        }
    logVideoMemory();
    try
    {
        Util::CTimer clock("CreateDriver");
        // The driver goes straight into the member, so that if a later step fails, the quit that
        // run then calls finds it and can release it.
        driver = Driver3D::loadDriver();

        std::vector<Driver3D::CDisplaySettings> modes;
        driver->getDisplayModes(modes);
        const Driver3D::CDisplaySettings* chosen =
            closestMode(modes, fullscreenSettings.width, fullscreenSettings.height);
        // A 32-bit mode is required for a windowed start too.
        if (!chosen)
        {
            showWarning(*this, "Can't find a 32 bit fullscreen resolution, aborting");
            return false;
        }
        if (chosen->width != fullscreenSettings.width || chosen->height != fullscreenSettings.height)
        {
            showWarning(*this,
                        Util::formatString(
                            "%d x %d resolution not supported. %d x %d will be used instead for fullscreen.",
                            int(fullscreenSettings.width), int(fullscreenSettings.height), int(chosen->width),
                            int(chosen->height)));
            // Copied by value, because the list that chosen points into is destroyed at the end of
            // the try block.
            fullscreenSettings = *chosen;
            // The ratio of the substituted mode replaces the configured one, also for a windowed
            // start, and checkShaderModel builds the frustum from it. A mode of 1280 x 1024 gives
            // 1.25.
            aspectRatio = float(chosen->width) / float(chosen->height);
        }

        logVideoMemory();
        driver->init(fullscreen ? fullscreenSettings : windowedSettings, windowTitle, false, 0);
    }
    catch (const std::exception& e)
    {
        showWarning(*this, e.what());
        return false;
    }

    window = driver->getWindow();
    driver->getWindowState(windowState);
    // The hook is a static function that receives only the window handle, so the handle is entered
    // in the map before the hook is installed; a message arriving through it can then be matched
    // to this viewer.
    g_viewersByWindow[window->hwnd] = this;
    window->messageHook = &CSceneViewer::windowMsgCallback;

    gizmo.createDeviceObjects(window->device);
    // The device was made by the driver and not by DXUT, so DXUT is handed the device and its
    // resource manager gets the create and reset calls here, in that order.
    DXUTSetDevice(window->device);
    CDXUTDialogResourceManager* resources = DXUTGetGlobalDialogResourceManager();
    resources->OnCreateDevice(window->device);
    resources->OnResetDevice();
    return true;
}

bool CSceneViewer::loadPackedDataFile()
{
    // No configured archive, or one that is not on disk, counts as success: the program then works
    // with loose files.
    if (packedDataFile.empty() || !Util::fileExists(packedDataFile))
        return true;
    if (!Util::loadPackedArchive(Util::resolveFileName(packedDataFile), memoryFiles, nullptr))
        throw std::runtime_error(
            Util::formatString("Unable to decode packed file %s", packedDataFile.c_str()));

    // Members whose names differ only in letter case share one memory-file
    // key: the later in name order replaces the earlier, said in the log.
    std::map<std::string, std::string> namesByKey;
    for (const auto& member : memoryFiles)
    {
        const std::string& name = member.first;
        Util::debugPrintf("Memory file = %s, size = %u bytes", name.c_str(), unsigned(member.second.size()));
        const std::string key = Util::getMemoryFileKey(name);
        auto known = namesByKey.emplace(key, name);
        // emplace does not overwrite. When the key is taken, known.first refers to the existing
        // entry, which gives the name about to be replaced.
        if (!known.second)
        {
            Util::debugPrintf("Memory files %s and %s have the same key %s : %s replaces %s",
                              known.first->second.c_str(), name.c_str(), key.c_str(), name.c_str(),
                              known.first->second.c_str());
            // Keeping the newest name lets a third member with the same key report the one it
            // really replaces.
            known.first->second = name;
        }
        // Both layers are given the address of the vector inside memoryFiles. A std::map does not
        // move its elements, so the address stays good until the entry is erased; entries must not
        // be removed while they are registered.
        Util::addMemoryFile(name, &member.second);
        driver->addMemoryFile(name, &member.second);
    }
    return true;
}

bool CSceneViewer::checkShaderModel()
{
    logVideoMemory();
    renderContext.setDriver(driver);
    renderContext.driverObserver = driver;
    renderContext.renderTargetPool.setDriver(driver);
    renderContext.depth = 0;
    renderContext.scissor.x = 0.f;
    renderContext.scissor.y = 0.f;
    renderContext.scissor.width = 1.f;
    renderContext.scissor.height = 1.f;
    renderContext.hardwareShadowMaps() = hardwareShadowMaps ? 1 : 0;

    const Driver3D::CDriverCaps& caps = driver->getCaps();
    bool use20 = false;
    if (pixelShaderModel == 1)
    {
        if (caps.pixelShaderMajor >= 2)
            use20 = true;
        else
            Util::debugPrintf("Pixel Shader Model 2_0 asked but not supported -> trying with 1_4 model");
    }
    // Reached with use20 false either because 1_4 was requested or because 2_0 is not available. A
    // 1.4 device asked for 2_0 passes and uses 1_4, a 3.0 device asked for 1_4 also uses 1_4, and
    // a 1.3 device ends start-up.
    if (!use20 && (caps.pixelShaderMajor == 0 || (caps.pixelShaderMajor == 1 && caps.pixelShaderMinor < 4)))
    {
        Util::debugPrintf("Pixel Shader Model 1_4 not supported, aborting");
        return false;
    }
    renderContext.usePixelShader20() = use20 ? 1 : 0;

    // The driver's back buffer gives the size instead of the configured settings, so the targets
    // match what was really created.
    if (!createRenderTargets(driver->getBackBufferWidth(), driver->getBackBufferHeight()))
        return false;
    driver->flushStreamedBuffers();

    // fov is the full vertical angle, so its half gives the half-height of the near plane, and the
    // aspect ratio widens that to the half-width. With 75 degrees, zNear 1 and a ratio of 4/3, t
    // and h are about 0.767 and w about 1.023.
    const float t = std::tan(fov * 0.5f);
    const float h = t * zNear;
    const float w = aspectRatio * zNear * t;
    userCameraFrustum.init(-w, w, h, -h, zNear, zFar);
    // The context holds a pointer to the viewer's member, so later changes to userCameraFrustum
    // are seen through it.
    renderContext.frustum = &userCameraFrustum;

    renderContext.init();
    // readConfigKeys lets only powers of two into bloomTextureSize.
    renderContext.preallocateProbeTargets(bloomTextureSize);

    Engine::registerFXClasses();
    FXLIB::prepareVertexShaders(driver);

    logVideoMemory();
    return true;
}

bool CSceneViewer::createRenderTargets(int width, int height)
{
    if (renderContext.isSecondPassEnabled())
    {
        renderContext.viewSpaceCoordTarget = driver->createRenderTarget2D(
            Driver3D::CTexture::COLOR_BUFFER_FP16, width, height, "view_space_coord_tex", false);
        if (!renderContext.viewSpaceCoordTarget)
        {
            showWarning(*this, NoVideoMemoryText);
            return false;
        }
        renderContext.vBufferTarget =
            driver->createRenderTarget2D(Driver3D::CTexture::COLOR_BUFFER, width, height, "vbuffer", false);
        if (!renderContext.vBufferTarget)
        {
            showWarning(*this, NoVideoMemoryText);
            return false;
        }
        // Both pointers were tested above, so they can be dereferenced here.
        setPointSampling(*renderContext.viewSpaceCoordTarget);
        setPointSampling(*renderContext.vBufferTarget);
    }

    Driver3D::CRenderTargetPool& pool = renderContext.renderTargetPool;
    // The screen-sized allocations below take no dimensions, so the pool must know the size first.
    pool.setScreenSize(width, height);
    // Taking the targets the frames need makes the pool create them now; the
    // handles give them back at the end of this scope.
    const int colour = Driver3D::CTexture::COLOR_BUFFER;
    const int depth = Driver3D::CTexture::DEPTH_STENCIL_BUFFER;
    // The handles are held together on purpose: a target still in use cannot be handed out again,
    // so each further request makes the pool provide another one.
    Driver3D::CPooledRenderTarget screen1(&pool, pool.allocScreenSizedRT(colour));
    Driver3D::CPooledRenderTarget screen2(&pool, pool.allocScreenSizedRT(colour));
    // The argument is evaluated while screen2 still holds its target, so the pool has to supply a
    // third colour target before the second goes back. In all the pool ends up with three
    // screen-sized colour targets, two depth targets and two 512 squares.
    screen2.reset(pool.allocScreenSizedRT(colour));
    Driver3D::CPooledRenderTarget depth1(&pool, pool.allocScreenSizedRT(depth));
    Driver3D::CPooledRenderTarget square1(&pool, pool.allocPow2RT2D(colour, 512));
    Driver3D::CPooledRenderTarget square2(&pool, pool.allocPow2RT2D(colour, 512));
    Driver3D::CPooledRenderTarget depth2(&pool, pool.allocScreenSizedRT(depth));
    if (!screen1.get() || !screen2.get() || !depth1.get() || !square1.get() || !square2.get() ||
        !depth2.get())
    {
        showWarning(*this, NoVideoMemoryText);
        return false;
    }
    return true;
}

void CSceneViewer::serialShaderCache(bool save)
{
    // Each shader level has its own file, so shaders cached for one are not loaded for the other.
    const char* fileName =
        renderContext.pixelShaderLevel >= 1 ? "shader_cache_2_0.bin" : "shader_cache_1_4.bin";
    try
    {
        Util::CFileStream stream;
        // The save flag opens the stream for writing or reading, and the same driver call below
        // then serves both directions.
        stream.open(fileName, save, false);
        driver->serialShaderCache(stream);
    }
    catch (const std::exception& e)
    {
        // A stream's format errors do not say which file they read.
        const std::string text = e.what();
        // The file name is appended only when the message lacks it, which avoids naming it twice.
        // A text of "bad header" is logged as "bad header (shader_cache_1_4.bin)".
        const std::string file =
            text.find(fileName) == std::string::npos ? std::string(" (") + fileName + ")" : "";
        Util::debugPrintf("Shader cache not %s : %s%s", save ? "saved" : "loaded", text.c_str(),
                          file.c_str());
    }
}
