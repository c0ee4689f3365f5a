// The light base: lighting modes, the light-side link refresh and its flags,
// the serial form and the light-map list.
#include "engine/layout.h"
#include "engine/light.h"
#include "engine/light_info.h"
#include "engine/light_map.h"
#include "engine/mesh.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "engine_test_util.h"
#include "recording_driver.h"
#include "util/memory_stream.h"
#include "util/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Engine;
using Driver3DTest::CRecordingDriver;
using EngineTest::CBoxInstance;
using EngineTest::CFakeLight;
using Util::CAABBox;
using Util::CVector;

namespace
{
// A box instance that can claim to be skinned.
class CSkinnableInstance : public CBoxInstance
{
public:
    // Read on each isSkinned call, so a test may change it after the instance is in a scene.
    bool skinned = false;
    using CBoxInstance::CBoxInstance;
    bool isSkinned() const override { return skinned; }
};

struct LightFixture : ::testing::Test
{
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    CScene scene;
    // Every test that calls updateInstanceLinks uses this fixture with both layouts set. The mode
    // and flag tests do without layouts, as they never search for instances.
    LightFixture()
    {
        scene.setInstanceLayout(new CLinearLayout);
        scene.setLightLayout(new CLinearLayout);
    }
    // Sets the box before the light enters the scene, so the scene never sees it with another
    // extent.
    CFakeLight* addLight(const std::string& name, const CAABBox& box)
    {
        auto* light = new CFakeLight(name);
        light->box = box;
        scene.addInstance(light);
        return light;
    }
    // Places the instance at x on the first axis. The world matrix is updated by hand, as no frame
    // runs here to carry the local position over.
    CSkinnableInstance* add(const std::string& name, float x)
    {
        auto* instance = new CSkinnableInstance(name);
        instance->localMatrix.t = CVector(x, 0, 0);
        scene.addInstance(instance);
        instance->updateWorldMatrix();
        return instance;
    }
    static std::vector<CInstance*> linked(CLight* light)
    {
        std::vector<CInstance*> out;
        light->getLinkedInstances(out);
        return out;
    }
};
} // namespace

// Runs the ten modes for four devices and two scene defaults, 80 results in all. One light serves
// every combination, since the result depends on the current mode, the scene default and the
// context passed in.
TEST(LightingModes, ResolveAgainstDeviceAndSceneDefault)
{
    // Devices: none; pixel shader 1.4; 2.0 with the second pass; 2.0 without.
    enum
    {
        // These values index the first dimension of expected, so their order must match its rows.
        NoDevice,
        Ps14,
        Ps20Second,
        Ps20
    };
    // expected[device][default 1 or 3][mode 0-9]
    const int expected[4][2][10] = {
        {{0, 1, 1, 1, 4, 5, 6, 7, 8, 9}, {0, 1, 1, 3, 4, 5, 6, 7, 8, 9}},
        {{0, 1, 1, 1, 4, 4, 4, 4, 4, 9}, {0, 1, 1, 3, 4, 4, 4, 4, 4, 9}},
        {{0, 1, 2, 1, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {{0, 1, 1, 1, 4, 5, 6, 7, 8, 9}, {0, 1, 1, 3, 4, 5, 6, 7, 8, 9}},
    };
    CRecordingDriver driver;
    CScene scene;
    auto* light = new CFakeLight("l");
    scene.addInstance(light);
    for (int device = NoDevice; device <= Ps20; ++device)
    {
        // A fresh context for each device keeps the driver of one pass from reaching the next. The
        // first pass sets no driver, so the caps written below have no effect on it.
        CSceneRenderContext ctx;
        if (device != NoDevice)
            ctx.setDriver(&driver);
        driver.caps.pixelShaderMajor = device == Ps14 ? 1 : 2;
        // This entry is the only difference between the last two devices, and it decides whether
        // mode 2 stays 2 or becomes 1.
        driver.caps.renderTargetFormats[24] = device != Ps20;
        ctx.pixelShaderLevel = device == Ps14 ? 0 : 1;
        for (int d = 0; d < 2; ++d)
        {
            scene.defaultLightingMode = d == 0 ? 1 : 3;
            for (int mode = 0; mode < 10; ++mode)
            {
                light->lightingMode = mode;
                EXPECT_EQ(light->getLightingMode(&ctx), expected[device][d][mode])
                    << "device " << device << " default " << scene.defaultLightingMode << " mode " << mode;
            }
        }
    }
    EXPECT_TRUE(isSimpleLightingMode(1) && isSimpleLightingMode(2));
    EXPECT_FALSE(isSimpleLightingMode(0) || isSimpleLightingMode(3) || isSimpleLightingMode(4));
    // Runs one step past both ends of the valid modes, from -1 to 10, so values out of range must
    // answer false too.
    for (int mode = -1; mode < 11; ++mode)
        EXPECT_EQ(isShadowMapMode(mode), mode >= 4 && mode <= 8) << mode;

    // Value 3 defers to the scene here as well, so it becomes 2, the scene's static default. An
    // explicit 0 below is kept and is not mistaken for unset.
    light->staticCasterMode = 3;
    scene.defaultStaticLightingMode = 2;
    EXPECT_EQ(light->getStaticCasterMode(), 2);
    light->staticCasterMode = 0;
    EXPECT_EQ(light->getStaticCasterMode(), 0);
}

TEST_F(LightFixture, UpdateInstanceLinksAddsKeepsAndRemoves)
{
    // The box reaches from -5 to 5. The chair at 0 and the table at 3 lie inside and far at 40
    // lies outside; unlit at 1 is inside but must be left out because its lit flag is off.
    CFakeLight* light = addLight("l", CAABBox(CVector(-5, -5, -5), CVector(5, 5, 5)));
    CSkinnableInstance* chair = add("chair", 0.f);
    CSkinnableInstance* table = add("table", 3.f);
    CSkinnableInstance* far = add("far", 40.f);
    CSkinnableInstance* unlit = add("unlit", 1.f);
    unlit->lit = false;
    // Cleared after the setup, so the 1 expected below can only come from the refresh.
    light->linksChanged = 0;

    light->updateInstanceLinks(&ctx);
    EXPECT_EQ(light->linksDirty, 0);
    EXPECT_EQ(light->linksChanged, 1);
    EXPECT_EQ(linked(light).size(), 2u);
    // New links are reported first, then every link gets an update. The updates run in the
    // opposite order to the additions, with the newest link at the head of the list.
    EXPECT_EQ(light->notices,
              (std::vector<std::string>{"added chair", "added table", "update table", "update chair"}));
    // The refresh marks instances while it compares old and new links. The marks must be clear
    // again on all four, linked or not, or the next refresh would start from stale ones.
    for (CInstance* instance : {(CInstance*)chair, (CInstance*)table, (CInstance*)far, (CInstance*)unlit})
    {
        EXPECT_EQ(instance->linkedMark(), 0) << instance->name;
        EXPECT_EQ(instance->seenMark(), 0) << instance->name;
    }

    // Kept links: only updated, nothing changed.
    light->notices.clear();
    light->linksChanged = 0;
    // nextOfSecond follows the light's side of the links. Both cached results are set by hand, so
    // the zeros expected after the refresh show that it also discards them on links that are kept.
    for (CLightInfo* link = light->links; link; link = link->nextOfSecond)
        link->lightPositionComputed = link->silhouetteComputed = 1;
    light->updateInstanceLinks(&ctx);
    EXPECT_EQ(light->linksChanged, 0);
    EXPECT_EQ(light->notices.size(), 2u);
    for (CLightInfo* link = light->links; link; link = link->nextOfSecond)
    {
        EXPECT_EQ(link->lightPositionComputed, 0);
        EXPECT_EQ(link->silhouetteComputed, 0);
    }

    // The table leaves the box: its link goes, with its hook.
    table->localMatrix.t = CVector(30, 0, 0);
    table->updateWorldMatrix();
    // The table moves from x 3 to 30, past the light's limit of 5. The matrix and the box flag are
    // both renewed by hand, so the refresh works with the new position.
    table->boxDirty = 1;
    light->notices.clear();
    light->updateInstanceLinks(&ctx);
    EXPECT_EQ(light->linksChanged, 1);
    EXPECT_EQ(light->notices, (std::vector<std::string>{"removed table", "update chair"}));
    EXPECT_EQ(linked(light), std::vector<CInstance*>{chair});
    // A link sits in two lists, one for the instance and one for the light. Removal must unhook it
    // from both, and this was the table's only light.
    EXPECT_EQ(table->lightLinks, nullptr);
}

// A static light does not keep a static instance unless its lightMaps hold an entry for that
// instance. Wall and crate both lie in the box and both have kind 1, so the entry alone decides.
TEST_F(LightFixture, StaticLightDropsStaticInstanceWithoutPrecomputedData)
{
    CFakeLight* light = addLight("l", CAABBox(CVector(-5, -5, -5), CVector(5, 5, 5)));
    light->kind = 1;
    CSkinnableInstance* wall = add("wall", 0.f);
    wall->kind = 1;
    CSkinnableInstance* crate = add("crate", 1.f);
    crate->kind = 1;
    // The crate has a precomputed entry: it stays linked.
    Util::CSmartPtr<CLightMap> entry(new CLightMap);
    // The entry is matched to the crate by this pointer; its part lists stay empty and do not
    // matter.
    entry->instance = crate;
    light->lightMaps.push_back(entry);
    light->linksChanged = 0;

    light->updateInstanceLinks(&ctx);
    EXPECT_EQ(linked(light), std::vector<CInstance*>{crate});
    EXPECT_EQ(wall->lightLinks, nullptr);
    // The wall was a candidate and then dropped, so its marks have to be cleared on that path as
    // well.
    EXPECT_EQ(wall->linkedMark(), 0);
    EXPECT_EQ(wall->seenMark(), 0);

    // Only the wall: nothing is linked and linksChanged stays clear.
    light->lightMaps.clear();
    scene.removeInstance(crate);
    // Cleared after the crate is removed, so nothing noted during the removal counts as the work
    // of the refresh.
    light->linksChanged = 0;
    light->notices.clear();
    light->updateInstanceLinks(&ctx);
    EXPECT_EQ(light->links, nullptr);
    EXPECT_EQ(light->linksChanged, 0);
    EXPECT_TRUE(light->notices.empty());
}

// A skinned child or one with an animated parent counts as moving, whether it casts or not. A
// caster is either moving or static, never both. In these cases shadows are active only in
// lighting mode 1, with a moving caster or with a static one and caster mode 1. For example, the
// skinned caster with caster mode 0 gives 1 in mode 1, while a static caster with caster mode 0
// gives 0.
TEST_F(LightFixture, UpdateLinkFlagsTable)
{
    struct Case
    {
        const char* what;
        bool casts, skinned, animatedParent;
        // staticKind goes into the child's kind and affects only the last flag: kind 1 gives 0 and
        // kind 0 gives 1, even when the child moves through skinning.
        int staticKind, lightingMode, casterMode;
        // dynamicShadowsActive, hasStaticCaster, hasMovingCaster, hasMovingInstance, hasNonStaticInstance
        int expected[5];
    } cases[] = {
        {"plain, not casting", false, false, false, 0, 1, 1, {0, 0, 0, 0, 1}},
        {"static caster, mode 1, caster mode 1", true, false, false, 0, 1, 1, {1, 1, 0, 0, 1}},
        {"static caster, mode 0, caster mode 1", true, false, false, 0, 0, 1, {0, 1, 0, 0, 1}},
        {"static caster, mode 1, caster mode 0", true, false, false, 0, 1, 0, {0, 1, 0, 0, 1}},
        {"static kind 1 caster", true, false, false, 1, 1, 1, {1, 1, 0, 0, 0}},
        {"skinned caster, mode 1", true, true, false, 0, 1, 0, {1, 0, 1, 1, 1}},
        {"skinned caster, mode 4", true, true, false, 0, 4, 1, {0, 0, 1, 1, 1}},
        {"skinned, not casting", false, true, false, 1, 1, 1, {0, 0, 0, 1, 0}},
        {"animated parent caster, mode 1", true, false, true, 0, 1, 1, {1, 0, 1, 1, 1}},
        {"animated parent, mode 0", true, false, true, 0, 0, 1, {0, 0, 1, 1, 1}},
    };
    for (const Case& c : cases)
    {
        // A new scene for each case, so no link or flag is carried over from the case before.
        CScene local;
        CFakeLight* light = new CFakeLight("l");
        local.addInstance(light);
        auto* parent = new CBoxInstance("parent");
        local.addInstance(parent);
        auto* child = new CSkinnableInstance("child");
        local.addInstance(child);
        // The child is not animated itself. In the animated cases it moves only through this
        // parent.
        parent->attachChild(child);
        if (c.animatedParent)
            parent->enableAnimation(true);
        child->castsShadows() = c.casts;
        child->skinned = c.skinned;
        child->kind = c.staticKind;
        light->lightingMode = c.lightingMode;
        light->staticCasterMode = c.casterMode;
        // Links the pair directly, without updateInstanceLinks, so only the flag computation is
        // under test. The last two arguments are the list heads of the instance and of the light.
        CLightInfo::link(new CLightInfo, child, light, child->lightLinks, light->links);
        // Starts at 1, so the cases that expect 0 show that the flag is cleared and not just left
        // alone.
        light->dynamicShadowsActive = 1;
        light->linksChanged = 1;

        light->updateLinkFlags(&ctx);
        const int got[5] = {light->dynamicShadowsActive, light->hasStaticCaster, light->hasMovingCaster,
                            light->hasMovingInstance, light->hasNonStaticInstance};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(got[i], c.expected[i]) << c.what << ", flag " << i;
        // updateLinkFlags uses up the change mark, so it must be 0 even where no shadow flag was
        // set.
        EXPECT_EQ(light->linksChanged, 0) << c.what;
    }
}

TEST(LightSerial, VersionTwoRoundTripAndVersionOneModes)
{
    CFakeLight light("lamp");
    light.lightingMode = 6;
    light.staticCasterMode = 0;
    const std::vector<uint8_t> bytes = EngineTest::writeBytes(light);
    // Five bytes of header and version plus two modes of four bytes make 13. The check also guards
    // the iterator arithmetic further down.
    ASSERT_GE(bytes.size(), 13u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5),
              (std::vector<uint8_t>{0x68, 0x67, 0x69, 0x6C, 2}));

    CFakeLight copy;
    EngineTest::readBytes(copy, bytes);
    EXPECT_EQ(copy.name, "lamp");
    EXPECT_EQ(copy.lightingMode, 6);
    EXPECT_EQ(copy.staticCasterMode, 0);

    // Version 1 holds one int32 where version 2 holds the two modes.
    std::vector<uint8_t> old(bytes.begin(), bytes.end() - 4);
    // Byte 4 holds the version, after the four header bytes. The old form was made by cutting four
    // bytes off the end, which leaves one int32 in the place of two.
    old[4] = 1;
    const size_t last = old.size() - 4;
    // Stores 4 in little-endian order. It does not come back as a mode: both modes must read as 3,
    // the value that defers to the scene.
    old[last] = 4, old[last + 1] = 0, old[last + 2] = 0, old[last + 3] = 0;
    CFakeLight older;
    // Both modes start at 0, so the 3 expected afterwards has to come from the read and not from
    // the defaults of a new light.
    older.lightingMode = 0;
    older.staticCasterMode = 0;
    EngineTest::readBytes(older, old);
    EXPECT_EQ(older.lightingMode, 3);
    EXPECT_EQ(older.staticCasterMode, 3);

    std::vector<uint8_t> newer = bytes;
    // Version 3 is one above the newest known form and must be refused, although the rest of the
    // bytes would read as version 2.
    newer[4] = 3;
    CFakeLight refused;
    EXPECT_THROW(EngineTest::readBytes(refused, newer), Util::EVersionException);
}

TEST(LightSerial, LightMapListSharesRecordsById)
{
    CFakeLight a("a"), b("b");
    Util::CSmartPtr<CLightMap> shared(new CLightMap);
    shared->partLists[0].push_back({1, 2});
    a.lightMaps.push_back(shared);
    // An empty entry keeps its place in the list and reads back as null, so the count stays 2.
    a.lightMaps.push_back(Util::CSmartPtr<CLightMap>());
    b.lightMaps.push_back(shared);

    Util::CMemoryStream out(true);
    out.setSequentialIds(true);
    // Both lights go through one stream and are read back in the same order. The record met first
    // under a is then found again by its id under b, which separate streams could not do.
    a.serialLinks(out);
    b.serialLinks(out);

    Util::CMemoryStream in(false);
    in.setBuffer(out.getBuffer());
    CFakeLight ra, rb;
    ra.serialLinks(in);
    rb.serialLinks(in);
    ASSERT_EQ(ra.lightMaps.size(), 2u);
    ASSERT_EQ(rb.lightMaps.size(), 1u);
    ASSERT_TRUE(ra.lightMaps[0]);
    EXPECT_FALSE(ra.lightMaps[1]);
    EXPECT_EQ(ra.lightMaps[0].get(), rb.lightMaps[0].get());
    EXPECT_EQ(ra.lightMaps[0]->partLists[0], (std::vector<std::pair<int32_t, int32_t>>{{1, 2}}));
}

TEST(LightSerial, LightMapListRefusesHugeCountsAndForeignIds)
{
    // Put into each light before a read that fails. The list must still hold exactly this entry
    // afterwards, so a failed read may not clear or partly fill it.
    Util::CSmartPtr<CLightMap> kept(new CLightMap);
    // The instance links part: version 0, no dependents; then the list.
    auto header = [](uint32_t count)
    {
        std::vector<uint8_t> bytes = {0, 0, 0, 0, 0};
        // Writes the count with the lowest byte first: 1 becomes 1, 0, 0, 0 and 0x80000000 becomes
        // 0, 0, 0, 0x80.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(count >> (8 * i)));
        return bytes;
    };

    // A count far beyond the bytes left is refused before anything is reserved.
    {
        std::vector<uint8_t> bytes = header(0x80000000u);
        // Sixteen bytes follow a count of over two thousand million, so the count cannot be true
        // even at one byte for each entry.
        bytes.insert(bytes.end(), 16, 0);
        CFakeLight light;
        light.lightMaps.push_back(kept);
        Util::CMemoryStream in(false);
        in.setBuffer(bytes);
        EXPECT_THROW(light.serialLinks(in), Util::EStreamEndOfData);
        ASSERT_EQ(light.lightMaps.size(), 1u);
        EXPECT_EQ(light.lightMaps[0].get(), kept.get());
    }
    // An id the stream recorded for a mesh is no light map.
    {
        std::vector<uint8_t> bytes = header(1);
        // The entry starts with 5 in little-endian order, the same id under which the mesh is
        // recorded below.
        bytes.insert(bytes.end(), {5, 0, 0, 0, 0, 0, 0, 0});
        Util::CMemoryStream in(false);
        in.setBuffer(bytes);
        Util::CSmartPtr<CMesh> mesh(new CMesh);
        // Must come before serialLinks, so that the id is already known and leads to an object of
        // the wrong class. The mesh pointer keeps that object alive during the read.
        in.recordObject(5, mesh.get());
        CFakeLight light;
        light.lightMaps.push_back(kept);
        EXPECT_THROW(light.serialLinks(in), Util::EStreamFormat);
        ASSERT_EQ(light.lightMaps.size(), 1u);
        EXPECT_EQ(light.lightMaps[0].get(), kept.get());
    }
}
