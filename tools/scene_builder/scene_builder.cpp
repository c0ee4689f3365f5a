// scene_builder --out <dir>: writes the test scenes, one "<name>.scn" each.
#include "test_scenes.h"

#include "engine/register_classes.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    std::string outDir;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            outDir = argv[++i];
    if (outDir.empty())
    {
        std::fprintf(stderr, "usage: scene_builder --out <dir>\n");
        return 2;
    }
    try
    {
        Engine::registerClasses();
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
