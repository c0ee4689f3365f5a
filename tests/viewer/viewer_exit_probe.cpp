// A plain viewer ended the ways the program can end, run as a child process
// by viewer_exit_test:
//   viewer_exit_probe quit <dir>   start-up, then the viewer deleted (quit)
//                                  before main returns
//   viewer_exit_probe exit <dir>   start-up, then exit() while the driver
//                                  still lives and a program-wide object holds
//                                  a device texture
// <dir> holds "tallowpane.dlu", "tallowpane_config.lua" and "scene.scn".
// Prints one line when the held texture is released during exit.
#include "scene_viewer.h"

#include "anim/track.h"
#include "driver3d/drv_wnd.h"

#include <d3d9.h>
#include <d3d9_standin.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Built before main, so destroyed after the stand-in's exit handler ran.
struct CHeldTexture
{
    IDirect3DTexture9* texture = nullptr;
    ~CHeldTexture()
    {
        if (!texture)
            return;
        const unsigned long long before = D3D9StandIn::glObjectsDeleted();
        const bool exiting = D3D9StandIn::exitBegun();
        texture->Release();
        std::fprintf(stderr, "held texture released: exit begun %d, GL objects deleted %llu\n",
                     exiting ? 1 : 0, D3D9StandIn::glObjectsDeleted() - before);
    }
} g_heldTexture;

// Start-up only: the probe ends the program itself instead of running frames.
class CStartUpOnlyViewer : public CSceneViewer
{
public:
    void mainLoop() override {}
};
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string mode = argv[1];
    const std::string dir = argv[2];
    if (!::dlopen((dir + "/tallowpane.dlu").c_str(), RTLD_NOW | RTLD_LOCAL))
        return 3;
    Anim::registerClasses();
    g_application = new CStartUpOnlyViewer;
    try
    {
        g_application->run(nullptr, dir + "/scene.scn");
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "start-up failed: %s\n", e.what());
        return 4;
    }
    if (mode == "quit")
    {
        delete g_application;
        g_application = nullptr;
        return 0;
    }
    IDirect3DDevice9* device = g_application->window->device;
    if (FAILED(device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &g_heldTexture.texture,
                                     nullptr)))
        return 5;
    std::exit(0);
}
