// Instances: the transform queue, the hierarchy, the time filter, screen
// rectangles, stored forms, light links; and the linear layout.
#include "engine/frustum.h"
#include "engine/instance.h"
#include "engine/layout.h"
#include "engine/light_info.h"
#include "engine/light_map.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "sl/shader.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"

#include "recording_driver.h"
#include "util/stream.h"

#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace Engine;
using Driver3DTest::CRecordingDriver;
using EngineTest::CBoxInstance;
using EngineTest::CFakeLight;
using Util::CAABBox;
using Util::CMatrix3;
using Util::CMatrix34;
using Util::CVector;

namespace
{
// Starts from the identity, so the rotation part stays neutral and chained translations simply add
// up; the expected positions in the tests are plain sums.
CMatrix34 translation(float x, float y, float z)
{
    CMatrix34 m = CMatrix34::Identity;
    m.t = CVector(x, y, z);
    return m;
}

// A scene with linear layouts; instances added through it.
struct SceneFixture : ::testing::Test
{
    CScene scene;
    // Both layouts are set before a test adds an instance, and each scene gets objects of its own,
    // so no test sees another's contents.
    SceneFixture()
    {
        scene.setInstanceLayout(new CLinearLayout);
        scene.setLightLayout(new CLinearLayout);
    }
    // Writes localMatrix directly instead of calling setMatrix, then hands the instance to the
    // scene. Tests that depend on world positions bring the matrix up to date first, with
    // updateAll or updateWorldMatrix.
    CBoxInstance* add(const std::string& name, float x = 0.f)
    {
        auto* instance = new CBoxInstance(name);
        instance->localMatrix = translation(x, 0, 0);
        scene.addInstance(instance);
        return instance;
    }
    // Skips instances whose pending flag is already clear, since updating one instance can also
    // bring its ancestors up to date. The list is emptied afterwards, so later checks on
    // dirtyTransforms see just what the test's own calls queued.
    void updateAll()
    {
        for (CInstance* instance : scene.dirtyTransforms)
            if (instance->transformPending)
                instance->updateWorldMatrix();
        scene.dirtyTransforms.clear();
    }
};

// Keeps the order of the list, so comparing the result checks the queue order as well as its
// contents.
std::vector<std::string> names(const std::vector<CInstance*>& list)
{
    std::vector<std::string> out;
    for (CInstance* instance : list)
        out.push_back(instance->name);
    return out;
}
} // namespace

using InstanceQueue = SceneFixture;

TEST_F(InstanceQueue, DescendantsQueuedOnceParentUpdatedFirst)
{
    CBoxInstance* root = add("root", 1.f);
    CBoxInstance* child = add("child", 2.f);
    CBoxInstance* grandchild = add("grandchild", 4.f);
    root->attachChild(child);
    child->attachChild(grandchild);
    updateAll();

    // The grandchild moves first, then the root: the root is queued after
    // its descendants, each of them only once.
    grandchild->setMatrix(translation(8, 0, 0));
    // The grandchild is still pending from its own move, so this call adds the root and the child
    // and leaves the grandchild at the front of the queue.
    root->setMatrix(translation(16, 0, 0));
    EXPECT_EQ(names(scene.dirtyTransforms), (std::vector<std::string>{"grandchild", "root", "child"}));
    // Updating in queue order still gives the parent's new matrix to each child.
    for (CInstance* instance : scene.dirtyTransforms)
        instance->updateWorldMatrix();
    // 16 + 2 + 8 = 26. The grandchild is first in the queue, so its update has to refresh the root
    // and the child before using the child's matrix; with the old parent matrices the sum would be
    // 1 + 2 + 8 = 11.
    EXPECT_EQ(grandchild->worldMatrix.t, CVector(26, 0, 0));
    EXPECT_EQ(child->worldMatrix.t, CVector(18, 0, 0));
    EXPECT_EQ(root->transformPending, 0);

    // The same matrix again neither queues nor dirties the lights.
    scene.dirtyTransforms.clear();
    // Cleared by hand, so that a setMatrix call which wrongly marks the lights would show up
    // below.
    root->lightsDirty = 0;
    root->setMatrix(translation(16, 0, 0));
    EXPECT_TRUE(scene.dirtyTransforms.empty());
    EXPECT_EQ(root->lightsDirty, 0);
    // setActive queues only on a change.
    root->setActive(1);
    EXPECT_TRUE(scene.dirtyTransforms.empty());
    // Switching the root off queues the whole hierarchy: root, child and grandchild make the 3
    // entries.
    root->setActive(0);
    EXPECT_EQ(scene.dirtyTransforms.size(), 3u);
}

TEST_F(InstanceQueue, AttachRefusesCycles)
{
    CBoxInstance* a = add("a");
    CBoxInstance* b = add("b");
    CBoxInstance* c = add("c");
    a->attachChild(b);
    b->attachChild(c);
    updateAll();
    // Covers a cycle of each length in this chain: a is the grandparent of c, b its parent, and c
    // would become its own child.
    for (CBoxInstance* ancestor : {a, b, c})
    {
        try
        {
            c->attachChild(ancestor);
            FAIL() << "attaching " << ancestor->name << " under c was accepted";
        }
        catch (const std::invalid_argument& error)
        {
            const std::string text = error.what();
            // The message has to name both instances in quotes. When the ancestor is c itself,
            // both checks look for the same text.
            EXPECT_NE(text.find("'c'"), std::string::npos) << text;
            EXPECT_NE(text.find("'" + ancestor->name + "'"), std::string::npos) << text;
        }
    }
    // Nothing changed.
    EXPECT_EQ(a->parent, nullptr);
    EXPECT_EQ(b->parent, a);
    EXPECT_EQ(c->parent, b);
    EXPECT_TRUE(c->children.empty());
    // updateAll emptied the queue before the attempts, so an entry here would mean a refused
    // attach had already started to change the hierarchy.
    EXPECT_TRUE(scene.dirtyTransforms.empty());
    a->setMatrix(translation(1, 1, 1)); // ends: no cycle to run around
    EXPECT_EQ(scene.dirtyTransforms.size(), 3u);
    // Moving a child under another parent is fine.
    a->attachChild(c);
    // Attaching an instance that already has a parent moves it: c leaves the children of b in the
    // same call, so it never hangs under two parents.
    EXPECT_EQ(c->parent, a);
    EXPECT_EQ(b->children.size(), 0u);
    EXPECT_EQ(a->findDescendantByName("c"), c);
}

TEST(Instance, FindDescendantIsBreadthFirst)
{
    CBoxInstance root("x"), left("a"), right("b"), deep("x"), shallow("x");
    root.attachChild(&left);
    root.attachChild(&right);
    left.attachChild(&deep);
    right.attachChild(&shallow);
    EXPECT_EQ(root.findDescendantByName("x"), &root);
    // The search covers the starting instance and what lies below it. From left it reaches deep
    // and cannot see shallow, which hangs under right.
    EXPECT_EQ(left.findDescendantByName("x"), &deep);
    EXPECT_EQ(root.findDescendantByName("b"), &right);
    EXPECT_EQ(root.findDescendantByName("none"), nullptr);
    // The instances are locals, so the links are taken apart, leaves first, before the destructors
    // run.
    left.detachChild(&deep);
    right.detachChild(&shallow);
    root.detachChild(&left);
    root.detachChild(&right);
}

TEST(Instance, SetNameOutsideASceneSetsIt)
{
    CBoxInstance instance("old");
    instance.setName("new");
    EXPECT_EQ(instance.name, "new");
}

TEST_F(InstanceQueue, TimeFilter)
{
    CBoxInstance* instance = add("timed");
    struct Case
    {
        float time;
        bool active;
    } cases[] = {{1.f, false}, {2.f, true}, {3.5f, true}, {5.f, true}, {5.5f, false}, {-1.f, true}};
    // The pair has its larger end first and still works as the range from 2 to 5. Both ends belong
    // to it: 2 and 5 are active, 1 and 5.5 are not. The scene time -1 lies outside the range, yet
    // the instance counts as active.
    instance->timeIntervals = {{5.f, 2.f}};
    for (const Case& c : cases)
    {
        scene.sceneTime = c.time;
        EXPECT_EQ(instance->isActiveAtSceneTime(), c.active) << c.time;
    }
    // An empty list means no filter, so a time that the old interval would have refused is
    // accepted.
    instance->timeIntervals.clear();
    scene.sceneTime = 100.f;
    EXPECT_TRUE(instance->isActiveAtSceneTime());
}

TEST_F(InstanceQueue, StampsFollowTheRenderCounter)
{
    CBoxInstance* instance = add("s");
    scene.renderCounter = 7;
    EXPECT_FALSE(instance->isVisibleThisFrame());
    instance->markVisible();
    instance->setStampA();
    EXPECT_TRUE(instance->isVisibleThisFrame());
    EXPECT_TRUE(instance->hasStampA());
    EXPECT_FALSE(instance->hasStampB());
    // Raising the counter is enough to make the marks stale, without visiting the instance to
    // clear them. Marks made at counter 7 no longer count at 8.
    scene.renderCounter = 8;
    EXPECT_FALSE(instance->isVisibleThisFrame());
    EXPECT_FALSE(instance->hasStampA());
}

TEST(Instance, InstRecordRoundTripAndShortRecord)
{
    CBoxInstance instance("Chair");
    instance.localMatrix = translation(1, 2, 3);
    // One light flag is set and the other left at 0, so a reader or writer that swapped the two
    // would be noticed.
    instance.lightFlag1 = 1;
    instance.kind = 1;
    instance.objectMatrix = translation(0, 0, 9);
    instance.timeIntervals = {{1.f, 2.f}, {4.f, 3.f}};
    const std::vector<uint8_t> bytes = EngineTest::writeBytes(instance);
    // Each 48 is a matrix of 12 floats, 4 + 5 is the length and letters of "Chair", and the
    // closing 4 + 16 is a count followed by two intervals of two floats. The sum is 139 bytes.
    ASSERT_EQ(bytes.size(), 4u + (4 + 48 + 4 + 5) + 2 + 4 + 48 + 4 + 16);
    // The leading bytes are spelled out because a round trip alone would still pass if writer and
    // reader changed together, while data stored earlier could no longer be read.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{0x74, 0x73, 0x6e, 0x69, 0x6D, 0x72, 0x66, 0x78}));
    CBoxInstance copy;
    EngineTest::readBytes(copy, bytes);
    EXPECT_EQ(copy.name, "Chair");
    EXPECT_EQ(copy.localMatrix, instance.localMatrix);
    EXPECT_EQ(copy.lightFlag1, 1);
    EXPECT_EQ(copy.lightFlag2, 0);
    EXPECT_EQ(copy.kind, 1);
    EXPECT_EQ(copy.objectMatrix, instance.objectMatrix);
    EXPECT_EQ(copy.timeIntervals, instance.timeIntervals);

    // The record is cut by its last byte, so the failure comes after the name and kind have been
    // read. The target must still hold its old values: a failed read may not leave a half-filled
    // instance.
    CBoxInstance target("kept");
    EXPECT_THROW(EngineTest::readBytes(target, std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)),
                 Util::EStreamEndOfData);
    EXPECT_EQ(target.name, "kept");
    EXPECT_EQ(target.kind, 0);
    EXPECT_TRUE(target.timeIntervals.empty());
}

TEST(Instance, LinksOfAnotherClassAreRefused)
{
    CBoxInstance instance("a"), dependent("b");
    instance.addDependent(&dependent);
    Util::IStreamable notAnInstance;
    Util::CMemoryStream out(true);
    // Builds the links record by hand: version, number of dependents, then one 8-byte object id.
    out.serialVersion(0);
    uint32_t count = 1;
    out.serial(count);
    int64_t id = 5;
    out.serial(id);
    Util::CMemoryStream in(false);
    in.setBuffer(out.getBuffer());
    // Registers the object under id 5, so the reader finds it as already read and must check its
    // type itself.
    in.recordObject(5, &notAnInstance);
    EXPECT_THROW(instance.serialLinks(in), Util::EStreamFormat);
    // The refusal comes before the set is touched, so the old dependent is still there.
    EXPECT_EQ(instance.dependents, std::set<CInstance*>{&dependent});

    // An instance recorded under the id is taken.
    CBoxInstance other("c");
    Util::CMemoryStream again(false);
    again.setBuffer(out.getBuffer());
    again.recordObject(5, static_cast<CInstance*>(&other));
    instance.serialLinks(again);
    // A successful read replaces the set and does not merge into it: the earlier dependent is
    // gone.
    EXPECT_EQ(instance.dependents, std::set<CInstance*>{&other});
}

TEST(Instance, LinksNeverBringObjectsOfTheirOwn)
{
    CBoxInstance instance("a"), known("b");
    instance.addDependent(&known);
    // Writes a links record for the given ids. With withClassName set, a class name follows each
    // id, which is how an object appears in a stream the first time.
    auto links = [](std::vector<int64_t> ids, bool withClassName)
    {
        Util::CMemoryStream out(true);
        out.serialVersion(0);
        uint32_t count = uint32_t(ids.size());
        out.serial(count);
        for (int64_t id : ids)
        {
            out.serial(id);
            if (withClassName)
            {
                std::string name = "CCamera";
                out.serialString(name);
            }
        }
        return out.getBuffer();
    };
    // An id not read before (here followed by a class name, as a first
    // occurrence would be) is refused: it would create an instance nobody owns.
    Util::CMemoryStream in(false);
    in.setBuffer(links({7}, true));
    EXPECT_THROW(instance.serialLinks(in), Util::EStreamFormat);
    EXPECT_EQ(instance.dependents, std::set<CInstance*>{&known});
    // A null entry is skipped.
    Util::CMemoryStream nulls(false);
    nulls.setBuffer(links({0, 9}, false));
    // Id 9 is known to the stream. The record counts two entries, but the null id 0 adds nothing,
    // so the set ends with one dependent.
    nulls.recordObject(9, static_cast<CInstance*>(&known));
    instance.serialLinks(nulls);
    EXPECT_EQ(instance.dependents, std::set<CInstance*>{&known});
}

TEST(Instance, LinksAreWrittenInStreamIdOrder)
{
    // Whatever the addresses, the dependents go out by ascending stream id:
    // both orders of meeting x and y give ids 1, 2.
    CBoxInstance holder("holder"), x("x"), y("y");
    holder.addDependent(&x);
    holder.addDependent(&y);
    // The set is ordered by address, and in one of these two passes that order is the reverse of
    // the id order. Writing in plain set order would then give 2, 1 and fail.
    for (CInstance* first : {static_cast<CInstance*>(&x), static_cast<CInstance*>(&y)})
    {
        CInstance* second = first == &x ? &y : &x;
        Util::CMemoryStream out(true);
        out.setSequentialIds(true);
        // Giving both objects their ids before the holder is written fixes the numbering: the
        // first one met gets 1, the second 2.
        out.serialObjectId(first);
        out.serialObjectId(second);
        holder.serialLinks(out);

        Util::CMemoryStream in(false);
        in.setBuffer(out.getBuffer());
        int64_t skipped = 0;
        // Steps over the two ids written ahead of the holder's record; the version and the count
        // follow them.
        in.serial(skipped);
        in.serial(skipped);
        in.serialVersion(0);
        uint32_t count = 0;
        in.serial(count);
        ASSERT_EQ(count, 2u);
        int64_t ids[2] = {0, 0};
        in.serial(ids[0]);
        in.serial(ids[1]);
        EXPECT_EQ(ids[0], 1);
        EXPECT_EQ(ids[1], 2);
    }
}

TEST(ScreenRect, Intersects)
{
    // The fields are x, y, width, height and the empty flag, so this rectangle ends at 0.5 on both
    // axes. Another one starting at exactly 0.5 shares an edge but no area, and does not
    // intersect.
    const CScreenRect a{0.f, 0.f, 0.5f, 0.5f, 0};
    struct Case
    {
        CScreenRect other;
        bool expected;
    } cases[] = {
        {{0.25f, 0.25f, 0.5f, 0.5f, 0}, true},
        {{0.5f, 0.f, 0.5f, 0.5f, 0}, false}, // touching edges only
        {{0.6f, 0.6f, 0.1f, 0.1f, 0}, false},
        {{0.25f, 0.25f, 0.1f, 0.1f, 1}, true}, // the other's empty flag is not read
    };
    for (const Case& c : cases)
        EXPECT_EQ(a.intersects(c.other), c.expected) << c.other.x;
    // The flag counts on the object whose method is called, not on the argument, so the result can
    // depend on which rectangle asks.
    CScreenRect empty = a;
    empty.empty = 1;
    EXPECT_FALSE(empty.intersects(a));
}

struct ScreenRectFixture : SceneFixture
{
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    CFrustum frustum;
    ScreenRectFixture()
    {
        // The near plane is at z = 1 with edges at -1 and 1, so the projected range -1 to 1 fills
        // the screen, which the rectangle describes as 0 to 1.
        frustum.init(-1.f, 1.f, 1.f, -1.f, 1.f, 100.f);
        ctx.setDriver(&driver);
        ctx.frustum = &frustum;
        ctx.applyDepthRange(); // projection x' = x / z, y' = y / z
    }
    // The instance stands at the origin without rotation, so the box given here is its world box
    // too and the tests can state corners in camera space.
    bool rect(const CAABBox& box, CScreenRect& out)
    {
        CBoxInstance* instance = add("box");
        instance->localBox = box;
        instance->updateWorldMatrix();
        return instance->computeScreenRect(&ctx, out);
    }
};

TEST_F(ScreenRectFixture, BehindTheNearPlaneGivesNothing)
{
    CScreenRect out;
    // The box ends at z = 0.5, short of the near plane at 1, so no part is left to project and the
    // call reports false.
    EXPECT_FALSE(rect(CAABBox(CVector(-1, -1, -5), CVector(1, 1, 0.5f)), out));
}

TEST_F(ScreenRectFixture, BoxInFrontMatchesItsProjectedCorners)
{
    CScreenRect out;
    // Corners at z 2 and 4, x from 0 to 1, y from -1 to 0: the widest
    // projections are at z = 2: x' in [0, 0.5], y' in [-0.5, 0].
    ASSERT_TRUE(rect(CAABBox(CVector(0, -1, 2), CVector(1, 0, 4)), out));
    EXPECT_NEAR(out.x, 0.5f, 1e-6f);
    EXPECT_NEAR(out.width, 0.25f, 1e-6f);
    EXPECT_NEAR(out.y, 0.5f, 1e-6f); // 1 - (0 * 0.5 + 0.5)
    // Screen y runs downwards. The lowest projection, y' = -0.5, lands at 1 - (-0.25 + 0.5) =
    // 0.75, and 0.75 - 0.5 leaves 0.25.
    EXPECT_NEAR(out.height, 0.25f, 1e-6f);
}

TEST_F(ScreenRectFixture, BoxCrossingTheNearPlaneUsesTheCutPoints)
{
    CScreenRect out;
    // From z = -1 to z = 3 with x, y in [0.5, 1]: the cut at z = 1 gives x' = 1.
    ASSERT_TRUE(rect(CAABBox(CVector(0.5f, 0.5f, -1), CVector(1, 1, 3)), out));
    // The left edge comes from the far side: 0.5 / 3 is about 0.167, which lands at 0.583. The
    // corners at z = -1 must not be projected as they are: dividing by -1 would mirror them to the
    // other side of the screen.
    EXPECT_NEAR(out.x, (0.5f / 3.f) * 0.5f + 0.5f, 1e-6f);
    EXPECT_NEAR(out.x + out.width, 1.f, 1e-6f);
    EXPECT_NEAR(out.y, 0.f, 1e-6f);
    EXPECT_NEAR(out.height, 0.5f - (0.5f / 3.f) * 0.5f, 1e-6f);
}

struct LightLinkFixture : SceneFixture
{
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    CFakeLight* addLight(const std::string& name, const CAABBox& box)
    {
        auto* light = new CFakeLight(name);
        light->box = box;
        scene.addInstance(light);
        return light;
    }
    // Reads the links from the light's side. Tests also look at lightLinks on the instance, so
    // both ends of a link are covered.
    std::vector<CInstance*> linked(CFakeLight* light)
    {
        std::vector<CInstance*> out;
        light->getLinkedInstances(out);
        return out;
    }
};

TEST_F(LightLinkFixture, RefreshAddsKeepsAndDropsLinks)
{
    CFakeLight* near = addLight("near", CAABBox(CVector(-5, -5, -5), CVector(5, 5, 5)));
    CFakeLight* far = addLight("far", CAABBox(CVector(50, 50, 50), CVector(60, 60, 60)));
    CBoxInstance* chair = add("chair");
    updateAll();
    // Adding the lights may already have set the flags; clearing them makes sure a 1 further down
    // comes from the refresh.
    near->linksChanged = far->linksChanged = 0;

    chair->refreshLightLinks(&ctx);
    // A new link brings two notices, added and then update; a link that is kept brings the update
    // alone.
    EXPECT_EQ(near->notices, (std::vector<std::string>{"added chair", "update chair"}));
    EXPECT_TRUE(far->notices.empty());
    EXPECT_EQ(linked(near), std::vector<CInstance*>{chair});
    EXPECT_EQ(near->linksChanged, 1);
    EXPECT_EQ(far->linksChanged, 0);
    EXPECT_EQ(chair->lightsDirty, 0);
    // The two marks are working state of the refresh, kept on the lights themselves. They have to
    // be back at 0 at the end, or the next refresh would start from leftovers.
    EXPECT_EQ(near->linkedMark, 0);
    EXPECT_EQ(near->seenMark, 0);

    // Kept: only updated.
    near->notices.clear();
    near->linksChanged = 0;
    chair->refreshLightLinks(&ctx);
    EXPECT_EQ(near->notices, std::vector<std::string>{"update chair"});
    EXPECT_EQ(near->linksChanged, 0);

    // Moved out of reach: dropped, then the far light takes it.
    near->notices.clear();
    chair->setMatrix(translation(55, 55, 55));
    chair->updateWorldMatrix();
    // Marks the cached box as out of date, so the refresh tests the light boxes against the new
    // place. At 55 the chair lies inside the far light's box from 50 to 60.
    chair->boxDirty = 1;
    chair->refreshLightLinks(&ctx);
    EXPECT_EQ(near->notices, std::vector<std::string>{"removed chair"});
    EXPECT_EQ(far->notices, (std::vector<std::string>{"added chair", "update chair"}));
    EXPECT_TRUE(linked(near).empty());
    EXPECT_EQ(near->linksChanged, 1);
    EXPECT_EQ(chair->lightLinks->getLight(), far);
}

TEST_F(LightLinkFixture, UnlitInstanceKeepsEverything)
{
    CFakeLight* light = addLight("l", CAABBox(CVector(-5, -5, -5), CVector(5, 5, 5)));
    CBoxInstance* chair = add("chair");
    chair->lit = false;
    updateAll();
    chair->refreshLightLinks(&ctx);
    EXPECT_TRUE(light->notices.empty());
    // The flag stays set, where a completed refresh clears it, so the work is still due should the
    // instance be lit later.
    EXPECT_EQ(chair->lightsDirty, 1);
}

TEST_F(LightLinkFixture, StaticPairWithoutEntryIsDropped)
{
    CFakeLight* light = addLight("static", CAABBox(CVector(-5, -5, -5), CVector(5, 5, 5)));
    CBoxInstance* wall = add("wall");
    CBoxInstance* table = add("table");
    // Both sides need kind 1 for the pair to count as static. The table keeps its default of 0, so
    // it can link to the same light below.
    light->kind = 1;
    wall->kind = 1;
    updateAll();
    light->linksChanged = 0;
    wall->refreshLightLinks(&ctx);
    EXPECT_TRUE(light->notices.empty());
    EXPECT_EQ(light->linksChanged, 0);
    EXPECT_EQ(wall->lightLinks, nullptr);
    // The marks are cleared even though the pair was dropped without a link.
    EXPECT_EQ(light->linkedMark, 0);
    EXPECT_EQ(light->seenMark, 0);
    // A dynamic instance links to the same light.
    table->refreshLightLinks(&ctx);
    EXPECT_EQ(linked(light), std::vector<CInstance*>{table});
}

TEST_F(LightLinkFixture, StaticPairWithEntryKeepsItsLinkAndAnswersFromTheEntrysMesh)
{
    CFakeLight* light = addLight("static", CAABBox(CVector(-5, -5, -5), CVector(5, 5, 5)));
    CBoxInstance* wall = add("wall");
    light->kind = 1;
    wall->kind = 1;
    Util::CSmartPtr<CMesh> mesh = new CMesh("lit wall");
    mesh->vertexFormat = 0x11;
    // The second submesh gets no material on purpose: asking the link for material 1 must return
    // the default material and not null.
    mesh->subMeshes.resize(2);
    mesh->subMeshes[0].material = new CMaterial;
    mesh->subMeshes[0].systemSet.triLists = {Driver3D::CIndexRange{0, 1}};
    mesh->subMeshes[0].systemSet.indices = {0, 1, 2};
    Util::CSmartPtr<CLightMap> entry = new CLightMap;
    entry->mesh = mesh;
    entry->instance = wall;
    // Placed ahead of the matching entry, so a search that took the first one without comparing
    // instances would fail.
    light->lightMaps.push_back(new CLightMap); // another instance's entry
    light->lightMaps.push_back(entry);
    updateAll();
    ctx.setDriver(&driver);
    wall->refreshLightLinks(&ctx);
    ASSERT_NE(wall->lightLinks, nullptr);
    CLightInfo* link = wall->lightLinks;
    EXPECT_EQ(link->staticEntry, entry.get());
    EXPECT_EQ(link->getNumMaterials(), 2);
    EXPECT_EQ(link->getVertexFormat(&ctx), 0x11u);
    EXPECT_EQ(link->getMaterial(0), mesh->subMeshes[0].material.get());
    EXPECT_EQ(link->getMaterial(1), getDefaultMaterial());
    // Counts its setup calls through a pointer to a variable of the test, which has to outlive the
    // shader. The other overrides do the least the interface allows, and both state block getters
    // return the same block.
    struct CCountingShader : SL::CShader
    {
        int* setups;
        explicit CCountingShader(int* n) : setups(n) {}
        void setup(Driver3D::IDriver*, SL::CShadingContext&) override { ++*setups; }
        void prepare(Driver3D::IDriver*) override {}
        bool hasOverridePass() const override { return false; }
        bool hasAlternatePasses() const override { return false; }
        void enableOverridePass() override {}
        void disableOverridePass() override {}
        void enableAlternatePasses() override {}
        void disableAlternatePasses() override {}
        Driver3D::CStateBlock& getStateBlock(int) override { return block; }
        Driver3D::CStateBlock& getOverrideStateBlock() override { return block; }
        Driver3D::CStateBlock block;
    };
    int setups = 0;
    Util::CSmartPtr<CCountingShader> shader = new CCountingShader(&setups);
    link->renderMaterial(&ctx, 0, shader);
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(driver.count("drawIndexedTriList"), 1);

    // A light with an animated transform has no precomputed entries.
    light->enableAnimation(true);
    // The lookup runs again and also drops the entry stored earlier. Without it the link has no
    // mesh to answer from, so the material count falls to 0.
    EXPECT_FALSE(link->findStaticLightEntry());
    EXPECT_EQ(link->staticEntry, nullptr);
    EXPECT_EQ(link->getNumMaterials(), 0);
}

TEST(LightInfo, UnlinkAllFromEitherSide)
{
    CFakeLight a("a"), b("b");
    CBoxInstance x("x"), y("y");
    // Makes four links, one for each pair. Every link sits in two lists at once, the instance's
    // and the light's, and link updates both list heads.
    for (CFakeLight* light : {&a, &b})
        for (CBoxInstance* instance : {&x, &y})
            CLightInfo::link(new CLightInfo, instance, light, instance->lightLinks, light->links);
    // Removing from the instance's side must also take each link out of the middle or end of the
    // lights' lists, which still hold y.
    CLightInfo::unlinkAll(x.lightLinks);
    EXPECT_EQ(x.lightLinks, nullptr);
    for (CFakeLight* light : {&a, &b})
    {
        std::vector<CInstance*> out;
        light->getLinkedInstances(out);
        EXPECT_EQ(out, std::vector<CInstance*>{&y});
    }
    CLightInfo::unlinkAll(a.links);
    EXPECT_EQ(a.links, nullptr);
    ASSERT_NE(y.lightLinks, nullptr);
    EXPECT_EQ(y.lightLinks->getLight(), &b);
    // Of the two links of y, the one to a went with the light's list; the one to b stands alone,
    // so it has no successor.
    EXPECT_EQ(y.lightLinks->nextOfFirst, nullptr);
    // The remaining link goes with the instance's destructor (and tells the light).
    b.linksChanged = 0;
    {
        // Lives just for this block; its destructor has to unlink it from b, or b would keep a
        // link to a destroyed instance.
        CBoxInstance z("z");
        CLightInfo::link(new CLightInfo, &z, &b, z.lightLinks, b.links);
    }
    EXPECT_EQ(b.linksChanged, 1);
    CLightInfo::unlinkAll(b.links);
    EXPECT_EQ(y.lightLinks, nullptr);
}

TEST(LightInfo, ApplyToContextWritesWOne)
{
    CLightInfo link;
    // Each axis gets a different x value, so two colours written to the wrong places would be
    // noticed.
    for (int i = 0; i < 6; ++i)
        link.axisColors[i] = CVector(float(i), 0.5f, 0.25f);
    link.indirectFactor = CVector(2, 3, 4);
    SL::CShadingContext shading;
    link.applyToContext(shading);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(shading.indirectLight[i], Util::CVector4(float(i), 0.5f, 0.25f, 1.f));
    EXPECT_EQ(shading.indirectLightFactor, Util::CVector4(2, 3, 4, 1.f));
    // This link was never joined to a light or an instance; the lookup must answer false in that
    // state.
    EXPECT_FALSE(link.findStaticLightEntry());
    EXPECT_EQ(link.staticEntry, nullptr);
}

using Layout = SceneFixture;

TEST_F(Layout, SelectInBoxAppendsSelectVisibleReplaces)
{
    CBoxInstance* a = add("a", 0.f);
    CBoxInstance* b = add("b", 30.f);
    CBoxInstance* inactive = add("inactive", 0.f);
    CBoxInstance* timed = add("timed", 0.f);
    inactive->active = 0;
    timed->timeIntervals = {{1.f, 2.f}};
    scene.sceneTime = 5.f;
    updateAll();
    auto& layout = *scene.instanceLayout;
    // The list starts with b, which lies far outside the box at x = 30. It stays in front after
    // selectInBox and is gone after selectVisible.
    std::vector<CInstance*> out{b};
    // Sharing the face at x = 1 is enough to be selected, unlike the screen rectangles, where
    // touching edges do not count. The inactive instance and the one outside its time interval
    // stand at the same place and are left out.
    layout.selectInBox(CAABBox(CVector(1, -1, -1), CVector(2, 1, 1)), out); // touches a
    EXPECT_EQ(out, (std::vector<CInstance*>{b, a}));

    CFrustum frustum;
    frustum.init(-1.f, 1.f, 1.f, -1.f, 1.f, 100.f);
    frustum.volume.setMatrix(translation(0, 0, -10)); // looks at the origin from z = -10
    layout.selectVisible(frustum, out, false);
    EXPECT_EQ(out, std::vector<CInstance*>{a});
    // 1.5 falls inside the interval from 1 to 2, so the timed instance joins; the inactive one
    // stays out whatever the time.
    scene.sceneTime = 1.5f;
    layout.selectVisible(frustum, out, false);
    EXPECT_EQ(out, (std::vector<CInstance*>{a, timed}));
}

TEST_F(Layout, SkyPassSkipsNearAndRightPlanes)
{
    CBoxInstance* behind = add("behind", 0.f);
    CBoxInstance* right = add("right", 0.f);
    CBoxInstance* left = add("left", 0.f);
    behind->localBox =
        CAABBox(CVector(-0.1f, -0.1f, 0.3f), CVector(0.1f, 0.1f, 0.5f)); // before the near plane
    // At z = 10 the view reaches x = 10, so a box at 30 lies well beyond the right plane. The left
    // box is its mirror image.
    right->localBox = CAABBox(CVector(30, -0.1f, 10), CVector(31, 0.1f, 11));
    left->localBox = CAABBox(CVector(-31, -0.1f, 10), CVector(-30, 0.1f, 11));
    updateAll();
    CFrustum frustum;
    frustum.init(-1.f, 1.f, 1.f, -1.f, 1.f, 100.f);
    std::vector<CInstance*> out;
    scene.instanceLayout->selectVisible(frustum, out, false);
    EXPECT_TRUE(out.empty());
    // With the flag set, the near and right planes no longer reject anything. The left box is
    // still refused, which shows the remaining side planes keep working.
    scene.instanceLayout->selectVisible(frustum, out, true);
    EXPECT_EQ(out, (std::vector<CInstance*>{behind, right}));
}

TEST(LinearLayout, RemoveKeepsOrder)
{
    CBoxInstance a("a"), b("b"), c("c");
    CLinearLayout layout;
    for (CInstance* i : {static_cast<CInstance*>(&a), static_cast<CInstance*>(&b),
                         static_cast<CInstance*>(&c), static_cast<CInstance*>(&b)})
        layout.add(i);
    // b was added twice. One call removes its first entry and leaves the later one, turning a, b,
    // c, b into a, c, b.
    layout.remove(&b);
    EXPECT_EQ(layout.instances, (std::vector<CInstance*>{&a, &c, &b}));
    CBoxInstance d("d");
    // Removing an instance that was never added changes nothing.
    layout.remove(&d);
    EXPECT_EQ(layout.instances.size(), 3u);
}

TEST_F(ScreenRectFixture, SetupWorldMatrixFillsTheShadingContext)
{
    CBoxInstance* instance = add("placed", 1.f);
    CMatrix34 m(CMatrix3(CVector(2, 0, 0), CVector(0, 2, 0), CVector(0, 0, 2)), CVector(1, 2, 3));
    instance->setMatrix(m);
    instance->updateWorldMatrix();
    frustum.volume.setMatrix(translation(1, 2, 11));
    // Drops the calls recorded during setup, so the list below holds what setupWorldMatrix sends,
    // and that is a single call.
    driver.clearRecords();
    instance->setupWorldMatrix(&ctx);
    EXPECT_EQ(driver.calls, std::vector<std::string>{"setWorldMatrix()"});
    EXPECT_EQ(driver.world, m);
    EXPECT_EQ(ctx.shadingContext.modelMatrix, m);
    // The device's world matrix copy, which the volume-fog gradient reads,
    // agrees with the model matrix.
    Util::CMatrix4 world;
    // The 4x4 copy is stored transposed relative to the 3x4 matrix, so the expected value is built
    // the same way.
    world.setTransposed(m);
    EXPECT_TRUE(ctx.shadingContext.getWorldMatrix() == world);
    EngineTest::expectMatrixNear(ctx.shadingContext.invertedModelMatrix * m, CMatrix34::Identity, 1e-6f);
    // The camera, 8 units in front of the object's origin, at half scale: (0, 0, 4).
    EXPECT_NEAR(ctx.shadingContext.localViewer.z, 4.f, 1e-6f);
    EXPECT_NEAR(ctx.shadingContext.localViewer.x, 0.f, 1e-6f);
    // The world-view-projection rows are the device's: here the projection
    // times the world matrix (identity view), row 3 = (0, 0, 2, 3).
    EXPECT_FLOAT_EQ(ctx.shadingContext.mvpRows[3].z, 2.f);
    // Row 3 yields the perspective divisor, the depth in front of the camera: with scale 2 and
    // offset 3, a local z becomes 2z + 3.
    EXPECT_FLOAT_EQ(ctx.shadingContext.mvpRows[3].w, 3.f);
}
