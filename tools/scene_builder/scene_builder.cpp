// scene_builder --out <dir>: writes the test scenes, one "<name>.scn" each.
// scene_builder --demo --out <dir> [--preview] [--threads N]: builds the demo's
//   scenes (baked) into <dir>; exit code 1 with a message naming the scene and
//   the object when a description is refused, <dir> left as it was.
// scene_builder --list: prints the demo's content files, one a line.
// --no-effects (with --demo or --list): the scenes without their particle
//   effects, to compare runs with and without them.
#include "demo_effects.h"
#include "demo_scenes.h"
#include "test_scenes.h"

#include "driver3d/driver_loader.h"
#include "engine/fx_model.h"
#include "engine/register_classes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    std::string outDir;
    bool demo = false, list = false, preview = false, effects = true;
    uint32_t threads = 0;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            outDir = argv[++i];
        else if (std::strcmp(argv[i], "--demo") == 0)
            demo = true;
        else if (std::strcmp(argv[i], "--list") == 0)
            list = true;
        else if (std::strcmp(argv[i], "--no-effects") == 0)
            effects = false;
        else if (std::strcmp(argv[i], "--preview") == 0)
            preview = true;
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    }
    if (outDir.empty() && !list)
    {
        std::fprintf(stderr, "usage: scene_builder [--demo] --out <dir> | --list\n");
        return 2;
    }
    try
    {
        Driver3D::registerClasses();
        Engine::registerClasses();
        Engine::registerFXClasses();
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
            for (const std::string& name : SceneBuilder::demoSceneNames())
            {
                scenes.push_back(SceneBuilder::describeDemoScene(name));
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
