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

namespace
{
const char* const Usage =
    "usage: scene_builder --out <dir>\n"
    "       scene_builder --demo --out <dir> [--preview] [--threads N] [--scene <name>]...\n"
    "                     [--omit <instance>]... [--no-effects]\n"
    "       scene_builder --list [--no-effects]\n"
    "       scene_builder --check-names <dir>\n"
    "       scene_builder --help\n"
    "\n"
    "  --out <dir>           write the test scenes, one \"<name>.scn\" each, into <dir>\n"
    "  --demo                build the demo's scenes, baked, and their effects into <dir>;\n"
    "                        a refused description names the scene and the object,\n"
    "                        exits 1 and leaves <dir> as it was\n"
    "  --preview             bake at preview quality (fast, coarse) instead of standard\n"
    "  --threads N           bake on N threads (default: every core)\n"
    "  --scene <name>        build only the named demo scenes\n"
    "  --omit <instance>     leave those instances out of the demo scenes\n"
    "  --no-effects          (with --demo or --list) the scenes without their particle\n"
    "                        effects, to compare runs with and without them\n"
    "  --list                print the demo's content files, one a line\n"
    "  --check-names <dir>   print each file of <dir>/content.manifest that no scene,\n"
    "                        no script and no fixed name names; exit code 1 when any\n"
    "  --help                print this text\n"
    "\n"
    "Exit status: 0 success, 1 a refused description or a failure, 2 a usage error.\n";

// Returns the exit status instead of exiting, so main can pass it straight on; 2 keeps a wrong
// command line apart from a failed build, which gives 1.
int usageError(const std::string& message)
{
    std::fprintf(stderr, "scene_builder: %s\n%s", message.c_str(), Usage);
    return 2;
}
} // namespace

// Parses the whole command line before doing any work, so a bad argument is refused with nothing
// written. Then one mode runs, the first that applies: the name check, the listing, the demo
// build, and otherwise the test scenes. With both --list and --demo, for example, only the listing
// is printed.
int main(int argc, char** argv)
{
    std::string outDir, checkDir;
    bool demo = false, list = false, preview = false, effects = true;
    // Stays 0 when --threads is absent and is handed on as it is; by the usage text that means
    // every core.
    uint32_t threads = 0;
    std::vector<std::string> onlyScenes, omitted;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Must name each option whose branch below advances i. The test after it then guards every
        // argv[++i]: for "scene_builder --demo --out", argc is 3 and i is 2, so 2 + 1 >= 3 refuses
        // the call before the branch would take the null pointer at argv[argc].
        const bool takesValue = arg == "--out" || arg == "--check-names" || arg == "--scene" ||
                                arg == "--omit" || arg == "--threads";
        if (takesValue && i + 1 >= argc)
            return usageError(arg + " needs a value");
        if (arg == "--help" || arg == "-h")
        {
            // Help ends the run as soon as it is reached, so later arguments are not looked at,
            // while a wrong one before it is still reported. The text goes to stdout here and to
            // stderr after an error.
            std::fputs(Usage, stdout);
            return 0;
        }
        else if (arg == "--out")
            outDir = argv[++i];
        else if (arg == "--demo")
            demo = true;
        else if (arg == "--check-names")
            checkDir = argv[++i];
        else if (arg == "--list")
            list = true;
        else if (arg == "--no-effects")
            effects = false;
        else if (arg == "--preview")
            preview = true;
        else if (arg == "--scene")
            onlyScenes.push_back(argv[++i]);
        else if (arg == "--omit")
            omitted.push_back(argv[++i]);
        else if (arg == "--threads")
        {
            const std::string value = argv[++i];
            // Digits alone are let through because strtoul would accept a sign and turn "-1" into
            // a huge count. Four characters cap the value at 9999, which fits uint32_t without an
            // overflow check. "0" passes and equals leaving the option out.
            if (value.empty() || value.size() > 4 ||
                value.find_first_not_of("0123456789") != std::string::npos)
                return usageError("not a thread count: " + value);
            threads = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
        }
        else
            return usageError("unknown argument " + arg);
    }
    // Needs only the manifest and the content names, so it runs ahead of the class registration
    // and asks for no --out.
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
            // Only the first field of a line, the file name, is kept; a blank line yields no field
            // and is skipped.
            if (fields >> name)
                files.push_back(name);
        }
        const std::vector<std::string> unnamed = SceneBuilder::unnamedContentFiles(checkDir, files);
        for (const std::string& name : unnamed)
            std::printf("named by no scene, script or fixed name: %s\n", name.c_str());
        return unnamed.empty() ? 0 : 1;
    }
    // The listing prints to stdout and is the one remaining mode that needs no output directory.
    if (outDir.empty() && !list)
        return usageError("nothing to do");
    try
    {
        // Registration comes before any scene is described, written or read back, and serves all
        // three modes below.
        Driver3D::registerClasses();
        Engine::registerClasses();
        Engine::registerFXClasses();
        Anim::registerClasses();
        if (list)
        {
            for (const std::string& name : SceneBuilder::demoSceneNames())
            {
                SceneBuilder::CDemoScene scene = SceneBuilder::describeDemoScene(name);
                // Has to happen before the file names are collected, or the listing would still
                // contain the files that the effects add.
                if (!effects)
                    SceneBuilder::removeEffects(scene);
                for (const std::string& file : SceneBuilder::demoSceneFiles(scene))
                    std::printf("%s\n", file.c_str());
            }
            return 0;
        }
        if (demo)
        {
            // Every description is gathered before the build starts, so an unknown --scene name
            // throws while the output directory is still untouched.
            std::vector<SceneBuilder::CDemoScene> scenes;
            for (const std::string& name : onlyScenes.empty() ? SceneBuilder::demoSceneNames() : onlyScenes)
            {
                scenes.push_back(SceneBuilder::describeDemoScene(name));
                // Each chosen scene gets the same list, and a scene requires every omitted name to
                // exist in it. An instance found in one scene only is therefore left out by also
                // naming that scene with --scene.
                scenes.back().omitted = omitted;
                if (!effects)
                    SceneBuilder::removeEffects(scenes.back());
            }
            // All scenes go into a single call, because the old files are replaced only once every
            // scene of that call has succeeded.
            SceneBuilder::buildDemoContent(
                outDir, preview ? Content::CBakeQuality::preview() : Content::CBakeQuality::standard(),
                threads, scenes);
            return 0;
        }
        for (const std::string& name : SceneBuilder::testSceneNames())
        {
            // A fresh writer for each scene keeps the models and instances of one out of the next,
            // and frees its instances at the end of the pass.
            SceneBuilder::CSceneWriter writer;
            SceneBuilder::buildTestScene(name, writer);
            writer.writeFile(outDir + "/" + name + ".scn");
        }
    }
    catch (const std::exception& e)
    {
        // A refused description arrives here too, since EBadDescription derives from
        // std::runtime_error; its message already names the scene and the object.
        std::fprintf(stderr, "scene_builder: %s\n", e.what());
        return 1;
    }
    return 0;
}
