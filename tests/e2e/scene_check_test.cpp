// Each of the demo's scenes loaded in process by the demo itself (the viewer's
// start-up on the device library, from a copy of the runtime directory), one
// frame drawn, then every Lua material of the scene and of its sky scene
// checked: none may have fallen back to the null shade tree (a script that
// failed to run or a material function that does not exist), and every Lua
// light material must build its tree.
#include "e2e_support.h"

#include "lumenfold_demo.h"

#include "anim/track.h"
#include "driver3d/texture_2d_proc.h"
#include "engine/light_material.h"
#include "engine/lua_material.h"
#include "engine/indirect_static_light.h"
#include "engine/instance.h"
#include "engine/light_info.h"
#include "engine/omni_light.h"
#include "engine/scene.h"
#include "sl/node.h"
#include "sl/shader_textures.h"
#include "driver3d/driver.h"
#include "util/path.h"
#include "util/timer.h"

#include <dxut.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace
{
// True when the tree holds the null shade tree's pattern texture.
bool holdsNullShadeTree(SL::CNode* tree)
{
    if (!tree)
        return false;
    std::set<SL::CShaderTexture*> textures;
    tree->collectTextures(textures);
    for (SL::CShaderTexture* texture : textures)
        if (auto* held = dynamic_cast<SL::CShaderTextureFromPtr*>(texture))
            if (auto* proc = dynamic_cast<Driver3D::CTexture2DProc*>(held->getHeldTexture()))
                if (proc->getShareName() == "null shader")
                    return true;
    return false;
}

struct CSceneFindings
{
    std::string scene;
    unsigned luaMaterials = 0;
    std::vector<std::string> failures;
};

// The demo with its main loop replaced: each scene of the list in turn, one
// frame each, then its materials inspected. Its quit returns instead of
// ending the process.
class CSceneCheckDemo : public CLumenfoldDemo
{
public:
    std::vector<CSceneFindings> findings;
    // The test's millisecond clock (Util::setClock), read by the frames.
    uint64_t clockMs = 1000;
    // Scene time at which each scene's frame is drawn (ms after its load).
    uint64_t sceneTimeMs = 0;
    // Called after each scene's frame with the scene's index.
    std::function<void(CSceneCheckDemo&, int)> afterFrame;

    void quit() override
    {
        writeShaderCache = false; // as the demo, which ends before saving one
        delete demoGui;
        demoGui = nullptr;
        CSceneViewer::quit();
    }

    void mainLoop() override
    {
        for (int index = 0; index < 3; ++index)
        {
            if (index != 0)
                loadSceneByIndex(index);
            // A new scene's animation player starts at 0 on the clock.
            clockMs = sceneTimeMs;
            // One frame as the main loop draws the scene (no bloom, no dialog).
            driver->clear(7, backgroundColor, 1.f, 0);
            driver->beginScene();
            updateFrame();
            driver->endScene();
            driver->present();
            CSceneFindings found;
            found.scene = sceneNames[index];
            inspect(scene, found);
            if (scene && scene->skyScene)
                inspect(scene->skyScene.get(), found);
            findings.push_back(found);
            if (afterFrame)
                afterFrame(*this, index);
        }
        quit();
    }

private:
    void inspect(Engine::CScene* checked, CSceneFindings& found)
    {
        if (!checked)
        {
            found.failures.push_back("no scene");
            return;
        }
        for (Engine::CInstance* instance : checked->instances)
        {
            for (int i = 0; i < instance->getNumMaterials(); ++i)
                if (auto* material = dynamic_cast<Engine::CLuaMaterial*>(instance->getMaterial(i)))
                {
                    ++found.luaMaterials;
                    const Engine::CMaterialDesc& desc = material->getDescription(&renderContext);
                    if (holdsNullShadeTree(desc.diffuse.get()))
                        found.failures.push_back(instance->name + ": part " + std::to_string(i) + ": " +
                                                 material->getScriptFile() + " " +
                                                 material->getFunctionName() + " is the null shade tree");
                }
            if (auto* light = dynamic_cast<Engine::COmniLight*>(instance))
                if (auto* material = dynamic_cast<Engine::CLightMaterialLua*>(light->lightMaterial.get()))
                {
                    ++found.luaMaterials;
                    try
                    {
                        if (holdsNullShadeTree(material->getShader(&renderContext).get()))
                            found.failures.push_back(instance->name +
                                                     ": light material is the null shade tree");
                    }
                    catch (const std::exception& e)
                    {
                        found.failures.push_back(instance->name + ": light material " +
                                                 material->getFunctionName() + ": " + e.what());
                    }
                }
        }
    }
};

uint64_t testClock(void* user)
{
    return static_cast<CSceneCheckDemo*>(user)->clockMs;
}

// Runs the demo over the three scenes from a runtime copy in <name>/runtime.
std::vector<CSceneFindings> runSceneCheck(const std::string& name, uint64_t sceneTimeMs,
                                          const std::function<void(CSceneCheckDemo&, int)>& afterFrame)
{
    const std::string out = E2E::outputDir(name, true);
    const std::string runtime = out + "/runtime";
    E2E::copyRuntime(runtime);
    E2E::setConfig(runtime, {{"windowWidth", "160"}, {"windowHeight", "120"}});
    // The viewer reads its configuration, scripts and scenes from the folder
    // of the module "tallowpane.dlu" (else the executable's): a small shared
    // object loaded under that name from the copy points it there.
    const std::string module = runtime + "/tallowpane.dlu";
    std::filesystem::copy_file(LF_TALLOWPANE_MODULE, module);
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        ADD_FAILURE() << ::dlerror();
        return {};
    }
    const std::string oldDirectory = Util::getCurrentDirectory();

    Anim::registerClasses();
    auto* demo = new CSceneCheckDemo;
    demo->sceneTimeMs = sceneTimeMs;
    demo->afterFrame = afterFrame;
    Util::setClock(&testClock, 1000, demo);
    g_application = demo;
    demo->run(nullptr, "radiosity_scene1.scn");
    const std::vector<CSceneFindings> findings = demo->findings;
    delete demo;
    g_application = nullptr;
    Util::setClock(nullptr, 0, nullptr);
    Util::setCurrentDirectory(oldDirectory);
    ::dlclose(handle);
    EXPECT_FALSE(std::filesystem::exists(runtime + "/shader_cache_2_0.bin"));
    return findings;
}

TEST(DemoScenes, EachSceneDrawsWithEveryLuaMaterialBuilt)
{
    const std::vector<CSceneFindings> findings = runSceneCheck("scene_check", 0, nullptr);

    ASSERT_EQ(3u, findings.size());
    for (const CSceneFindings& found : findings)
    {
        SCOPED_TRACE(found.scene);
        EXPECT_GT(found.luaMaterials, 0u) << "no Lua material inspected";
        for (const std::string& failure : found.failures)
            ADD_FAILURE() << failure;
    }
}

// The atrium's lift, a mover lit by the indirect-light grid, 7 m from the red
// wall on its -X side: the grid's light on its -X face (the link's colour for
// a face along -X) is redder than on its +X face (the lift turns 0.3 rad about Y, so its local X stays near
// world X). Drawn at 4 s of scene time, while the lift's time interval shows it.
TEST(DemoScenes, RedWallTintsTheLiftsFacingSideThroughTheGrid)
{
    bool linked = false;
    Util::CVector towardsWall, awayFromWall;
    runSceneCheck("scene_grid_tint", 4000,
                  [&](CSceneCheckDemo& demo, int index)
                  {
                      if (index != 0)
                          return;
                      std::vector<Engine::CInstance*> lifts;
                      demo.scene->findInstancesByName("lift.", lifts);
                      ASSERT_EQ(1u, lifts.size());
                      for (Engine::CLightInfo* link = lifts[0]->lightLinks; link; link = link->nextOfFirst)
                          if (dynamic_cast<Engine::CIndirectStaticLight*>(link->getLight()) && link->active)
                          {
                              // The shaders light a face of normal -X with the X+
                              // colour and a face of normal +X with the X- colour.
                              linked = true;
                              towardsWall = link->axisColors[0];
                              awayFromWall = link->axisColors[1];
                          }
                  });
    ASSERT_TRUE(linked) << "the lift has no active link to the scene's grid";
    SCOPED_TRACE(testing::Message() << "-X face " << towardsWall.x << " " << towardsWall.y << " "
                                    << towardsWall.z << ", +X face " << awayFromWall.x << " "
                                    << awayFromWall.y << " " << awayFromWall.z);
    // Red over green. The lift rises half a metre from the wall, so its -X
    // face is clearly redder than its +X face, which sees the room's other
    // side (red over green about 2 against 1 today); swapped or mirrored grid
    // axes give the red to the wrong face.
    const float towards = towardsWall.x / std::max(towardsWall.y, 1e-4f);
    const float away = awayFromWall.x / std::max(awayFromWall.y, 1e-4f);
    EXPECT_GT(towards, away * 1.2f);
    EXPECT_GT(towardsWall.x, towardsWall.y);
}
} // namespace
