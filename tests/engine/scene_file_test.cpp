// The scene part of ".scn" files, read back from scenes made with the scene
// writer: versions, duplicate models, names, hierarchy and links, bad files
// (each leaving a loader's previous scene in place), class registration and
// the writer's byte-stable output.
#include "engine/scene.h"

#include "anim/anim_player.h"
#include "anim/track_const.h"
#include "engine/camera.h"
#include "engine/cubic_probe.h"
#include "engine/layout.h"
#include "engine/light_material.h"
#include "engine/lua_material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/planar_probe.h"
#include "engine/register_classes.h"
#include "engine/render_block_rows.h"
#include "program_run.h"
#include "scene_read_back.h"
#include "test_scenes.h"
#include "util/class_registry.h"
#include "util/memory_stream.h"
#include "util/stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Engine;
using SceneBuilder::CSceneWriter;

namespace
{
// The least concrete instance: a point box at its position.
class CPlainInstance : public CInstance
{
public:
    explicit CPlainInstance(IModel* model = nullptr) : CInstance(model) {}
    void computeWorldBBox(Util::CAABBox& box) override { box = Util::CAABBox(worldMatrix.t, worldMatrix.t); }
};

// A model that counts its preloads and names its instances "created".
class CCountingModel : public IModel
{
public:
    // Shared by all instances of the class, so it also counts preloads of a model that the load
    // discards and no test can reach. SetUp resets it for each test.
    static int preloads; // every model's
    int ownPreloads = 0;
    // Travels through the stream, so two models with the same name can be told apart after
    // reading.
    int32_t tag = 0;

    // The defaults let the registry create an empty model, which serial then fills from the
    // stream.
    CCountingModel(const std::string& name = std::string(), int32_t modelTag = 0)
        : IModel(name), tag(modelTag)
    {
    }
    // Must equal the name given to registerClass: the file stores the class by this name and the
    // registry looks it up when reading.
    std::string getClassName() const override { return "CTestCountingModel"; }
    void serial(Util::IMStream& stream) override
    {
        // The same function serves writing and reading, so this order is the file's order for
        // both.
        stream.serialString(m_name);
        stream.serial(tag);
    }
    CInstance* createInstance(CScene*) override
    {
        // The name is given here, before the instance's own data is read, so the scene can list
        // the instance under "created" even if that data renames it later.
        CInstance* instance = new CPlainInstance(this);
        instance->name = "created";
        return instance;
    }
    void preloadResources(CSceneRenderContext*) override
    {
        ++preloads;
        ++ownPreloads;
    }
};
int CCountingModel::preloads = 0;

// A model whose createInstance gives nothing.
class CBarrenModel : public CCountingModel
{
public:
    using CCountingModel::CCountingModel;
    // Needs its own name; with the inherited one the file would read back as a counting model,
    // which does make instances.
    std::string getClassName() const override { return "CTestBarrenModel"; }
    CInstance* createInstance(CScene*) override { return nullptr; }
};

// An instance holding a model through a stream pointer, as a light map holds
// its mesh.
class CModelUser : public CPlainInstance
{
public:
    // A counting pointer, so the model lives on while this instance does, even when the bank keeps
    // another model of that name.
    Util::CSmartPtr<IModel> held;
    std::string getClassName() const override { return "CTestModelUser"; }
    void serial(Util::IMStream& stream) override
    {
        // The base data comes first, then the pointer; reading follows the same sequence.
        CPlainInstance::serial(stream);
        stream.serialPtr(held);
    }
};

// Runs before each test. Registering a name again just replaces its creator, so the repetition
// does no harm.
void registerTestClasses()
{
    registerClasses();
    Util::registerClass("CTestCountingModel", []() -> Util::IStreamable* { return new CCountingModel; });
    Util::registerClass("CTestBarrenModel", []() -> Util::IStreamable* { return new CBarrenModel; });
    Util::registerClass("CTestModelUser", []() -> Util::IStreamable* { return new CModelUser; });
}

using SceneTest::testSceneBytes;

// What the viewer does: a new scene with its layouts and bank, read in full,
// and only then put in place of the previous one.
class CSceneLoader
{
public:
    std::unique_ptr<CScene> scene;
    std::unique_ptr<Anim::CAnimSet> animation;

    // Reads into locals and moves them into the members only after the read has succeeded. When
    // readScene throws, the previous scene and animation are untouched; on success the old ones
    // are destroyed by the assignments.
    void load(const std::vector<uint8_t>& bytes)
    {
        std::unique_ptr<Anim::CAnimSet> set(new Anim::CAnimSet);
        std::unique_ptr<CScene> next = SceneTest::readScene(bytes, nullptr, set.get());
        scene = std::move(next);
        animation = std::move(set);
    }
};

std::unique_ptr<CScene> readScene(const std::vector<uint8_t>& bytes)
{
    CSceneLoader loader;
    loader.load(bytes);
    // A member is not moved implicitly on return, and unique_ptr cannot be copied, hence the
    // explicit move. The animation set is dropped with the loader.
    return std::move(loader.scene);
}

class SceneFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerTestClasses();
        CCountingModel::preloads = 0;
    }
};

TEST_F(SceneFile, VersionZeroLeavesBothModesAtOneAndVersionOneReadsStaticThenDynamic)
{
    std::unique_ptr<CScene> v0 = readScene(testSceneBytes("version0"));
    EXPECT_EQ(v0->defaultStaticLightingMode, 1);
    EXPECT_EQ(v0->defaultLightingMode, 1);
    EXPECT_EQ(v0->instances.size(), 1u);

    // The writer puts 2 first (static), then 5.
    std::unique_ptr<CScene> v1 = readScene(testSceneBytes("version1"));
    EXPECT_EQ(v1->defaultStaticLightingMode, 2);
    EXPECT_EQ(v1->defaultLightingMode, 5);
    // Compares addresses, not values: the caster mode is another way to reach the static lighting
    // field, so writing one changes the other.
    EXPECT_EQ(&v1->defaultStaticCasterMode(), &v1->defaultStaticLightingMode);
}

TEST_F(SceneFile, ModelsGoToTheBankInstancesByModelUseThemAndTheCacheLimitIsRaised)
{
    std::unique_ptr<CScene> scene = readScene(testSceneBytes("version1"));
    ASSERT_TRUE(scene->modelBank);
    // The largest signed 32-bit value, so in practice the size limit does not push models of a
    // loaded scene out of the bank.
    EXPECT_EQ(scene->modelBank->getMaxSize(), 2147483647u);
    IModel* quad = scene->modelBank->find("quad");
    ASSERT_NE(quad, nullptr);
    std::vector<CInstance*> found;
    scene->findInstancesByName("quad1", found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->model.get(), quad);
    EXPECT_EQ(found[0]->scene, scene.get());
    EXPECT_NE(dynamic_cast<CMeshInstance*>(found[0]), nullptr);
}

TEST_F(SceneFile, DuplicateModelNameKeepsTheFirstPreloadedOnceAndALaterPointerToTheSecondStaysValid)
{
    CSceneWriter writer;
    writer.addModel(new CCountingModel("box", 1));
    // Kept in a variable so that the instance below can point at this very object rather than at
    // the name "box", which leads to the first model.
    CCountingModel* second = new CCountingModel("box", 2);
    writer.addModel(second);
    writer.addInstanceByModel("box", new CPlainInstance);
    // The instance's own data points at the discarded model (by its id).
    CModelUser* user = new CModelUser;
    user->name = "user";
    user->held = second;
    writer.addInstance(user);

    std::unique_ptr<CScene> scene = readScene(writer.toBytes());
    auto* kept = dynamic_cast<CCountingModel*>(scene->modelBank->find("box"));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->tag, 1);
    // Once as a model, once through its one instance; never the discarded one.
    EXPECT_EQ(kept->ownPreloads, 2);
    EXPECT_EQ(CCountingModel::preloads, 2);
    std::vector<CInstance*> found;
    scene->findInstancesByName("created", found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->model.get(), kept);
    // The pointer resolved to the discarded model, alive (ASan checks the read).
    scene->findInstancesByName("user", found);
    // Still 1 although `found` held an entry before: findInstancesByName replaces the contents of
    // the vector instead of adding to them.
    ASSERT_EQ(found.size(), 1u);
    auto* held = dynamic_cast<CCountingModel*>(static_cast<CModelUser*>(found[0])->held.get());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->tag, 2);
    EXPECT_EQ(held->getName(), "box");
}

TEST_F(SceneFile, AnInstanceRenamedByItsOwnDataIsFoundUnderBothNames)
{
    // The model's createInstance names the instance "created"; its own data, read afterwards, sets
    // "renamed". The name index keeps both entries while the instance's name field holds the later
    // one.
    CSceneWriter writer;
    writer.addModel(new CCountingModel("m"));
    CInstance* instance = new CPlainInstance;
    instance->name = "renamed";
    writer.addInstanceByModel("m", instance);
    std::unique_ptr<CScene> scene = readScene(writer.toBytes());
    std::vector<CInstance*> created, renamed;
    scene->findInstancesByName("created", created);
    scene->findInstancesByName("renamed", renamed);
    ASSERT_EQ(created.size(), 1u);
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(created[0], renamed[0]);
    EXPECT_EQ(created[0]->name, "renamed");
    // Each instance once in the name walk.
    std::vector<CInstance*> ordered;
    scene->getInstancesInNameOrder(ordered);
    EXPECT_EQ(ordered.size(), 1u);
}

TEST_F(SceneFile, ChildrenAreAttachedByListIndexAndLinksAreRead)
{
    // The scene is a chain: the parent holds the child and the child holds the camera. Each
    // `children` list has direct children only, so the parent's has one entry.
    std::unique_ptr<CScene> scene = readScene(testSceneBytes("hierarchy"));
    std::vector<CInstance*> parent, child, camera;
    scene->findInstancesByName("parent", parent);
    scene->findInstancesByName("child", child);
    scene->findInstancesByName("camera", camera);
    ASSERT_EQ(parent.size(), 1u);
    ASSERT_EQ(child.size(), 1u);
    ASSERT_EQ(camera.size(), 1u);
    EXPECT_EQ(child[0]->parent, parent[0]);
    EXPECT_EQ(camera[0]->parent, child[0]);
    ASSERT_EQ(parent[0]->children.size(), 1u);
    EXPECT_NE(dynamic_cast<CCamera*>(camera[0]), nullptr);
    // The link written by the parent's serialLinks names the child.
    EXPECT_EQ(parent[0]->dependents.count(child[0]), 1u);
}

TEST_F(SceneFile, BadFilesThrowAFormatErrorNamingTheEntryAndTheLoaderKeepsItsScene)
{
    // Built here because the model that makes no instance is a class of this test. The writer is
    // given a plain instance, so the failure arises only on reading.
    CSceneWriter barren;
    barren.addModel(new CBarrenModel("b"));
    barren.addInstanceByModel("b", new CPlainInstance);
    const std::vector<uint8_t> barrenBytes = barren.toBytes();

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message; // part of the exception text
    } cases[] = {
        {"unknown model", testSceneBytes("bad_unknown_model"),
         "instance 2 names the unknown model 'missing'"},
        {"model without instance", barrenBytes, "instance 0: model 'b' made no instance"},
        {"null instance", testSceneBytes("bad_null_instance"), "instance 2 is null"},
        {"child index outside", testSceneBytes("bad_child_index"), "instance 0: child index 7 outside"},
        {"child is itself", testSceneBytes("bad_child_self"), "instance 1: child 1 is the instance itself"},
        {"child is an ancestor", testSceneBytes("bad_child_ancestor"),
         "instance 1: child 0 is the instance itself or"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CSceneLoader loader;
        // Each case first loads a good scene, so that there is something for the failed load to
        // leave in place.
        loader.load(testSceneBytes("version1"));
        CScene* previous = loader.scene.get();
        try
        {
            loader.load(c.bytes);
            ADD_FAILURE() << "no exception";
        }
        catch (const Util::EStreamFormat& e)
        {
            // Only part of the text is compared, but that part names the entry at fault where the
            // file has one.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // The same object as before, and the checks below show its contents are intact as well: 5
        // is the lighting mode stored in "version1".
        EXPECT_EQ(loader.scene.get(), previous);
        std::vector<CInstance*> found;
        loader.scene->findInstancesByName("quad1", found);
        EXPECT_EQ(found.size(), 1u);
        EXPECT_EQ(loader.scene->defaultLightingMode, 5);
    }
}

TEST_F(SceneFile, NewerVersionThrowsBeforeTheSceneChangesAndShortFilesRunOutOfData)
{
    std::unique_ptr<CScene> scene = readScene(testSceneBytes("version1"));
    std::vector<uint8_t> newer = testSceneBytes("version1");
    // Bytes 0 to 3 are the tag and byte 4 is the version. 2 is one more than the newest version
    // read here.
    newer[4] = 2; // the version byte after the tag
    Util::CMemoryStream in(false);
    in.setBuffer(newer);
    // Calls serial on the loaded scene itself, without the loader's swap, so the check below shows
    // that the version is rejected before any instance is touched.
    EXPECT_THROW(scene->serial(in, nullptr), Util::EVersionException);
    EXPECT_EQ(scene->instances.size(), 1u);

    const std::vector<uint8_t> whole = testSceneBytes("hierarchy");
    // 60 ends inside the first model (ASan: the half-read model is not leaked).
    for (size_t cut : {size_t(3), size_t(5), size_t(60), whole.size() / 2, whole.size() - 30})
    {
        // The cuts fall inside the tag (3), just after the version byte (5), in the first model
        // (60), in the middle and 30 bytes before the end. Each must end in the end-of-data error
        // and leave the fresh loader without a scene.
        SCOPED_TRACE(cut);
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + long(cut));
        CSceneLoader loader;
        EXPECT_THROW(loader.load(bytes), Util::EStreamEndOfData);
        EXPECT_EQ(loader.scene, nullptr);
    }
}

TEST_F(SceneFile, AppendedTagsAreNotVerified)
{
    // One changed byte in the four-byte tag, and the file still reads in full: the tag is skipped
    // over, and a mismatch raises no error.
    std::vector<uint8_t> bytes = testSceneBytes("version1");
    bytes[0] = 'X'; // 'scne'
    std::unique_ptr<CScene> scene = readScene(bytes);
    EXPECT_EQ(scene->instances.size(), 1u);
}

TEST_F(SceneFile, TheWriterGivesTheSameBytesTwiceAndAcrossProcesses)
{
    // Builds each scene twice within one process. This cannot show a dependence on object
    // addresses reliably, which is why the separate runs follow.
    for (const std::string& name : SceneBuilder::testSceneNames())
        EXPECT_EQ(testSceneBytes(name), testSceneBytes(name)) << name;

    // Two runs of scene_builder: object addresses differ between processes.
    const std::string base = ::testing::TempDir() + "scene_builder_run";
    std::vector<std::vector<uint8_t>> runs;
    for (int run = 0; run < 2; ++run)
    {
        const std::string dir = base + std::to_string(run);
        ASSERT_EQ(runProgram("mkdir", "-p " + dir).status, 0);
        CProgramRun r = runProgram(SCENE_BUILDER_PROGRAM, "--out " + dir);
        ASSERT_EQ(r.status, 0) << r.output;
        // Opened as binary so that no byte is translated on the way in.
        std::ifstream file(dir + "/all_classes.scn", std::ios::binary);
        runs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        // Without this, two missing files would compare as equal and the test would pass on
        // nothing.
        EXPECT_FALSE(runs.back().empty());
    }
    EXPECT_EQ(runs[0], runs[1]);
    // The program and the writer linked into this test must agree too, not just the two runs with
    // each other.
    EXPECT_EQ(runs[0], testSceneBytes("all_classes"));
    // Without an output folder the program has to report failure through its exit status.
    EXPECT_NE(runProgram(SCENE_BUILDER_PROGRAM, "").status, 0);
}

TEST_F(SceneFile, ASceneNamingEachEngineClassReadsBack)
{
    std::unique_ptr<CScene> scene = readScene(testSceneBytes("all_classes"));
    std::vector<CInstance*> found;
    // Two ways to store an instance, made by a named model or written with its own class; both
    // must come back as mesh instances.
    for (const char* name : {"byModel", "byPointer"})
    {
        scene->findInstancesByName(name, found);
        ASSERT_EQ(found.size(), 1u) << name;
        EXPECT_NE(dynamic_cast<CMeshInstance*>(found[0]), nullptr) << name;
    }
    scene->findInstancesByName("camera", found);
    ASSERT_EQ(found.size(), 1u);
    // Comparing the class name demands the exact class, where a dynamic_cast would also accept one
    // derived from it.
    EXPECT_EQ(found[0]->getClassName(), "CCamera");
    scene->findInstancesByName("bone", found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->getClassName(), "CBone");

    auto* mesh = dynamic_cast<CMesh*>(scene->modelBank->find("quad"));
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->subMeshes.size(), 3u);
    // Sub-meshes keep the order of the file, so each index stands for one material class that the
    // registry had to create.
    EXPECT_EQ(mesh->subMeshes[0].material->getClassName(), "CLuaMaterial");
    EXPECT_EQ(mesh->subMeshes[1].material->getClassName(), "CMaterial");
    EXPECT_EQ(mesh->subMeshes[2].material->getClassName(), "CNullMaterial");
    ASSERT_EQ(scene->renderBlockRows->rows[2].size(), 2u);
    EXPECT_EQ(scene->renderBlockRows->rows[2][0]->lightMaterial->getClassName(), "CLightMaterialLua");
    EXPECT_EQ(scene->renderBlockRows->rows[2][1]->lightMaterial->getClassName(), "CLightMaterial");
}

TEST_F(SceneFile, RegisterClassesRunsOnceAndUnknownClassesFailInTheRegistry)
{
    // A creator put in place of "CMesh" survives a second registerClasses.
    static int made = 0;
    // Replaces the engine's creator with one that counts. The lambda can use `made` without a
    // capture because it is static.
    Util::registerClass("CMesh",
                        []() -> Util::IStreamable*
                        {
                            ++made;
                            return new CMesh;
                        });
    registerClasses();
    // The caller owns the new object, so it is deleted at once. A count of 1 shows that the second
    // registerClasses did not put the engine's creator back.
    delete Util::createClassInstance("CMesh");
    EXPECT_EQ(made, 1);
    // The registry is shared by the whole process, so a plain creator is restored for the tests
    // that read meshes later.
    Util::registerClass("CMesh", []() -> Util::IStreamable* { return new CMesh; });

    CSceneWriter writer;
    CModelUser* user = new CModelUser;
    writer.addInstance(user);
    std::vector<uint8_t> bytes = writer.toBytes();
    // Rename the class in the data: same length, unknown to the registry.
    const std::string from = "CTestModelUser", to = "CTestModelUsex";
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    // Guards the copy below, which would write past the buffer if the name had not been found.
    ASSERT_NE(at, bytes.end());
    std::copy(to.begin(), to.end(), at);
    try
    {
        readScene(bytes);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        // The whole text is compared, so the message is fixed to the letter, its spelling and
        // spacing included.
        EXPECT_EQ(std::string(e.what()), "Unknow class :CTestModelUsex");
    }
}

TEST_F(SceneFile, ProbeModelsStartWithTheirDefaults)
{
    // Supplies createInstance so that the model can be built without a scene or device. The other
    // members are inherited, so the class name and defaults checked are those of CCubicProbe.
    struct CCube : CCubicProbe
    {
        using CCubicProbe::CCubicProbe;
        CInstance* createInstance(CScene*) override { return nullptr; }
    } cube("env");
    EXPECT_EQ(cube.getName(), "env");
    EXPECT_EQ(cube.getClassName(), "CCubicProbe");
    EXPECT_EQ(cube.pooled, 0);
    EXPECT_EQ(cube.size, 128);
    EXPECT_EQ(cube.blurPasses, 0);
    // The same approach for the planar probe, whose width and depth start at 0 until something
    // sets them.
    struct CPlane : CPlanarProbe
    {
        using CPlanarProbe::CPlanarProbe;
        CInstance* createInstance(CScene*) override { return nullptr; }
    } plane("mirror");
    EXPECT_EQ(plane.getName(), "mirror");
    EXPECT_EQ(plane.getClassName(), "CPlanarProbe");
    EXPECT_EQ(plane.width, 0);
    EXPECT_EQ(plane.depth, 0);
}

TEST_F(SceneFile, SetAnimationBindsInstancesWhoseNameIsAPrefixOfTheSet)
{
    CScene scene;
    CInstance* probe = new CPlainInstance;
    probe->name = "probe.";
    CInstance* plain = new CPlainInstance;
    // "probe" also begins "probe.Pos", yet it gets no animation: the name has to include the dot
    // that ends the prefix, as "probe." does.
    plain->name = "probe";
    scene.addInstance(probe);
    scene.addInstance(plain);
    Anim::CAnimSet set;
    set.addTrack("probe.Pos", new Anim::CTrackConst<Util::CVector>(Util::CVector(1, 2, 3)));
    Anim::CAnimPlayer player;
    player.setAnimSet(&set);
    scene.setAnimation(&player);
    ASSERT_NE(probe->getAnimation(), nullptr);
    EXPECT_EQ(plain->getAnimation(), nullptr);
    ASSERT_EQ(player.getEntries().size(), 1u);
    EXPECT_EQ(player.getEntries()[0].first, "probe.");
    // The player's entry and the instance share one animation object, so what the player does to
    // it reaches the instance.
    EXPECT_EQ(player.getEntries()[0].second, probe->getAnimation());

    // Passing null detaches the instances. The player and the set are declared after the scene and
    // so are destroyed before it; after this call the probe no longer refers to an animation.
    scene.setAnimation(nullptr);
    EXPECT_EQ(probe->getAnimation(), nullptr);
}
} // namespace
