// What moves in the demo's scenes, checked on the written files read back
// through the engine: the animation naming rules, quaternion keys on the
// short side, movers inside the indirect-light grid for their whole path, the
// twelve track classes, the builder's refusals, and write-read-write equality.
#include "demo_movers.h"
#include "demo_scenes.h"
#include "scene_rewrite.h"
#include "scene_writer.h"
#include "test_scenes.h"

#include "anim/anim_player.h"
#include "anim/anim_set.h"
#include "anim/animable.h"
#include "anim/track.h"
#include "anim/track_bezier.h"
#include "anim/track_const.h"
#include "anim/track_linear.h"
#include "anim/track_sampled.h"
#include "content/geom/conventions.h"
#include "driver3d/driver_loader.h"
#include "engine/camera.h"
#include "engine/indirect_static_light.h"
#include "engine/lua_material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/metaball.h"
#include "engine/metaball_system.h"
#include "engine/register_classes.h"
#include "engine/scene.h"

#include "scene_read_back.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace SceneBuilder;

namespace
{
// Serves both the suite's shared files and the content builds of the refusal test, so a costlier
// setting here slows both.
const Content::CBakeQuality Quality = Content::CBakeQuality::preview();
// The naming and grid tests run over these three and need each to have tracks, movers and an
// indirect light. The track-class and byte-equality tests run over every name from
// demoSceneNames() instead.
const std::string AnimatedScenes[] = {"radiosity_scene1", "radiosity_scene2", "radiosity_scene3"};

// A scene read from its file bytes, with the tracks that came with it. Pointers taken from find()
// and grid() point into the scene, so the CReadScene must outlive them.
struct CReadScene
{
    std::unique_ptr<Engine::CScene> scene;
    Anim::CAnimSet animation;

    // Gives the first instance of that name, or null if there is none. A duplicate name goes
    // unnoticed here, so tests that care about uniqueness must count for themselves.
    Engine::CInstance* find(const std::string& name) const
    {
        std::vector<Engine::CInstance*> found;
        scene->findInstancesByName(name, found);
        return found.empty() ? nullptr : found.front();
    }
    // Bounds of the light instance named "indirect". dynamic_cast passes a null through, so a
    // missing instance and one of another class both give null; callers assert on it.
    const Util::CAABBox* grid() const
    {
        auto* light = dynamic_cast<Engine::CIndirectStaticLight*>(find("indirect"));
        return light ? &light->bounds : nullptr;
    }
};

std::unique_ptr<CReadScene> readScene(const std::vector<uint8_t>& bytes)
{
    std::unique_ptr<CReadScene> out(new CReadScene);
    out->scene = SceneTest::readScene(bytes, nullptr, &out->animation);
    return out;
}

// Snapshot of a directory's files, keyed by file name. As a map it compares equal whatever order
// the directory lists its entries in, and an added, missing or changed file makes two snapshots
// differ.
std::map<std::string, std::vector<uint8_t>> readDir(const fs::path& dir)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::directory_iterator(dir))
    {
        // Opened as binary so that the bytes are compared exactly as they lie on disk.
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] =
            std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// The quaternions of a key-framed or sampled quaternion track, in order.
std::vector<Util::CQuat> quaternions(const Anim::CTrackBase& track)
{
    // Linear and Bezier tracks hold keys with a time and a value, of which only the value is kept;
    // sampled tracks already hold a plain list of values.
    if (auto* t = dynamic_cast<const Anim::CTrackLinearBase<Util::CQuat>*>(&track))
    {
        std::vector<Util::CQuat> out;
        for (const auto& key : t->keys)
            out.push_back(key.value);
        return out;
    }
    if (auto* t = dynamic_cast<const Anim::CTrackBezierBase<Util::CQuat>*>(&track))
    {
        std::vector<Util::CQuat> out;
        for (const auto& key : t->keys)
            out.push_back(key.value);
        return out;
    }
    if (auto* t = dynamic_cast<const Anim::CTrackSampledBase<Util::CQuat>*>(&track))
        return t->samples;
    // Any other track, such as a float or vector one, gives an empty list, so the caller's loop
    // over neighbouring pairs does nothing.
    return {};
}

// Builds every demo scene once before the first test and keeps only the ".scn" bytes. Each test
// reads its own engine objects from those bytes, so attaching a player or switching animation on
// in one test cannot leak into another.
class DemoMovers : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The three class registrations come before any scene is built or read.
        Driver3D::registerClasses();
        Engine::registerClasses();
        Anim::registerClasses();
        for (const std::string& name : demoSceneNames())
            built()[name + ".scn"] =
                buildDemoScene(describeDemoScene(name), Quality, 2).files.at(name + ".scn");
    }
    static void TearDownTestSuite() { built().clear(); }
    // Each scene's ".scn" bytes, built once for the suite.
    static std::map<std::string, std::vector<uint8_t>>& built()
    {
        // A local static is created on first use, so the map exists by the time SetUpTestSuite
        // fills it, whatever the order of static initialisation across files.
        static std::map<std::string, std::vector<uint8_t>> files;
        return files;
    }
};

// World box of a moving object: a skinned mesh by its bones, anything else by
// its own box.
Util::CAABBox worldBox(Engine::CInstance& instance)
{
    // Null for anything that is not a mesh instance, which then takes the same branch as an
    // unskinned mesh: its own world box.
    auto* mesh = dynamic_cast<Engine::CMeshInstance*>(&instance);
    Util::CAABBox box;
    if (!mesh || !mesh->isSkinned())
    {
        instance.computeWorldBBox(box);
        return box;
    }
    for (size_t i = 0; i < mesh->bones.size(); ++i)
    {
        Util::CAABBox b;
        mesh->bones[i]->computeWorldBBox(b);
        // The first bone's box replaces the default one, so the union holds nothing but bone
        // boxes. A skinned mesh with an empty bone list would return the default box.
        if (i == 0)
            box = b;
        box.min.setMin(b.min);
        box.max.setMax(b.max);
    }
    return box;
}
} // namespace

// Takes each track name apart, finds the instance it drives, and asks that instance's own
// animation whether it has such a value. The set of objects met on the way is then used to require
// a "Pos" track for each.
TEST_F(DemoMovers, TracksAreNamedAfterAnimatedInstancesWithAPosTrackAndShortQuaternions)
{
    for (const std::string& name : AnimatedScenes)
    {
        SCOPED_TRACE(name);
        std::unique_ptr<CReadScene> read = readScene(built().at(name + ".scn"));
        ASSERT_FALSE(read->animation.getTracks().empty());
        std::set<std::string> animated;
        for (const auto& entry : read->animation.getTracks())
        {
            const std::string& track = entry.first;
            // The object's name runs up to and including the first dot: in "flycam.TargetPos" the
            // dot is at index 6, so the object is "flycam." and the value "TargetPos". An instance
            // name with an earlier dot inside it would be cut short.
            const size_t dot = track.find('.');
            ASSERT_NE(dot, std::string::npos) << track;
            const std::string object = track.substr(0, dot + 1);
            Engine::CInstance* instance = read->find(object);
            ASSERT_NE(instance, nullptr) << track << ": no instance named \"" << object << "\"";
            animated.insert(object);
            // The value exists on the instance's animation, with the track's type.
            instance->enableAnimation(true);
            Anim::IAnimable* animable = instance->getAnimation();
            ASSERT_NE(animable, nullptr) << object;
            // Exactly one animated value must carry the track's name. Zero means the track drives
            // nothing, as with a misspelt value; two would make the name ambiguous.
            int matches = 0;
            for (int i = 0; i < animable->getNumAnimatedValues(); ++i)
                if (object + animable->getAnimatedValueName(i) == track)
                {
                    ++matches;
                    EXPECT_EQ(animable->getAnimatedValue(i)->getValueType(), entry.second->getValueType())
                        << track;
                }
            EXPECT_EQ(matches, 1) << track;
            // Switched off again, so that the next track of the same object starts from the same
            // state.
            instance->enableAnimation(false);

            // A quaternion and its negative are the same rotation, but interpolation between
            // neighbours with a negative dot product turns the long way round. Each key or sample
            // must therefore have a dot product of at least zero with the one before it.
            const std::vector<Util::CQuat> quats = quaternions(*entry.second);
            for (size_t i = 1; i < quats.size(); ++i)
                EXPECT_GE(Util::dot(quats[i - 1], quats[i]), 0.f) << track << " keys " << i - 1 << ", " << i;
        }
        for (const std::string& object : animated)
            EXPECT_NE(read->animation.getTrack(object + "Pos"), nullptr) << object;

        float start = 0.f, end = 0.f;
        read->animation.getTimeRange(start, end);
        EXPECT_GT(end, 0.f);
        // Instance time intervals are milliseconds of the scene time: inside
        // the range, and past its end in seconds.
        for (Engine::CInstance* instance : read->scene->instances)
            for (const auto& interval : instance->timeIntervals)
            {
                // For a range ending at 12 s, an interval ending at 12000 passes both upper
                // checks, while one ending at 12 fails the last, since it is not greater than the
                // range's end in seconds.
                EXPECT_GE(interval.first, 0.f) << instance->name;
                EXPECT_LE(interval.second, end * 1000.f) << instance->name;
                EXPECT_GT(interval.second, end) << instance->name << ": looks like seconds";
            }
    }
}

// Plays each scene from start to end in fixed steps, applies the queued transforms as a frame
// would, and compares the world box of every lit mover with the indirect light's bounds.
TEST_F(DemoMovers, EveryMovingObjectStaysInsideTheGridForItsWholePath)
{
    for (const std::string& name : AnimatedScenes)
    {
        SCOPED_TRACE(name);
        std::unique_ptr<CReadScene> read = readScene(built().at(name + ".scn"));
        const Util::CAABBox* grid = read->grid();
        ASSERT_NE(grid, nullptr);
        Anim::CAnimPlayer player;
        player.setAnimSet(&read->animation);
        // Connects the scene to the player, so that each update() below moves its instances.
        read->scene->setAnimation(&player);
        std::vector<Engine::CInstance*> moving;
        // Only instances that receive light matter to the grid. Skinned meshes are named
        // separately because their bones move them even when the mesh instance itself has no
        // animated parent or track.
        for (Engine::CInstance* instance : read->scene->instances)
            if (instance->receivesLight() && (instance->isAnimatedInHierarchy() || instance->isSkinned()))
                moving.push_back(instance);
        ASSERT_FALSE(moving.empty());
        float start = 0.f, end = 0.f;
        read->animation.getTimeRange(start, end);
        size_t samples = 0;
        // One pose every 100 ms, with the end itself left out: a 12 s range gives 0 to 11900 ms,
        // or 120 poses for each mover. An excursion shorter than a step can fall between two
        // poses.
        for (uint32_t ms = 0; ms < uint32_t(end * 1000.f); ms += 100)
        {
            player.update(ms);
            // The render's pass over the queued transforms.
            for (Engine::CInstance* dirty : read->scene->dirtyTransforms)
                if (dirty->transformPending)
                    dirty->updateWorldMatrix();
            // The queue is emptied by hand because no render runs here; otherwise instances from
            // earlier steps would pile up in it.
            read->scene->dirtyTransforms.clear();
            for (Engine::CInstance* instance : moving)
            {
                const Util::CAABBox box = worldBox(*instance);
                // The same slack on all six sides, so that a mover resting exactly on a face does
                // not fail by rounding.
                const float eps = 1e-4f; // metres
                const bool inside = box.min.x >= grid->min.x - eps && box.min.y >= grid->min.y - eps &&
                                    box.min.z >= grid->min.z - eps && box.max.x <= grid->max.x + eps &&
                                    box.max.y <= grid->max.y + eps && box.max.z <= grid->max.z + eps;
                EXPECT_TRUE(inside) << instance->name << " at " << ms << " ms";
                ++samples;
            }
        }
        // Guards against a loop that hardly ran: with a very short time range, the checks above
        // would pass without having looked at much.
        EXPECT_GT(samples, 100u);
        // The player is declared after the scene and so is destroyed first; detaching it keeps the
        // scene from holding a pointer to a dead player.
        read->scene->setAnimation(nullptr);
    }
}

TEST_F(DemoMovers, EachSceneHoldsItsMovers)
{
    {
        SCOPED_TRACE("radiosity_scene1");
        std::unique_ptr<CReadScene> read = readScene(built().at("radiosity_scene1.scn"));
        auto* camera = dynamic_cast<Engine::CCamera*>(read->find("flycam."));
        ASSERT_NE(camera, nullptr);
        for (const char* value : {"Pos", "TargetPos", "Roll", "FOV"})
            EXPECT_NE(read->animation.getTrack(std::string("flycam.") + value), nullptr) << value;
        Engine::CInstance* lift = read->find("lift.");
        ASSERT_NE(lift, nullptr);
        EXPECT_EQ(lift->timeIntervals.size(), 1u);
        auto* debugMesh = dynamic_cast<Engine::CMeshInstance*>(read->find("indirect_VoxelDebugMesh"));
        ASSERT_NE(debugMesh, nullptr);
        // One octahedron (six corners) per grid cell.
        const auto* grid = dynamic_cast<Engine::CIndirectStaticLight*>(read->find("indirect"));
        ASSERT_NE(grid, nullptr);
        // A cubic grid: a gridSize of 16, for example, has 4096 cells and so needs at least 24576
        // vertices. The check is a lower bound, so a mesh that splits corners into several
        // vertices still passes.
        const uint32_t cells = uint32_t(grid->gridSize * grid->gridSize * grid->gridSize);
        EXPECT_GE(debugMesh->getMesh()->vertexCount, cells * 6);
    }
    {
        SCOPED_TRACE("radiosity_scene2");
        std::unique_ptr<CReadScene> read = readScene(built().at("radiosity_scene2.scn"));
        for (const char* mover : {"fan.", "ball.", "crate."})
            EXPECT_NE(read->find(mover), nullptr) << mover;
        for (const char* name : {"worm1", "worm2"})
        {
            auto* worm = dynamic_cast<Engine::CMeshInstance*>(read->find(name));
            ASSERT_NE(worm, nullptr) << name;
            EXPECT_TRUE(worm->isSkinned()) << name;
            EXPECT_EQ(worm->castsShadows(), 1) << name;
            ASSERT_TRUE(worm->getMesh()->silhouette) << name;
            ASSERT_FALSE(worm->bones.empty());
            EXPECT_LE(worm->bones.size(), Engine::CMeshInstance::MaxShaderBones);
            for (auto& bone : worm->bones)
            {
                ASSERT_TRUE(bone.get()) << name;
                // The link must run both ways: the worm lists the bone, and the bone lists the
                // worm among its dependents.
                EXPECT_EQ(bone->dependents.count(worm), 1u) << bone->name;
                // Bone names carry their own trailing dot, so the value name is simply appended.
                // The loop below evaluates these tracks without a null check and relies on this
                // assertion for "Rot".
                ASSERT_NE(read->animation.getTrack(bone->name + "Rot"), nullptr) << bone->name;
            }
            // Each bone's turn follows the body: its along axis (local Y)
            // points at the next bone, at any time. The chord to the next
            // bone is up to 20 degrees off the tangent (cos = 0.94); a turn
            // the wrong way round would be 60 degrees off (cos = 0.44).
            for (float t : {0.f, 1.3f, 7.7f})
                for (size_t k = 0; k + 1 < worm->bones.size(); ++k)
                {
                    // The holder is a generic parameter because "Pos" needs a vector and "Rot" a
                    // quaternion; its type must fit the track that is evaluated.
                    auto at = [&](size_t i, const char* value, auto& holder)
                    { read->animation.getTrack(worm->bones[i]->name + value)->eval(t, holder); };
                    Anim::CAnimedVector here, next;
                    Anim::CAnimedQuat turn;
                    at(k, "Pos", here);
                    at(k + 1, "Pos", next);
                    at(k, "Rot", turn);
                    const Util::CVector along = Util::CMatrix3::fromQuat(turn.value).getJ();
                    const Util::CVector toNext = (next.value - here.value).normed();
                    // Both vectors have unit length, so the dot product is the cosine of the angle
                    // between them. The limit of 0.9 is about 26 degrees, which lets the 20 degree
                    // chord through and stops the 60 degree one.
                    EXPECT_GT(Util::dot(along, toNext), 0.9f) << worm->bones[k]->name << " at " << t << " s";
                }
        }
        auto* lamp = dynamic_cast<Engine::CMetaballSystemAuto*>(read->find("lavalamp"));
        ASSERT_NE(lamp, nullptr);
        EXPECT_LE(lamp->gridSize, 24);
        EXPECT_GT(lamp->ballCount, 0);
        auto* glow = dynamic_cast<Engine::CLuaMaterial*>(lamp->material.get());
        ASSERT_NE(glow, nullptr);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test and leaves the call's arguments free.
        EXPECT_EQ(glow->getFunctionName().rfind("glowing_surface(", 0), 0u) << glow->getFunctionName();
    }
    {
        SCOPED_TRACE("radiosity_scene3");
        std::unique_ptr<CReadScene> read = readScene(built().at("radiosity_scene3.scn"));
        auto* blob = dynamic_cast<Engine::CMetaballSystem*>(read->find("blob."));
        ASSERT_NE(blob, nullptr);
        // This system must be the plain class, whose balls are child instances with tracks of
        // their own, and not the automatic one that the lava lamp uses.
        EXPECT_EQ(dynamic_cast<Engine::CMetaballSystemAuto*>(blob), nullptr);
        EXPECT_LE(blob->gridSize, 24);
        size_t balls = 0;
        for (Engine::CInstance* child : blob->children)
            if (dynamic_cast<Engine::CMetaball*>(child))
            {
                ++balls;
                // The cast checks two things at once: a missing track and a track of any other
                // class both come out as null.
                EXPECT_NE(
                    dynamic_cast<Anim::CTrackBezierVector*>(read->animation.getTrack(child->name + "Pos")),
                    nullptr)
                    << child->name;
            }
        EXPECT_GE(balls, 2u);
    }
}

// The mesh movers are drawn with the normal-mapped moving surface: a height
// image named in the call, tangents in the vertices. The hidden debug mesh
// and the metaball systems (no tangents) keep the plain one.
TEST_F(DemoMovers, MeshMoversCarryNormalMaps)
{
    const struct
    {
        const char* scene;
        const char* instance;
        bool normalMapped;
    } cases[] = {
        {"radiosity_scene1", "lift.", true},  {"radiosity_scene1", "indirect_VoxelDebugMesh", false},
        {"radiosity_scene2", "fan.", true},   {"radiosity_scene2", "ball.", true},
        {"radiosity_scene2", "crate.", true}, {"radiosity_scene2", "worm1", true},
        {"radiosity_scene2", "worm2", true},  {"radiosity_scene2", "lavalamp_base", true},
    };
    // Several rows share a scene, so each one is read on first use and kept for the rows after it.
    std::map<std::string, std::unique_ptr<CReadScene>> scenes;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.scene) + ": " + c.instance);
        // A reference into the map: the first lookup of a scene creates a null entry, which the
        // next lines fill in place.
        std::unique_ptr<CReadScene>& read = scenes[c.scene];
        if (!read)
            read = readScene(built().at(std::string(c.scene) + ".scn"));
        auto* instance = dynamic_cast<Engine::CMeshInstance*>(read->find(c.instance));
        ASSERT_NE(instance, nullptr);
        const Engine::CMesh* mesh = instance->getMesh();
        ASSERT_FALSE(mesh->subMeshes.empty());
        // Both layouts carry the tangent in stream set 0.
        EXPECT_TRUE(mesh->vertexFormat == Content::FORMAT_MOVING_RIGID ||
                    mesh->vertexFormat == Content::FORMAT_SKINNED)
            << std::hex << mesh->vertexFormat;
        for (const auto& subMesh : mesh->subMeshes)
        {
            auto* material = dynamic_cast<Engine::CLuaMaterial*>(subMesh.material.get());
            ASSERT_NE(material, nullptr);
            const std::string call = material->getFunctionName();
            EXPECT_EQ(call.rfind("moving_surface(", 0), 0u) << call;
            // The closing quote and bracket are part of the pattern, so the height image must be
            // the call's last argument. The comparison works in both directions: a plain mover
            // that names such an image fails too.
            EXPECT_EQ(call.find("_h.tga')") != std::string::npos, c.normalMapped) << call;
        }
    }
}

// Pools the class names from all scenes, so a class needs to appear in just one of them. Sets are
// compared for equality, so a class outside the twelve fails the test as surely as a missing one.
TEST_F(DemoMovers, TheTwelveTrackClassesAppearAcrossTheScenes)
{
    std::set<std::string> classes;
    for (const auto& scene : built())
    {
        std::unique_ptr<CReadScene> read = readScene(scene.second);
        for (const auto& entry : read->animation.getTracks())
            classes.insert(entry.second->getClassName());
    }
    const std::set<std::string> twelve = {"CTrackSampledFloat", "CTrackSampledVector", "CTrackSampledQuat",
                                          "CTrackLinearFloat",  "CTrackLinearVector",  "CTrackLinearQuat",
                                          "CTrackBezierFloat",  "CTrackBezierVector",  "CTrackBezierQuat",
                                          "CTrackConstFloat",   "CTrackConstVector",   "CTrackConstQuat"};
    EXPECT_EQ(classes, twelve);
}

TEST_F(DemoMovers, EverySceneFileWritesBackTheSameBytes)
{
    for (const auto& scene : built())
    {
        SCOPED_TRACE(scene.first);
        EXPECT_TRUE(rewriteScene(scene.second) == scene.second);
    }
    // The writer's own test scenes hold the other classes (bones, cameras,
    // null and plain materials, light materials, render-block rows).
    for (const std::string& name : testSceneNames())
    {
        // Test scenes whose names start with "bad_" are left out of the round trip.
        if (name.rfind("bad_", 0) == 0)
            continue;
        SCOPED_TRACE(name);
        CSceneWriter writer;
        ASSERT_TRUE(buildTestScene(name, writer));
        const std::vector<uint8_t> bytes = writer.toBytes();
        if (name == "duplicate_model") // the reader keeps one model of the two
            EXPECT_THROW(rewriteScene(bytes), std::runtime_error);
        else
            EXPECT_TRUE(rewriteScene(bytes) == bytes);
    }
    // Bytes past the animation block are not a scene file the writer made.
    std::vector<uint8_t> longer = built().at("radiosity_scene2.scn");
    // Works on a copy, since the bytes in built() are shared by the whole suite.
    longer.push_back(0);
    EXPECT_THROW(rewriteScene(longer), std::runtime_error);
}

namespace
{
// Adds an animated ball to the scene, named `name`, with the given tracks.
CRuntimePart strayBall(const std::string& name,
                       std::function<void(Anim::CAnimSet&, const std::string&)> tracks)
{
    // The lambda holds copies of the name and the callback because it runs later, when the scene
    // is built, long after this function has returned.
    return {"stray",
            [name, tracks](CSceneAssembly& a)
            {
                auto* ball = new Engine::CMetaball;
                ball->name = name;
                // The radius counts in the grid check: the case whose centre climbs to y = 4.9
                // reaches 5.2 at the top of the ball.
                ball->radius = 0.3f;
                a.writer.addInstance(ball);
                tracks(a.writer.animation, name);
            },
            {}};
}

// A straight run between two points, from 0 to 12 s. With equal points it is still a valid two-key
// track that stays put, which the other cases use as a harmless "Pos".
Anim::CTrackLinearVector* path(const Util::CVector& from, const Util::CVector& to)
{
    auto* track = new Anim::CTrackLinearVector;
    track->keys.resize(2);
    track->keys[0].time = 0.f;
    track->keys[0].value = from;
    track->keys[1].time = 12.f;
    track->keys[1].value = to;
    return track;
}
} // namespace

// Fills a directory with good content, then rebuilds over it with one broken rule at a time. Each
// attempt must throw, name the culprit, and leave every file in the directory as it was.
TEST_F(DemoMovers, ABrokenRuleNamesSceneAndObjectAndLeavesTheContent)
{
    // The process id in the name keeps test runs going on at the same time out of each other's
    // directory.
    const fs::path dir = fs::temp_directory_path() / ("demo_movers_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<CDemoScene> good;
    for (const std::string& name : demoSceneNames())
        good.push_back(describeDemoScene(name));
    buildDemoContent(dir.string(), Quality, 2, good);
    // Taken after the good build, as the state every refused build must leave behind.
    const auto before = readDir(dir);

    using Set = Anim::CAnimSet;
    // Captured by reference in the callbacks below, so it must stay alive until the last build has
    // run.
    const Util::CVector inside(0.f, 0.f, 0.f);
    struct Case
    {
        const char* what;
        CRuntimePart part;
        const char* object;
    };
    // Each row breaks one rule. The row without the dot still names its track "stray.Pos", so the
    // object looked for is "stray." while the instance is called "stray"; that is why its message
    // too must contain "stray.".
    const Case cases[] = {
        {"leaves the grid",
         strayBall("stray.", [&](Set& s, const std::string& n)
                   { s.addTrack(n + "Pos", path(inside, Util::CVector(0.f, 0.f, 30.f))); }),
         "stray."},
        {"pokes out of the grid by its radius",
         strayBall("stray.", [&](Set& s, const std::string& n)
                   { s.addTrack(n + "Pos", path(inside, Util::CVector(0.f, 4.9f, 0.f))); }),
         "stray."},
        {"name without the dot",
         strayBall("stray",
                   [&](Set& s, const std::string& n) { s.addTrack(n + ".Pos", path(inside, inside)); }),
         "stray."},
        {"no Pos track",
         strayBall("stray.", [&](Set& s, const std::string& n)
                   { s.addTrack(n + "Rot", new Anim::CTrackConstQuat(Util::CQuat(1, 0, 0, 0))); }),
         "stray."},
        {"an unknown value",
         strayBall("stray.",
                   [&](Set& s, const std::string& n)
                   {
                       // A valid "Pos" comes first, so that the unknown value is the only thing
                       // wrong.
                       s.addTrack(n + "Pos", path(inside, inside));
                       s.addTrack(n + "Position", path(inside, inside));
                   }),
         "stray."},
        {"quaternion keys on the long side",
         strayBall("stray.",
                   [&](Set& s, const std::string& n)
                   {
                       s.addTrack(n + "Pos", path(inside, inside));
                       auto* rot = new Anim::CTrackLinearQuat;
                       rot->keys.resize(2);
                       rot->keys[0].value = Util::CQuat(1.f, 0.f, 0.f, 0.f);
                       rot->keys[1].time = 12.f;
                       // The dot product with the first key is -0.9, so the keys lie on opposite
                       // sides. Negating this value would give the same rotation with a dot
                       // product of 0.9, a turn of about 52 degrees instead of about 308.
                       rot->keys[1].value = Util::CQuat(-0.9f, 0.f, 0.436f, 0.f);
                       s.addTrack(n + "Rot", rot);
                   }),
         "stray."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that one case's stray part does not carry over into the
        // next.
        std::vector<CDemoScene> scenes = good;
        // Index 1 is radiosity_scene2, the name the message must begin with.
        scenes[1].runtime.push_back(c.part);
        // Another scene changes too, so that a partial write would show.
        scenes[2].emitters[0].colour = Util::CVector(0.2f, 0.2f, 1.f);
        try
        {
            buildDemoContent(dir.string(), Quality, 2, scenes);
            // Reached only if the build did not throw. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << "accepted";
        }
        catch (const EBadDescription& e)
        {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("radiosity_scene2: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.object), std::string::npos) << message;
        }
        // Compares every file's name and bytes, so a rewritten file of any scene, or a leftover
        // temporary one, shows up.
        EXPECT_TRUE(readDir(dir) == before);
    }
    fs::remove_all(dir);
}
