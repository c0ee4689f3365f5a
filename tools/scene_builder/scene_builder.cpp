// scene_builder --out <dir>: writes the test scenes, one "<name>.scn" each.
// scene_builder --demo --out <dir> [--preview] [--threads N]: builds the demo's
//   scenes (baked) into <dir>; exit code 1 with a message naming the scene and
//   the object when a description is refused, <dir> left as it was.
//   [--scene <name>]... builds only the named scenes; [--omit <instance>]...
//   leaves those instances out of them (variants for tests: "the scene
//   without that light").
// scene_builder --list: prints the demo's content files, one a line.
// --no-effects (with --demo or --list): the scenes without their particle
//   effects, to compare runs with and without them.
// scene_builder --check-names <dir>: prints each file of <dir>/content.manifest
//   that no scene, no script and no fixed name names; exit code 1 when any.
#include "content_names.h"
#include "demo_effects.h"
#include "demo_scenes.h"
#include "test_scenes.h"

#include "anim/track.h"
#include "driver3d/driver_loader.h"
#include "engine/fx_model.h"
#include "engine/register_classes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::string outDir, checkDir;
    bool demo = false, list = false, preview = false, effects = true;
    uint32_t threads = 0;
    std::vector<std::string> onlyScenes, omitted;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            outDir = argv[++i];
        else if (std::strcmp(argv[i], "--demo") == 0)
            demo = true;
        else if (std::strcmp(argv[i], "--check-names") == 0 && i + 1 < argc)
            checkDir = argv[++i];
        else if (std::strcmp(argv[i], "--list") == 0)
            list = true;
        else if (std::strcmp(argv[i], "--no-effects") == 0)
            effects = false;
        else if (std::strcmp(argv[i], "--preview") == 0)
            preview = true;
        else if (std::strcmp(argv[i], "--scene") == 0 && i + 1 < argc)
            onlyScenes.push_back(argv[++i]);
        else if (std::strcmp(argv[i], "--omit") == 0 && i + 1 < argc)
            omitted.push_back(argv[++i]);
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    }
    if (!checkDir.empty())
    {
        std::ifstream manifest(checkDir + "/content.manifest");
        if (!manifest)
        {
            std::fprintf(stderr, "scene_builder: no content.manifest in %s\n", checkDir.c_str());
            return 1;
        }
        std::vector<std::string> files;
        for (std::string line; std::getline(manifest, line);)
        {
            std::istringstream fields(line);
            std::string name;
            if (fields >> name)
                files.push_back(name);
        }
        const std::vector<std::string> unnamed = SceneBuilder::unnamedContentFiles(checkDir, files);
        for (const std::string& name : unnamed)
            std::printf("named by no scene, script or fixed name: %s\n", name.c_str());
        return unnamed.empty() ? 0 : 1;
    }
    if (outDir.empty() && !list)
    {
        std::fprintf(stderr, "usage: scene_builder [--demo] --out <dir> | --list | --check-names <dir>\n");
        return 2;
    }
    try
    {
        Driver3D::registerClasses();
        Engine::registerClasses();
        Engine::registerFXClasses();
        Anim::registerClasses();
        if (list)
        {
            for (const std::string& name : SceneBuilder::demoSceneNames())
            {
                SceneBuilder::CDemoScene scene = SceneBuilder::describeDemoScene(name);
                if (!effects)
                    SceneBuilder::removeEffects(scene);
                for (const std::string& file : SceneBuilder::demoSceneFiles(scene))
                    std::printf("%s\n", file.c_str());
            }
            return 0;
        }
        if (demo)
        {
            std::vector<SceneBuilder::CDemoScene> scenes;
            for (const std::string& name : onlyScenes.empty() ? SceneBuilder::demoSceneNames() : onlyScenes)
            {
                scenes.push_back(SceneBuilder::describeDemoScene(name));
                scenes.back().omitted = omitted;
                if (!effects)
                    SceneBuilder::removeEffects(scenes.back());
            }
            SceneBuilder::buildDemoContent(
                outDir, preview ? Content::CBakeQuality::preview() : Content::CBakeQuality::standard(),
                threads, scenes);
            return 0;
        }
        for (const std::string& name : SceneBuilder::testSceneNames())
        {
            SceneBuilder::CSceneWriter writer;
            SceneBuilder::buildTestScene(name, writer);
            writer.writeFile(outDir + "/" + name + ".scn");
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "scene_builder: %s\n", e.what());
        return 1;
    }
    return 0;
}
