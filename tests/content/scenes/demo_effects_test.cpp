// The demo's effect files: each is loaded through the effect model from the
// bytes the builder makes, written again to the same bytes, stepped 2 s with
// live particles in its drawn group, and holds the particle kinds it is made
// of; a recipe breaking a visibility rule is refused naming the file and the
// rule, and a build with such a recipe leaves the content as it was; the
// scenes place the models and instances with their start times.
#include "demo_effects.h"
#include "demo_scenes.h"
#include "fx_writer.h"

#include "engine/fx_instance.h"
#include "engine/fx_model.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_emitter.h"
#include "fxlib/ps_face.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_particle.h"
#include "fxlib/ps_ribbon.h"
#include "util/file_stream.h"

#include "anim/anim_set.h"
#include "anim/track.h"
#include "driver3d/driver_loader.h"

#include "scene_read_back.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using SceneBuilder::CEffectRecipe;
using SceneBuilder::EBadDescription;

namespace
{
// Checks the effect files at three depths: a single file's bytes, a single broken recipe, and
// whole built scenes. Good recipes go through `makeEffectFile` and are read back through the
// engine, from a scratch file on disk or from memory files. Broken recipes wrap the recipe's build
// function and change the system it returns, so that the refusal comes from the same
// `makeEffectFile` path. The tables of expected kinds and broken rules are read by position in
// places, so their order matters. The engine's classes must be registered before any test reads a
// stream.
class DemoEffects : public ::testing::Test
{
protected:
    // Runs once, before the suite's first test. The streams carry class names, so the classes are
    // registered here, ahead of any read.
    static void SetUpTestSuite()
    {
        Driver3D::registerClasses();
        Engine::registerClasses();
        Anim::registerClasses();
        Engine::registerFXClasses();
    }

    // Reads raw bytes with no whitespace skipped or translated. A file that cannot be opened gives
    // an empty vector, not an error.
    static std::vector<uint8_t> readFile(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The stream closes when the function returns, so the bytes are on disk before the caller has
    // the file opened again.
    static void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // A plain substring search over the raw bytes: a name also matches inside a longer one, as
    // "CPSFace" does in "CPSFaceLookAt".
    static bool holds(const std::vector<uint8_t>& bytes, const std::string& text)
    {
        return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
    }

    // Only forms the path and creates nothing; each caller removes what it puts there. The process
    // id keeps tests running in parallel processes from sharing a file.
    fs::path scratch(const std::string& name) const
    {
        return fs::path(::testing::TempDir()) / ("demo_effects_" + std::to_string(::getpid()) + "_" + name);
    }
};

// The kinds each file is made of, as the class names its bytes carry.
struct CKinds
{
    const char* file;
    std::vector<std::string> classes;
};

// Rows stand in the order of `demoEffectRecipes()`: the test pairs row k with recipe k and
// compares the file names.
const CKinds expectedKinds[] = {
    {"sparks.pfx",
     {"CPSFaceLookAt", "CPSEmitterConic", "CPSGravity", "CPSZonePlane", "CPSColorGradient",
      "CPSFloatBlender"}},
    {"fire.pfx",
     {"CPSFaceLookAt", "CTextureGrouped", "CPSEmitterRectangle", "CPSFluidFriction", "CPSTurbul",
      "CPSUIntGradient", "CPSIntGradient", "CPSFloatCurve", "CPSColorBlenderExact"}},
    {"smoke.pfx",
     {"CPSFaceLookAt", "CPSSphericalEmitter", "CPSBrownianForce", "CPSZoneSphere", "CPSFloatGradient",
      "CPSColorGradient", "CPSIntBlender"}},
    {"embers.pfx",
     {"CPSRibbon", "CPSRadialEmitter", "CPSCylindricVortex", "CPSCentralGravity", "CPSSpring",
      "CPSMagneticForce", "CPSFloatMemory", "CPSColorBinOp"}},
    {"leaves.pfx",
     {"CPSFace", "CPSEmitterDirectionnal", "CPSDirectionnalForce", "CPSZonePlane", "CPSBasisSpinner",
      "CPSPlaneBasisFollowSpeed", "CPSColorMemory"}},
};

TEST_F(DemoEffects, EachFileLoadsThroughTheEffectModelStepsAndWritesAgainToTheSameBytes)
{
    const SceneBuilder::CParticleImageFiles images; // the fire's and smoke's frames
    const std::vector<CEffectRecipe> recipes = SceneBuilder::demoEffectRecipes();
    // Must stop the test on a mismatch: the loop indexes `expectedKinds` by recipe, and a sixth
    // recipe with five rows would read past the table's end.
    ASSERT_EQ(recipes.size(), std::size(expectedKinds));
    for (size_t k = 0; k < recipes.size(); ++k)
    {
        const CEffectRecipe& recipe = recipes[k];
        SCOPED_TRACE(recipe.file);
        EXPECT_EQ(recipe.file, expectedKinds[k].file);
        const std::vector<uint8_t> bytes = SceneBuilder::makeEffectFile(recipe);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "SHAP");
        for (const std::string& name : expectedKinds[k].classes)
            EXPECT_TRUE(holds(bytes, name)) << name;

        const fs::path path = scratch(recipe.file);
        writeFile(path, bytes);
        Util::CSmartPtr<Engine::CFX> model(new Engine::CFX(path.string(), recipe.file));
        // Declared after the model, so the instance is destroyed first at the end of each turn.
        std::unique_ptr<Engine::CInstance> created(model->createInstance(nullptr));
        // Removed before the first assertion that can leave the test, so a failed load leaves no
        // scratch file behind.
        fs::remove(path);
        ASSERT_NE(model->getShape(), nullptr) << "the file did not read (default effect)";
        auto* instance = dynamic_cast<Engine::CFXInstance*>(created.get());
        ASSERT_NE(instance, nullptr);
        // Has to come before the first step: the system is still as it was read, and simulating
        // would change the state that is written.
        EXPECT_EQ(FxWriter::writeEffect(*instance->getSystem()), bytes);

        // The drawn group: fed by the source group's emitter.
        std::unique_ptr<FXLIB::CParticleSystem> built(recipe.build());
        // The index is found on a freshly built system and then used on the loaded one. This works
        // because both hold the same groups in the same order, which the byte comparison above
        // checks.
        const uint32_t drawnIndex = SceneBuilder::checkEffectVisible(recipe.file, *built);
        FXLIB::CParticleSystem* system = instance->getSystem();
        ASSERT_LT(drawnIndex, system->getNumProcesses());
        auto* drawn = dynamic_cast<FXLIB::CPSLocated*>(system->getProcess(drawnIndex));
        ASSERT_NE(drawn, nullptr);
        // Starting from zero means that the particles counted after the steps were emitted during
        // them.
        EXPECT_EQ(drawn->getSize(), 0u) << "the drawn group starts empty";
        // 60 steps of 1/30 s make the 2 s named in the failure message.
        for (int frame = 0; frame < 60; ++frame)
            instance->simulate(1.f / 30.f);
        EXPECT_GT(drawn->getSize(), 0u) << "no live particle after 2 s";
        EXPECT_TRUE(drawn->hasLiveParticles());
        // The stored box holds the live particles' positions (system frame),
        // so that culling by it never hides them: 0.5 m of slack for the
        // particles' own size.
        Util::CAABBox box;
        system->getBBox(box);
        for (uint32_t i = 0; i < drawn->getSize(); ++i)
        {
            // The slack applies at both ends of each axis: a box from -1 to 1 in x would accept
            // positions from -1.5 to 1.5.
            const Util::CVector& p = drawn->getPos()[i];
            EXPECT_TRUE(p.x >= box.min.x - 0.5f && p.x <= box.max.x + 0.5f && p.y >= box.min.y - 0.5f &&
                        p.y <= box.max.y + 0.5f && p.z >= box.min.z - 0.5f && p.z <= box.max.z + 0.5f)
                << "particle " << i << " at (" << p.x << ", " << p.y << ", " << p.z << ")";
        }
    }
}

// One broken recipe per rule: the file's own system changed after building.
struct CBrokenRule
{
    const char* file;
    const char* rule; // a part of the refusal's text
    // Changes the built system in place, after the recipe's own build and before the rules are
    // checked.
    std::function<void(FXLIB::CParticleSystem&)> breakIt;
};

// Gives null when the process is not a located group. Several rows of the table below use the
// result unchecked, so they rely on each process of their file being one.
FXLIB::CPSLocated* group(FXLIB::CParticleSystem& system, uint32_t index)
{
    return dynamic_cast<FXLIB::CPSLocated*>(system.getProcess(index));
}

// The first bindable of type T in the system.
template <class T> T* first(FXLIB::CParticleSystem& system)
{
    // Goes through groups by index, then through each group's bindables. The cast also accepts
    // derived classes, so asking for `CPSEmitter` finds an emitter of whichever kind the file
    // uses.
    for (uint32_t p = 0; p < system.getNumProcesses(); ++p)
        if (auto* g = group(system, p))
            for (uint32_t b = 0; b < g->getNumBindables(); ++b)
                if (auto* found = dynamic_cast<T*>(g->getBindable(b)))
                    return found;
    // The table's lambdas dereference the result directly, so a row may only ask for a type that
    // its file holds.
    return nullptr;
}

// One change per row, with some rules reached in two ways: the colour rule by black at alpha 255
// and by grey at alpha 0. Row 7, the sparks' blend mode, is also used by index in the content
// build test, so new rows belong after it.
const CBrokenRule brokenRules[] = {
    {"sparks.pfx", "no stored system box",
     [](FXLIB::CParticleSystem& s) { s.setFlagsA(FXLIB::CParticleSystem::ComputeBBox, true); }},
    {"fire.pfx", "stored system box is empty",
     [](FXLIB::CParticleSystem& s)
     { s.setPrecomputedBBox(Util::CAABBox(Util::CVector(), Util::CVector())); }},
    {"smoke.pfx", "no immortal source group",
     [](FXLIB::CParticleSystem& s)
     {
         // The group keeps its immortal setting but loses its element 0, so the refusal must
         // depend on more than that setting.
         for (uint32_t p = 0; p < s.getNumProcesses(); ++p)
             if (group(s, p)->isImmortal())
                 group(s, p)->deleteElement(0);
     }},
    {"sparks.pfx", "no immortal source group",
     [](FXLIB::CParticleSystem& s)
     {
         // The other way to the same refusal: the elements stay, but each group is given a life of
         // 1.
         for (uint32_t p = 0; p < s.getNumProcesses(); ++p)
             group(s, p)->setInitialLife(1.f);
     }},
    {"fire.pfx", "emission type 0",
     [](FXLIB::CParticleSystem& s)
     { first<FXLIB::CPSEmitter>(s)->setEmissionType(FXLIB::CPSEmitter::onDeath); }},
    {"leaves.pfx", "a period above 0",
     [](FXLIB::CParticleSystem& s) { first<FXLIB::CPSEmitter>(s)->setPeriod(0.f); }},
    {"smoke.pfx", "LOD 1", [](FXLIB::CParticleSystem& s) { first<FXLIB::CPSParticle>(s)->setLOD(1); }},
    {"sparks.pfx", "blend mode is 3",
     [](FXLIB::CParticleSystem& s)
     { first<FXLIB::CPSFaceLookAt>(s)->setBlendMode(FXLIB::CPSMaterial::alphaTest); }},
    {"leaves.pfx", "size is 0", [](FXLIB::CParticleSystem& s) { first<FXLIB::CPSFace>(s)->setSize(0.f); }},
    {"sparks.pfx", "colour does not show",
     [](FXLIB::CParticleSystem& s) { first<FXLIB::CPSFaceLookAt>(s)->setColor(Util::CRGBA(0, 0, 0, 255)); }},
    {"smoke.pfx", "colour does not show",
     [](FXLIB::CParticleSystem& s)
     { first<FXLIB::CPSFaceLookAt>(s)->setColor(Util::CRGBA(200, 200, 200, 0)); }},
    {"embers.pfx", "fewer than 2 segments",
     [](FXLIB::CParticleSystem& s) { first<FXLIB::CPSRibbon>(s)->setTailNbSegs(1); }},
    {"embers.pfx", "shape is empty",
     [](FXLIB::CParticleSystem& s) { first<FXLIB::CPSRibbon>(s)->setShape(nullptr, 0, false); }},
    {"embers.pfx", "age sampling is off",
     [](FXLIB::CParticleSystem& s) { first<FXLIB::CPSRibbon>(s)->setAgeSampling(false); }},
};

// Returns a changed copy, leaving the demo's own recipe as it was.
CEffectRecipe broken(const CBrokenRule& rule)
{
    CEffectRecipe recipe = SceneBuilder::demoEffectRecipe(rule.file);
    std::function<FXLIB::CParticleSystem*()> build = recipe.build;
    // The original build function is captured by value, because this assignment replaces the
    // member it came from. The rule is captured by reference and must outlive the recipe; the rows
    // of `brokenRules` do, being static.
    recipe.build = [build, &rule]()
    {
        FXLIB::CParticleSystem* system = build();
        rule.breakIt(*system);
        return system;
    };
    return recipe;
}

TEST_F(DemoEffects, ARecipeBreakingAVisibilityRuleIsRefusedNamingTheFileAndTheRule)
{
    for (const CBrokenRule& rule : brokenRules)
    {
        SCOPED_TRACE(std::string(rule.file) + ": " + rule.rule);
        try
        {
            // The result is dropped, as only the exception counts. Reaching the next line means
            // that the recipe was accepted.
            SceneBuilder::makeEffectFile(broken(rule));
            ADD_FAILURE() << "not refused";
        }
        catch (const EBadDescription& e)
        {
            const std::string message = e.what();
            // `rfind` from position 0 can only match at the start, so the message must begin with
            // the file name and a colon, as in "sparks.pfx: ".
            EXPECT_EQ(message.rfind(std::string(rule.file) + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(rule.rule), std::string::npos) << message;
        }
    }
}

TEST_F(DemoEffects, ABuildWithARefusedEffectLeavesThePreviousContent)
{
    const fs::path dir = scratch("content");
    // Clears what an earlier process with the same id may have left, so that the snapshot holds
    // this build's files only.
    fs::remove_all(dir);
    fs::create_directories(dir);
    SceneBuilder::CDemoScene hall = SceneBuilder::describeDemoScene("radiosity_scene2");
    SceneBuilder::buildDemoContent(dir.string(), Content::CBakeQuality::preview(), 1, {hall});
    std::map<std::string, std::vector<uint8_t>> before;
    for (const auto& entry : fs::directory_iterator(dir))
        before[entry.path().filename().string()] = readFile(entry.path());
    // Shows that the first build did write the effect file, so the later comparison covers the
    // very file that the refused recipe names.
    ASSERT_TRUE(before.count("sparks.pfx"));

    // The hall's own effects go first, leaving the broken one as its only effect.
    SceneBuilder::removeEffects(hall);
    // Row 7 is the sparks with the refused blend mode. It carries the same file name as the good
    // effect already in the folder, so an early write would show up as changed bytes.
    hall.runtime.push_back(SceneBuilder::effectsPart({{broken(brokenRules[7]), Util::CVector(), 0.f}}));
    try
    {
        SceneBuilder::buildDemoContent(dir.string(), Content::CBakeQuality::preview(), 1, {hall});
        ADD_FAILURE() << "not refused";
    }
    catch (const EBadDescription& e)
    {
        EXPECT_NE(std::string(e.what()).find("sparks.pfx: the renderer's blend mode is 3"), std::string::npos)
            << e.what();
    }
    // Names and bytes are both compared, so an added, missing or altered file makes the maps
    // differ.
    std::map<std::string, std::vector<uint8_t>> after;
    for (const auto& entry : fs::directory_iterator(dir))
        after[entry.path().filename().string()] = readFile(entry.path());
    EXPECT_TRUE(before == after) << "the content changed";
    fs::remove_all(dir);
}

// The scene file's effect models and instances, read through the engine
// with the effect files as memory files.
struct CPlacedEffect
{
    std::string model; // empty for the class factory's instance
    Util::CVector position;
    float startTime;
    // True only if the instance has an effect model and that model's shape was read; false for the
    // class factory's instance.
    bool shapeRead;
};

// Returns values copied out of the scene, which is destroyed on return.
std::vector<CPlacedEffect> placedEffects(const SceneBuilder::CBuiltScene& built, const std::string& name)
{
    const SceneBuilder::CParticleImageFiles images;
    for (const auto& file : built.files)
        Util::addMemoryFile(file.first, &file.second);
    const std::unique_ptr<Engine::CScene> scene =
        SceneTest::readScene(built.files.at(name + ".scn"), nullptr);
    // Undoes the registration above name by name: those pointers lead into the caller's `built`
    // and must not stay registered after it is gone.
    for (const auto& file : built.files)
        Util::addMemoryFile(file.first, nullptr);
    std::vector<CPlacedEffect> placed;
    for (Engine::CInstance* instance : scene->instances)
        if (auto* fx = dynamic_cast<Engine::CFXInstance*>(instance))
        {
            // Null when the instance has no model or one of another class; the name is then empty
            // and `shapeRead` is false.
            auto* model = dynamic_cast<Engine::CFX*>(fx->model.get());
            placed.push_back({model ? model->getFileName() : std::string(), fx->getWorldMatrix().t,
                              fx->getStartTime(), model && model->getShape()});
        }
    return placed;
}

TEST_F(DemoEffects, TheScenesPlaceTheEffectsWithTheirStartTimes)
{
    const Content::CBakeQuality quality = Content::CBakeQuality::preview();
    SceneBuilder::CBuiltScene atrium =
        SceneBuilder::buildDemoScene(SceneBuilder::describeDemoScene("radiosity_scene1"), quality, 1);
    std::vector<CPlacedEffect> placed = placedEffects(atrium, "radiosity_scene1");
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].model, "") << "the class factory's default effect";

    SceneBuilder::CBuiltScene hall =
        SceneBuilder::buildDemoScene(SceneBuilder::describeDemoScene("radiosity_scene2"), quality, 1);
    placed = placedEffects(hall, "radiosity_scene2");
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].model, "sparks.pfx");
    EXPECT_TRUE(placed[0].shapeRead);

    SceneBuilder::CBuiltScene crypt =
        SceneBuilder::buildDemoScene(SceneBuilder::describeDemoScene("radiosity_scene3"), quality, 1);
    placed = placedEffects(crypt, "radiosity_scene3");
    // Counted by model name, so the check does not depend on the order of the instances in the
    // scene.
    std::map<std::string, int> count;
    for (const CPlacedEffect& p : placed)
    {
        ++count[p.model];
        EXPECT_TRUE(p.shapeRead) << p.model;
        // Inside the crypt (14 x 6 x 24 m, floor at y = -2) and in front of
        // the demo's camera at z = -10.
        EXPECT_TRUE(p.position.x > -7.f && p.position.x < 7.f && p.position.y > -2.f && p.position.y < 4.f &&
                    p.position.z > -8.f && p.position.z < 12.f)
            << p.model;
        EXPECT_FLOAT_EQ(p.startTime, p.model == "smoke.pfx" ? 2.f : 0.f) << p.model; // exact: stored as given
    }
    // Comparing the whole map fixes the total at five instances: a missing, extra or unnamed
    // effect fails as well as a wrong count.
    EXPECT_EQ(count, (std::map<std::string, int>{
                         {"fire.pfx", 2}, {"smoke.pfx", 1}, {"embers.pfx", 1}, {"leaves.pfx", 1}}));
    for (const char* file : {"fire.pfx", "smoke.pfx", "embers.pfx", "leaves.pfx"})
        EXPECT_EQ(crypt.files.at(file), SceneBuilder::makeEffectFile(SceneBuilder::demoEffectRecipe(file)))
            << file << ": the same bytes on every build";
}

TEST_F(DemoEffects, WithoutEffectsTheScenesNameNoEffectFile)
{
    for (const std::string& name : SceneBuilder::demoSceneNames())
    {
        SceneBuilder::CDemoScene scene = SceneBuilder::describeDemoScene(name);
        SceneBuilder::removeEffects(scene);
        // Looks only at the file names that the description lists, after its effects are removed;
        // no scene is built.
        for (const std::string& file : SceneBuilder::demoSceneFiles(scene))
            EXPECT_EQ(file.find(".pfx"), std::string::npos) << name << ": " << file;
    }
}
} // namespace
