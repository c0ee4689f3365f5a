// Environment probes against the recording fake: the stored forms of the
// models and instances, the rectangle helpers, the cube faces, and the two
// probe renders through the real scene render (redraw policy, blur, reference
// mask, reflection and refraction targets, clip planes, mirror flag, pass id)
// with the state they change given back on every way out.
#include "engine/cubic_probe.h"
#include "engine/cubic_probe_instance.h"
#include "engine/frustum.h"
#include "engine/layout.h"
#include "engine/planar_probe.h"
#include "engine/planar_probe_instance.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/class_registry.h"
#include "util/memory_stream.h"

#include "recording_driver.h"

#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>

using namespace Engine;
using Driver3DTest::CRecordingDriver;
using Util::CVector;

namespace
{
// What an instance saw when the scene render drew it.
struct CSeen
{
    std::string who;
    // The scene render's nesting level. The World starts its context at 0, and the tests count
    // probe renders at 1, so a draw recorded at the wrong level shows up as a missing one.
    int depth;
    uint8_t cullInversion;
    uint8_t drawTransparents;
    uint32_t passId;
    // A copy and not a pointer, because ctx->frustum is replaced for a probe render and given back
    // before the test reads the record.
    Util::CMatrix34 camera; // the current frustum's placement
};

// A renderable instance with a fixed world box that records its draws and
// answers the probe questions as set.
class CSpy : public CInstance
{
public:
    // The default box encloses all camera and probe positions used in these tests, so a view
    // frustum meets it whichever way a cube face or a mirrored camera looks. The mask test shrinks
    // it to get a limited screen rectangle.
    Util::CAABBox box{CVector(-1000, -1000, -1000), CVector(1000, 1000, 1000)};
    // The World points this at its shared list for "user" and "room". Spies left at null, such as
    // "glass", are drawn without adding a record, which keeps the counts and indices of the list
    // predictable.
    std::vector<CSeen>* seen = nullptr;
    // Returned by getMaterialFactor. The tests use it to choose between screen-sized and 512 x 512
    // planar targets, and to widen the scissor of the reference mask.
    float margin = 0.f;
    bool reflection = false;
    bool refraction = false;
    struct CUse
    {
        int part;
        float margin;
        // The spy takes no reference to the textures. The tests mostly compare these pointers for
        // identity, and the mask test also reads the size through one while the World and its pool
        // are still alive.
        Driver3D::CTexture* reflection;
        Driver3D::CTexture* refraction;
    };
    std::vector<CUse> uses;

    explicit CSpy(const std::string& spyName) { name = spyName; }
    void computeWorldBBox(Util::CAABBox& out) override { out = box; }
    // Records without drawing anything, so each entry stands for one visit by a scene render.
    // Flags and pass id are read from the context at this moment because the update puts them back
    // before it returns.
    void renderBasePass(CSceneRenderContext* ctx, CMaterial*) override
    {
        if (seen)
            seen->push_back(CSeen{name, ctx->depth, ctx->cullInversion, ctx->drawTransparents,
                                  ctx->currentScene->passId, ctx->frustum->volume.localMatrix});
    }
    // One point list is a draw that neither "user" nor "room" issues in the tests here, so
    // counting drawPointList in the driver's log counts the renders of the mask reference.
    void render(CSceneRenderContext* ctx) override { ctx->driver->drawPointList(0, 1); }
    float getMaterialFactor(CSceneRenderContext*, bool, bool) override { return margin; }
    bool hasReflection(int, CSceneRenderContext*) override { return reflection; }
    bool hasRefraction(int, CSceneRenderContext*) override { return refraction; }
    // This is how a probe draws its user once the images are ready. The textures must be noted
    // here: after the update the shading context holds its former targets again, and the test
    // could no longer tell what the user was given.
    void renderWithWorldMatrix(CSceneRenderContext* ctx, int part, float m) override
    {
        uses.push_back(CUse{part, m, ctx->shadingContext.reflectionTarget.get(),
                            ctx->shadingContext.refractionTarget.get()});
    }
};

// No scene update runs between placing and probing, so the world matrix is refreshed by hand. With
// setMatrix alone the world placement would still be the one from before.
void place(CInstance& instance, const Util::CMatrix34& m)
{
    instance.setMatrix(m);
    instance.updateWorldMatrix();
}

// Unit axes with p as the translation. A frustum placed with it looks along +Z and a mirror placed
// with it faces along +Y.
Util::CMatrix34 at(const CVector& p)
{
    return Util::CMatrix34(Util::CMatrix3(CVector(1, 0, 0), CVector(0, 1, 0), CVector(0, 0, 1)), p);
}

// A camera at `eye` looking along +Z, with the device scene begun and a back
// buffer bound, as the viewer leaves them before the scene render.
struct World
{
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    CFrustum camera;
    CScene scene;
    std::vector<CSeen> seen;
    // Both spies are handed to the scene by addInstance in the constructor, and the tests do not
    // delete them. The plain pointers are kept for setting answers and reading records.
    CSpy* user = new CSpy("user");
    CSpy* room = new CSpy("room");
    Util::CSmartPtr<Driver3D::CTexture> backColour{
        new Driver3DTest::CFakeRenderTarget2D(1, 320, 240, "back")};
    Util::CSmartPtr<Driver3D::CTexture> backDepth{
        new Driver3DTest::CFakeRenderTarget2D(0, 320, 240, "backz")};
    // A marker texture put into the shading context before an update. If the update leaves its own
    // image behind, or clears the slot, the comparison with this pointer fails. The refraction
    // slot stays null to cover that case too.
    Util::CSmartPtr<Driver3D::CTexture> keptReflection{new Driver3DTest::CFakeRenderTarget2D(1, 8, 8, "r")};

    explicit World(const Util::CMatrix34& eye = at(CVector(0, 0, -10)))
    {
        Driver3D::CDisplaySettings settings;
        settings.width = 320;
        settings.height = 240;
        driver.init(settings, "probes", false, 0);
        ctx.setDriver(&driver);
        // The same size as the display settings and the back buffer. The planar test with margin 0
        // expects targets of exactly 320 x 240, which the pool learns from here.
        ctx.renderTargetPool.setScreenSize(320, 240);
        // The window is 2 wide and 1.5 high, the 4:3 ratio of the 320 x 240 back buffer.
        camera.init(-1.f, 1.f, 0.75f, -0.75f, 1.f, 100.f);
        camera.volume.setMatrix(eye);
        ctx.frustum = &camera;
        scene.setInstanceLayout(new CLinearLayout);
        scene.setLightLayout(new CLinearLayout);
        user->seen = &seen;
        room->seen = &seen;
        scene.addInstance(user);
        scene.addInstance(room);
        driver.setRenderTarget(backColour.get(), backDepth.get(), 0);
        // The device view is the inverse of the camera's placement. It has to be set before a test
        // takes its snapshot, since the snapshot compares the view before and after an update.
        driver.setViewMatrix(camera.volume.getInvMatrix());
        ctx.applyDepthRange();
        ctx.shadingContext.reflectionTarget = keptReflection.get();
        driver.beginScene();
        // The log is emptied after beginScene, so that call is not counted. An update that ends
        // the scene and begins it again therefore leaves equal counts of beginScene and endScene,
        // which the refusal tests rely on.
        driver.clearRecords();
    }

    CCubicProbeInstance* addCube(CCubicProbe* model, const CVector& position)
    {
        CCubicProbeInstance* probe = static_cast<CCubicProbeInstance*>(model->createInstance(&scene));
        probe->name = "probe";
        scene.addInstance(probe);
        place(*probe, at(position));
        // The number 2 is the part of the user to draw. It comes back as the part argument of
        // renderWithWorldMatrix, where the cube tests check it; mirrors use 1, so the two cannot
        // be mixed up unnoticed.
        probe->users.push_back({user, 2});
        return probe;
    }
    CPlanarProbeInstance* addMirror(CPlanarProbe* model, const Util::CMatrix34& placement)
    {
        CPlanarProbeInstance* probe = static_cast<CPlanarProbeInstance*>(model->createInstance(&scene));
        probe->name = "mirror";
        scene.addInstance(probe);
        place(*probe, placement);
        probe->users.push_back({user, 1});
        return probe;
    }

    // Each comparison adds 0 or 1. One cube update gives 6 for ("room", 1), one record per face,
    // and 0 for ("user", 1) while the user is hidden.
    int renders(const std::string& who, int depth) const
    {
        int n = 0;
        for (const CSeen& s : seen)
            n += s.who == who && s.depth == depth;
        return n;
    }
};

// The state a probe update must leave as it found it.
struct CStateSnapshot
{
    int depth;
    CFrustum* frustum;
    // The context's own scissor, kept beside the device's below. The two are separate copies, and
    // restoring one without the other would let later draws be cut to the probe's rectangle.
    float rect[4];
    Util::CVector4 deviceScissor;
    bool sceneEnded;
    bool clipPlane0;
    // Compared by identity: a target of equal size and format in this slot would still be wrong,
    // as the scene would go on drawing into a probe's texture.
    Driver3D::CTexture* colour;
    Driver3D::CTexture* depthTarget;
    uint8_t cullInversion;
    bool deviceCullInversion;
    uint32_t passId;
    uint8_t userHidden;
    Util::CMatrix34 view;
    Driver3D::CTexture* reflection;
    Driver3D::CTexture* refraction;

    // Call it once after the test has finished its setup and once after the update. It reads the
    // context, the scene and the recording driver together, so a value put back in the context but
    // not sent to the device is still noticed.
    static CStateSnapshot take(World& w)
    {
        CStateSnapshot s;
        s.depth = w.ctx.depth;
        s.frustum = w.ctx.frustum;
        s.rect[0] = w.ctx.scissor.x;
        s.rect[1] = w.ctx.scissor.y;
        s.rect[2] = w.ctx.scissor.width;
        s.rect[3] = w.ctx.scissor.height;
        s.deviceScissor = w.driver.scissor;
        s.sceneEnded = w.driver.sceneEnded;
        s.clipPlane0 = w.driver.clipPlaneEnabled[0];
        s.colour = w.driver.targets.colorTargets[0].get();
        s.depthTarget = w.driver.targets.depthTarget.get();
        s.cullInversion = w.ctx.cullInversion;
        s.deviceCullInversion = w.driver.cullInversion;
        s.passId = w.scene.passId;
        s.userHidden = w.user->hidden;
        s.view = w.driver.view;
        s.reflection = w.ctx.shadingContext.reflectionTarget.get();
        s.refraction = w.ctx.shadingContext.refractionTarget.get();
        return s;
    }
    void expectEqual(const CStateSnapshot& o, const std::string& where) const
    {
        EXPECT_EQ(depth, o.depth) << where;
        EXPECT_EQ(frustum, o.frustum) << where;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(rect[i], o.rect[i]) << where;
        EXPECT_EQ(deviceScissor, o.deviceScissor) << where;
        EXPECT_EQ(sceneEnded, o.sceneEnded) << where;
        EXPECT_EQ(clipPlane0, o.clipPlane0) << where;
        EXPECT_EQ(colour, o.colour) << where;
        EXPECT_EQ(depthTarget, o.depthTarget) << where;
        EXPECT_EQ(cullInversion, o.cullInversion) << where;
        EXPECT_EQ(deviceCullInversion, o.deviceCullInversion) << where;
        EXPECT_EQ(passId, o.passId) << where;
        EXPECT_EQ(userHidden, o.userHidden) << where;
        // Compared within 1e-5, as a view rebuilt from the camera's placement need not match bit
        // for bit. The helper is not given the label, so a failure here does not name the case.
        EngineTest::expectMatrixNear(view, o.view, 1e-5f);
        EXPECT_EQ(reflection, o.reflection) << where;
        EXPECT_EQ(refraction, o.refraction) << where;
    }
};

// Collects the coefficients of each recorded call for clip plane 0, in call order, so that the
// first entry belongs to the first render.
std::vector<std::vector<float>> clipPlaneCalls(const CRecordingDriver& driver)
{
    std::vector<std::vector<float>> out;
    for (const std::string& c : driver.calls)
        if (c.rfind("setClipPlane(0,", 0) == 0)
        {
            std::vector<float> values;
            // The prefix "setClipPlane(0," is 15 characters long, so the rest starts at the first
            // coefficient. Splitting "0, -1, 0, 0)" at the commas gives four items; strtof skips
            // the leading blanks and stops at the closing bracket.
            std::stringstream in(c.substr(15));
            std::string item;
            while (std::getline(in, item, ','))
                values.push_back(std::strtof(item.c_str(), nullptr));
            out.push_back(values);
        }
    return out;
}

std::vector<uint8_t> bytesOf(const char* text)
{
    // Takes exactly four bytes, so the text must have at least four characters; the terminating
    // zero of a four-letter tag is left out.
    return std::vector<uint8_t>(text, text + 4);
}
} // namespace

// ---- stored forms

TEST(ProbeRecords, ModelsRoundTripWithTheirTags)
{
    CCubicProbe cube("sphere");
    cube.pooled = 1;
    cube.size = 64;
    cube.blurPasses = 3;
    std::vector<uint8_t> bytes = EngineTest::writeBytes(cube);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), bytesOf("bpbc"));
    // Four bytes of tag, one for pooled, four each for size, blurPasses and the length of the
    // name, and the six letters of "sphere": 23 bytes.
    EXPECT_EQ(bytes.size(), 4u + 1 + 4 + 4 + 4 + 6);
    CCubicProbe cubeBack;
    // The defaults are checked before reading because they all differ from the written 64, 3 and
    // 1. A read that filled nothing in would then fail the checks that follow.
    EXPECT_EQ(cubeBack.size, 128);
    EXPECT_EQ(cubeBack.blurPasses, 0);
    EXPECT_EQ(cubeBack.pooled, 0);
    EngineTest::readBytes(cubeBack, bytes);
    EXPECT_EQ(cubeBack.getName(), "sphere");
    EXPECT_EQ(cubeBack.pooled, 1);
    EXPECT_EQ(cubeBack.size, 64);
    EXPECT_EQ(cubeBack.blurPasses, 3);
    EXPECT_FALSE(cubeBack.hasVertexBuffer());

    CPlanarProbe plane("water");
    plane.width = 40;
    // A negative value shows that the sign survives the round trip.
    plane.depth = -6;
    bytes = EngineTest::writeBytes(plane);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), bytesOf("bplp"));
    // Four bytes each for the tag, the width, the depth and the length of the name, then the five
    // letters of "water": 21 bytes.
    EXPECT_EQ(bytes.size(), 4u + 4 + 4 + 4 + 5);
    CPlanarProbe planeBack;
    EngineTest::readBytes(planeBack, bytes);
    EXPECT_EQ(planeBack.getName(), "water");
    EXPECT_EQ(planeBack.width, 40);
    EXPECT_EQ(planeBack.depth, -6);
}

// A cube size the pool has no bucket for would fail every frame that uses the
// probe: reading refuses it and keeps what the model held.
TEST(ProbeRecords, CubeSizeOutsideThePoolIsRefused)
{
    struct Case
    {
        // The accepted sizes are powers of two from 1 to 1024. 0, 3 and -64 are not positive
        // powers of two, and 2048 is one but lies above the largest bucket.
        int32_t size;
        bool accepted;
    } cases[] = {{0, false}, {3, false}, {2048, false}, {-64, false}, {64, true}, {1, true}, {1024, true}};
    for (const Case& c : cases)
    {
        CCubicProbe written("c");
        written.size = c.size;
        // Differs from the default 0, so a refused read that had already stored some of its fields
        // would be caught below.
        written.blurPasses = 2;
        const std::vector<uint8_t> bytes = EngineTest::writeBytes(written);
        CCubicProbe read("old");
        if (c.accepted)
        {
            EngineTest::readBytes(read, bytes);
            EXPECT_EQ(read.size, c.size);
        }
        else
        {
            // The checks after the throw matter as much as the throw: size, blur passes and name
            // must all still be the old ones, so the values have to be tested before any of them
            // is stored.
            EXPECT_THROW(EngineTest::readBytes(read, bytes), Util::EStreamFormat) << c.size;
            EXPECT_EQ(read.size, 128) << c.size;
            EXPECT_EQ(read.blurPasses, 0) << c.size;
            EXPECT_EQ(read.getName(), "old") << c.size;
        }
    }
}

TEST(ProbeRecords, InstancesRoundTripWithTagsAndTheMaskByte)
{
    Util::CSmartPtr<IModel> model(new CCubicProbe("m")); // instances hold their model
    // Made without a scene, so nothing else takes the instance and the unique_ptr deletes it. The
    // model is declared earlier and is therefore released after it.
    std::unique_ptr<CCubicProbeInstance> cube(
        static_cast<CCubicProbeInstance*>(model->createInstance(nullptr)));
    cube->name = "cube";
    cube->useReferenceMask = 1;
    cube->setMatrix(at(CVector(1, 2, 3)));
    std::vector<uint8_t> bytes = EngineTest::writeBytes(*cube);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), bytesOf("rpbc"));
    EXPECT_EQ(bytes.back(), 1); // the mask byte closes the record
    CCubicProbeInstance cubeBack;
    EngineTest::readBytes(cubeBack, bytes);
    EXPECT_EQ(cubeBack.name, "cube");
    EXPECT_EQ(cubeBack.useReferenceMask, 1);
    EXPECT_EQ(cubeBack.getMatrix().t, CVector(1, 2, 3));
    // The kind tells the two sorts of probe apart: 1 for a cube, 0 for a mirror. It is right here
    // although the instance was built without a model.
    EXPECT_EQ(cubeBack.kind, 1);
    EXPECT_EQ(cubeBack.envMap.get(), nullptr);
    EXPECT_EQ(cubeBack.referenceInstance.get(), nullptr);

    Util::CSmartPtr<IModel> planeModel(new CPlanarProbe("p"));
    std::unique_ptr<CPlanarProbeInstance> plane(
        static_cast<CPlanarProbeInstance*>(planeModel->createInstance(nullptr)));
    plane->name = "plane";
    bytes = EngineTest::writeBytes(*plane);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5),
              (std::vector<uint8_t>{'b', 'r', 'p', 'p', 0})); // tag and version 0
    EXPECT_EQ(bytes.back(), 0);
    CPlanarProbeInstance planeBack;
    EngineTest::readBytes(planeBack, bytes);
    EXPECT_EQ(planeBack.name, "plane");
    EXPECT_EQ(planeBack.kind, 0);
    EXPECT_EQ(planeBack.passId, -1);
    // The rectangle is made by the model's createInstance and does not come with the record. This
    // instance was built on its own, so its polygon is empty even after a successful read.
    EXPECT_TRUE(planeBack.polygon.empty());

    // A newer planar version is refused.
    bytes[4] = 1;
    EXPECT_THROW(EngineTest::readBytes(planeBack, bytes), Util::EVersionException);
}

TEST(ProbeRecords, CubeLinksCarryTheReferenceInstance)
{
    // The links pass comes after every instance: the reference is an
    // instance the stream has met.
    CSpy reference("glass");
    CCubicProbeInstance probe;
    probe.referenceInstance = &reference;
    Util::CMemoryStream out(true);
    // Writing the id first makes the reference an object the stream has met. It takes the first
    // eight bytes, which the later parts of the test step over.
    out.serialObjectId(static_cast<CInstance*>(&reference));
    probe.serialLinks(out);
    const std::vector<uint8_t> bytes = out.getBuffer();
    // Eight bytes for the id written above, then the probe's links: five bytes, one version byte
    // and the eight-byte id of the reference, 22 in all. The version byte is thus at index 8 + 5 =
    // 13.
    ASSERT_EQ(bytes.size(), 8u + 1 + 4 + 1 + 8);
    EXPECT_EQ(bytes[8 + 5], 1); // version 1

    CSpy referenceBack("");
    CCubicProbeInstance probeBack;
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    // The same order as in writing. It ties the stored id to referenceBack, so the links read next
    // resolve to the new object and not to the one that was written.
    in.serialObjectId(static_cast<CInstance*>(&referenceBack));
    probeBack.serialLinks(in);
    EXPECT_EQ(probeBack.referenceInstance.get(), &referenceBack);

    // An id the stream never met is refused.
    CCubicProbeInstance orphan;
    Util::CMemoryStream unknown(false);
    // Leaves out the first eight bytes, so the links arrive intact but their id was not introduced
    // to this stream.
    unknown.setBuffer(std::vector<uint8_t>(bytes.begin() + 8, bytes.end()));
    EXPECT_THROW(orphan.serialLinks(unknown), Util::EStreamFormat);

    // No reference: a null id, read back as null.
    CCubicProbeInstance none;
    Util::CMemoryStream nullOut(true);
    none.serialLinks(nullOut);
    // Five zero bytes, the version 1, and eight zero bytes for the null id: 14 bytes.
    EXPECT_EQ(nullOut.getBuffer(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    Util::CMemoryStream nullIn(false);
    nullIn.setBuffer(nullOut.getBuffer());
    // Set before reading, so that the null found afterwards must come from the stream and not from
    // a field that was empty all along.
    none.referenceInstance = &reference;
    none.serialLinks(nullIn);
    EXPECT_EQ(none.referenceInstance.get(), nullptr);

    // Version 0 has no reference.
    Util::CMemoryStream oldIn(false);
    oldIn.setBuffer(std::vector<uint8_t>{0, 0, 0, 0, 0, 0});
    none.referenceInstance = &reference;
    none.serialLinks(oldIn);
    // Reading version 0 leaves the field as it was. The six bytes end with the version, so trying
    // to read an id here would run past the end of the buffer.
    EXPECT_EQ(none.referenceInstance.get(), &reference);
}

TEST(ProbeRecords, RegisteredWithTheirDefaults)
{
    // Has to come before createClassInstance, which finds classes by the name they were registered
    // under.
    Engine::registerClasses();
    std::unique_ptr<Util::IStreamable> cube(Util::createClassInstance("CCubicProbe"));
    // The checked cast stops the test on a wrong type, so the static_cast in the next lines only
    // runs on an object of that type.
    ASSERT_NE(dynamic_cast<CCubicProbe*>(cube.get()), nullptr);
    EXPECT_EQ(static_cast<CCubicProbe*>(cube.get())->size, 128);
    std::unique_ptr<Util::IStreamable> plane(Util::createClassInstance("CPlanarProbe"));
    EXPECT_NE(dynamic_cast<CPlanarProbe*>(plane.get()), nullptr);
    std::unique_ptr<Util::IStreamable> cubeInstance(Util::createClassInstance("CCubicProbeInstance"));
    ASSERT_NE(dynamic_cast<CCubicProbeInstance*>(cubeInstance.get()), nullptr);
    EXPECT_EQ(static_cast<CCubicProbeInstance*>(cubeInstance.get())->model.get(), nullptr);
    std::unique_ptr<Util::IStreamable> planeInstance(Util::createClassInstance("CPlanarProbeInstance"));
    ASSERT_NE(dynamic_cast<CPlanarProbeInstance*>(planeInstance.get()), nullptr);
    EXPECT_TRUE(static_cast<CPlanarProbeInstance*>(planeInstance.get())->polygon.empty());
    std::unique_ptr<Util::IStreamable> flare(Util::createClassInstance("CLensFlare"));
    EXPECT_EQ(flare->getClassName(), "CLensFlare");
}

TEST(ProbeRecords, PooledModelLeavesOneCubeInThePool)
{
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    ctx.setDriver(&driver);
    // The order matters: the unpooled model runs first and must leave the pool empty, otherwise
    // the pooled one could find a cube there and its count would be 0 instead of 1.
    for (uint8_t pooled : {0, 1})
    {
        Util::CSmartPtr<CCubicProbe> model(new CCubicProbe("m"));
        model->size = 32;
        model->pooled = pooled;
        driver.clearRecords();
        model->preloadResources(&ctx);
        EXPECT_EQ(driver.count("createRenderTargetCube"), pooled ? 1 : 0);
    }
    // The pool holds it, free: the next allocation makes none.
    driver.clearRecords();
    // Asks with the same edge length of 32 that the model preloaded. The model itself is gone by
    // now, so the cube must have outlived it in the pool.
    Driver3D::CTextureCubicRenderable* cube = ctx.renderTargetPool.allocPow2RTCubic(1, 32);
    EXPECT_NE(cube, nullptr);
    EXPECT_EQ(driver.count("createRenderTargetCube"), 0);
    ctx.renderTargetPool.freeRT(cube);
}

// ---- geometry helpers

TEST(ProbeGeometry, PlanarModelMakesTheRectangleFromHalfExtents)
{
    Util::CSmartPtr<CPlanarProbe> model(new CPlanarProbe("p"));
    model->width = 4;
    // An odd depth makes the half extent 3.5. Halving as integers would give 3 and fail the corner
    // checks.
    model->depth = 7;
    std::unique_ptr<CPlanarProbeInstance> probe(
        static_cast<CPlanarProbeInstance*>(model->createInstance(nullptr)));
    EXPECT_EQ(probe->passId, -1);
    EXPECT_EQ(probe->kind, 0);
    ASSERT_EQ(probe->polygon.size(), 4u);
    EXPECT_EQ(probe->polygon[0], CVector(-2.f, 0.f, 3.5f));
    EXPECT_EQ(probe->polygon[1], CVector(2.f, 0.f, 3.5f));
    EXPECT_EQ(probe->polygon[2], CVector(2.f, 0.f, -3.5f));
    EXPECT_EQ(probe->polygon[3], CVector(-2.f, 0.f, -3.5f));
    EXPECT_FALSE(probe->isRenderable());
    EXPECT_FALSE(probe->receivesLight());
}

// The box is the empty box at the probe's position, also for negative
// coordinates (a box from the origin to twice the position would be inverted).
TEST(ProbeGeometry, ProbeBoxIsEmptyAtThePosition)
{
    for (const CVector& p : {CVector(1, 2, 3), CVector(-4, 5, -6), CVector(0, 0, 0)})
    {
        CCubicProbeInstance probe;
        place(probe, at(p));
        Util::CAABBox box;
        probe.computeWorldBBox(box);
        EXPECT_EQ(box.min, p);
        EXPECT_EQ(box.max, p);
        // A box without volume must still count as touched by a box around it, or a spatial search
        // would miss the probe.
        EXPECT_TRUE(box.intersects(Util::CAABBox(p - CVector(1, 1, 1), p + CVector(1, 1, 1))));
    }
}

TEST(ProbeGeometry, IntersectRect)
{
    // In the third case the left edge is max(-0.5, 0) = 0 and the right edge min(-0.5 + 1, 1) =
    // 0.5, so the width shrinks from 1 to 0.5. Rectangles that only share an edge count as
    // separate, because their overlap would have zero width or height.
    struct Case
    {
        CScreenRect rect, other;
        bool overlap;
        CScreenRect result;
    } cases[] = {
        {{0, 0, 1, 1}, {0.25f, 0.25f, 0.5f, 0.5f}, true, {0.25f, 0.25f, 0.5f, 0.5f}},
        {{0.5f, 0.5f, 1, 1}, {0, 0, 1, 1}, true, {0.5f, 0.5f, 0.5f, 0.5f}},
        {{-0.5f, 0.25f, 1, 0.5f}, {0, 0, 1, 1}, true, {0, 0.25f, 0.5f, 0.5f}},
        {{0, 0, 0.5f, 0.5f}, {0.5f, 0, 0.5f, 0.5f}, false, {}}, // touching on the right
        {{0, 0, 0.5f, 0.5f}, {0, 0.5f, 0.5f, 0.5f}, false, {}}, // touching below
        {{0.5f, 0, 0.5f, 0.5f}, {0, 0, 0.5f, 0.5f}, false, {}}, // touching on the left
        {{0, 0.5f, 0.5f, 0.5f}, {0, 0, 0.5f, 0.5f}, false, {}}, // touching above
        {{2, 2, 1, 1}, {0, 0, 1, 1}, false, {}},
    };
    for (const Case& c : cases)
    {
        CScreenRect rect = c.rect;
        EXPECT_EQ(intersectRect(rect, c.other), c.overlap);
        // The result is written into the first argument. Without an overlap that argument must
        // keep its old value, so the original rectangle is the expected one.
        const CScreenRect& expected = c.overlap ? c.result : c.rect;
        EXPECT_FLOAT_EQ(rect.x, expected.x);
        EXPECT_FLOAT_EQ(rect.y, expected.y);
        EXPECT_FLOAT_EQ(rect.width, expected.width);
        EXPECT_FLOAT_EQ(rect.height, expected.height);
    }
}

TEST(ProbeGeometry, CubeFaceTable)
{
    // In each row right equals up cross forward. For face 0 that is Y x X = -Z, for face 2 it is
    // -Z x Y = X. A changed row must keep this relation, or its face comes out mirrored.
    const CVector X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
    const CVector forward[6] = {X, -X, Y, -Y, Z, -Z};
    const CVector right[6] = {-Z, Z, X, X, X, -X};
    const CVector up[6] = {Y, Y, -Z, Z, Y, Y};
    for (int face = 0; face < 6; ++face)
    {
        const CCubeFaceAxes& axes = CCubicProbeInstance::getFaceAxes(face);
        EXPECT_EQ(axes.forward, forward[face]) << face;
        EXPECT_EQ(axes.right, right[face]) << face;
        EXPECT_EQ(axes.up, up[face]) << face;
    }
}

TEST(ProbeGeometry, RenderTargetSetSaverPutsTheSetBack)
{
    CRecordingDriver driver;
    Util::CSmartPtr<Driver3D::CTexture> a(new Driver3DTest::CFakeRenderTarget2D(1, 4, 4, "a"));
    Util::CSmartPtr<Driver3D::CTexture> b(new Driver3DTest::CFakeRenderTarget2D(1, 4, 4, "b"));
    driver.setRenderTarget(a.get(), nullptr, 0);
    {
        CRenderTargetSetSaver saver(&driver);
        // Changes colour, depth and face number at once, so each of the three checks below would
        // fail if the saver left out that part.
        driver.setRenderTarget(b.get(), b.get(), 3);
    }
    EXPECT_EQ(driver.targets.colorTargets[0].get(), a.get());
    EXPECT_EQ(driver.targets.depthTarget.get(), nullptr);
    EXPECT_EQ(driver.targets.cubeFaces[0], 0);
}

// ---- cube probes

// A cube of its own is drawn on first use and after each loss of contents; a
// pooled one on every use. Each face renders through a 90-degree camera at
// the probe along the face table, with the users hidden.
TEST(CubeProbe, RedrawPolicyAndFaces)
{
    for (uint8_t pooled : {0, 1})
    {
        World w;
        CCubicProbe* model = new CCubicProbe("model");
        model->pooled = pooled;
        model->size = 32;
        Util::CSmartPtr<IModel> keep(model);
        CCubicProbeInstance* probe = w.addCube(model, CVector(5, 6, 7));
        // A cube of its own draws six faces on first use, none on the next two updates, and six
        // again once its contents are lost. A pooled cube may have served another probe in
        // between, so it draws six each time.
        const int expected[4] = {6, pooled ? 6 : 0, pooled ? 6 : 0, 6};
        for (int update = 0; update < 4; ++update)
        {
            if (update == 3 && !pooled) // a device reset loses the contents
                static_cast<Driver3DTest::CFakeRenderTargetCube*>(probe->envMap.get())->contentsLost = true;
            // Leaves only the last update in the log for the pooled case. The log of the other
            // case is kept whole, because the creation call checked below comes from its first
            // update.
            if (update == 3 && pooled)
                w.driver.clearRecords();
            w.seen.clear();
            probe->updateEnvMap(&w.ctx);
            EXPECT_EQ(w.renders("room", 1), expected[update]) << int(pooled) << " update " << update;
            EXPECT_EQ(w.renders("user", 1), 0) << "users never appear in their own probe";
            EXPECT_EQ(w.user->hidden, 0);
            // The user is drawn on each update, also when the faces were not redrawn, so its uses
            // grow by one per round.
            ASSERT_EQ(w.user->uses.size(), size_t(update + 1));
            EXPECT_EQ(w.user->uses.back().part, 2);
        }
        if (!pooled)
        {
            // One creation over all four updates: lost contents are drawn again into the existing
            // texture, and no second one is made.
            EXPECT_EQ(w.driver.count("createRenderTargetCube"), 1);
            ASSERT_NE(w.driver.indexOf("createRenderTargetCube"), -1);
            EXPECT_EQ(w.driver.calls[w.driver.indexOf("createRenderTargetCube")],
                      "createRenderTargetCube(1, 32, #CM.probe.EnvMap)");
            EXPECT_EQ(probe->envMap->addressU, Driver3D::TADDRESS_CLAMP);
            EXPECT_EQ(probe->envMap->addressW, Driver3D::TADDRESS_CLAMP);
        }
        // The faces of the last update: targets, clears and cameras.
        int from = 0;
        for (int face = 0; face < 6; ++face)
        {
            from = w.driver.indexOf("setRenderTarget", from);
            ASSERT_NE(from, -1);
            const std::string& call = w.driver.calls[from];
            // The recorded call ends with the face number and a bracket, for example " 4)", so the
            // last three characters identify the face.
            EXPECT_EQ(call.substr(call.size() - 3), " " + std::to_string(face) + ")") << call;
            // The clear must be the very next call. Anything drawn between binding the face and
            // clearing it would be wiped out.
            EXPECT_EQ(w.driver.calls[from + 1], "clear(7, 4278190080, 1, 0)");
            ++from;
            const CCubeFaceAxes& axes = CCubicProbeInstance::getFaceAxes(face);
            // The list was cleared before the last update and the user is hidden in it, so the
            // first six records are those of "room", in the order of the faces.
            const CSeen& s = w.seen[size_t(face)];
            EXPECT_EQ(s.camera.m.getI(), axes.right);
            EXPECT_EQ(s.camera.m.getJ(), axes.up);
            EXPECT_EQ(s.camera.m.getK(), axes.forward);
            EXPECT_EQ(s.camera.t, CVector(5, 6, 7));
        }
        // Reflection and refraction: the cube itself without the mask; the
        // context's own textures come back.
        const CSpy::CUse& use = w.user->uses.back();
        // Without the mask the user gets one and the same cube for both purposes.
        EXPECT_EQ(use.reflection, use.refraction);
        EXPECT_NE(use.reflection, nullptr);
        EXPECT_EQ(w.ctx.shadingContext.reflectionTarget.get(), w.keptReflection.get());
        EXPECT_EQ(w.ctx.shadingContext.refractionTarget.get(), nullptr);
    }
}

TEST(CubeProbe, BlurPassesThroughTwoTargets)
{
    for (int passes : {1, 2})
    {
        World w;
        Util::CSmartPtr<IModel> model(new CCubicProbe("model"));
        CCubicProbe& cubeModel = static_cast<CCubicProbe&>(*model);
        cubeModel.size = 64;
        cubeModel.blurPasses = passes;
        CCubicProbeInstance* probe = w.addCube(&cubeModel, CVector(0, 0, 0));
        probe->updateEnvMap(&w.ctx);
        EXPECT_EQ(w.renders("room", 1), 6);

        // Two 64 x 64 work targets besides the depth target.
        int workTargets = 0;
        // Matched as whole text: the leading 1 excludes the depth target, which is created with 0.
        // The count stays at two for any number of passes, since the passes alternate between the
        // same pair.
        for (const std::string& c : w.driver.calls)
            workTargets += c == "createRenderTarget2D(1, 64, 64, , false)";
        EXPECT_EQ(workTargets, 2);
        // One copy per face, whether there are one or two passes: the face goes through the work
        // targets and only the final result is copied into the cube.
        EXPECT_EQ(w.driver.count("copyTexture"), 6);
        int from = 0;
        for (int face = 0; face < 6; ++face)
        {
            from = w.driver.indexOf("copyTexture", from);
            const std::string& copy = w.driver.calls[from++];
            EXPECT_NE(copy.find(", 1, 0, " + std::to_string(face) + ") [0, 0, 64, 64 -> 0, 0, 64, 64]"),
                      std::string::npos)
                << copy;
        }
        EXPECT_EQ(w.driver.count("setScreenOrthographic"), 6);
        EXPECT_EQ(w.driver.calls[w.driver.indexOf("setScreenOrthographic")],
                  "setScreenOrthographic(1, 1, true)");
        // Five taps of weight 0.2 add up to 1, so the blur keeps the overall brightness.
        EXPECT_EQ(w.driver.pixelConstants[0], Util::CVector4(0.2f, 0.2f, 0.2f, 0.2f));

        // The blur draws: five taps of the source, d = 1.1 / size apart.
        std::vector<const Driver3DTest::CDrawCall*> blurs;
        for (const auto& d : w.driver.draws)
            if (d.format == CUtil3D::FIVE_SET_FORMAT)
                blurs.push_back(&d);
        ASSERT_EQ(blurs.size(), size_t(6 * passes));
        const float d = 1.1f / 64.f;
        // The position (1, 0, 0.5) is followed by five coordinate pairs: the centre (1, 0), then
        // one step d to either side in u and in v. With size 64, d is 1.1 / 64 = 0.0171875,
        // slightly more than one texel.
        const float corner1[13] = {1, 0, 0.5f, 1, 0, 1 + d, 0, 1 - d, 0, 1, d, 1, -d};
        for (int i = 0; i < 13; ++i)
            EXPECT_FLOAT_EQ(blurs[0]->vertexFloat(1, uint32_t(i)), corner1[i]) << i;
        std::vector<const Driver3D::CStateBlock*> blocks;
        for (const auto& b : w.driver.stateBlocks)
            if (b.pixelShader && b.pixelShader->getDesc().source == CUtil3D::BLUR_SHADER_TEXT)
                blocks.push_back(&b);
        ASSERT_EQ(blocks.size(), size_t(6 * passes));
        const Driver3D::CStateBlock& block = *blocks[0];
        EXPECT_FALSE(block.isDepthTestEnabled());
        EXPECT_FALSE(block.isDepthWriteEnabled());
        EXPECT_EQ(block.zFunc, 7);
        EXPECT_EQ(block.cullMode, 2);
        // The one source is bound to all five stages, so each coordinate pair of the quad reads
        // the same image at its own offset.
        for (int stage = 1; stage < 5; ++stage)
            EXPECT_EQ(block.textures[stage].get(), block.textures[0].get());
        if (passes == 2) // A into B, then B into A
        {
            // A pass cannot read the target it is drawing into, so the second pass must take the
            // output of the first as its source.
            EXPECT_NE(blocks[0]->textures[0].get(), blocks[1]->textures[0].get());
        }
        // The quad is deleted after the faces.
        EXPECT_EQ(w.driver.liveVertexBuffers, 3); // the screen-space object's own three
    }
}

// The refraction texture: the mask when it was drawn, none when it was wanted
// and not drawn, the cube itself without the mask.
TEST(CubeProbe, ReferenceMaskAndRefractionChoice)
{
    struct Case
    {
        const char* what;
        uint8_t useMask;
        bool reference;
        // The camera stands at z = -10 and looks along +Z. A reference at z = 0 is 10 units ahead
        // of it, one at z = -20 is 10 units behind.
        CVector referencePosition;
        const char* refraction; // "cube", "mask", "none"
    } cases[] = {
        {"no mask", 0, true, CVector(0, 0, 0), "cube"},
        {"mask, no reference", 1, false, CVector(0, 0, 0), "none"},
        {"mask, reference behind the camera", 1, true, CVector(0, 0, -20), "none"},
        {"mask, reference on screen", 1, true, CVector(0, 0, 0), "mask"},
    };
    for (const Case& c : cases)
    {
        World w;
        Util::CSmartPtr<IModel> model(new CCubicProbe("model"));
        static_cast<CCubicProbe&>(*model).size = 16;
        CCubicProbeInstance* probe = w.addCube(static_cast<CCubicProbe*>(model.get()), CVector(0, 0, 5));
        probe->useReferenceMask = c.useMask;
        w.user->margin = 0.05f;
        CSpy* reference = new CSpy("glass");
        // Replaces the huge default box. With that one the reference would surround the camera and
        // its screen rectangle would test nothing.
        reference->box =
            Util::CAABBox(c.referencePosition - CVector(1, 1, 1), c.referencePosition + CVector(1, 1, 1));
        // In the scene in all four cases, so the outcome depends only on the mask flag, the link
        // and the position.
        w.scene.addInstance(reference);
        if (c.reference)
            probe->referenceInstance = reference;
        probe->updateEnvMap(&w.ctx);
        ASSERT_EQ(w.user->uses.size(), 1u) << c.what;
        const CSpy::CUse& use = w.user->uses[0];
        Driver3D::CTexture* cube = probe->envMap.get();
        EXPECT_EQ(use.reflection, cube) << c.what;
        // Told apart by identity: the probe's own texture is "cube", any other texture is "mask",
        // null is "none".
        const std::string kind = use.refraction == cube ? "cube" : use.refraction ? "mask" : "none";
        EXPECT_EQ(kind, c.refraction) << c.what;
        if (kind == "mask")
        {
            EXPECT_EQ(use.refraction->getWidth(), 512);
            EXPECT_EQ(use.refraction->addressU, Driver3D::TADDRESS_CLAMP);
            // Mask render: the rectangle of the reference grown by the margin
            // + 1/256 on each side, within the view rectangle.
            CScreenRect rect;
            // Worked out after the update, which is valid only because the context has its main
            // camera back by then.
            ASSERT_TRUE(reference->computeScreenRect(&w.ctx, rect));
            // 1/256 is two texels of the 512-wide mask. With the margin of 0.05 each side moves
            // out by 0.05390625, so the width grows by 0.1078125 before the rectangle is cut to
            // the view.
            const float m = 0.05f + 1.f / 256.f;
            CScreenRect expected{rect.x - m, rect.y - m, rect.width + 2 * m, rect.height + 2 * m, 0};
            ASSERT_TRUE(intersectRect(expected, CScreenRect{0, 0, 1, 1, 0}));
            const int scissor = w.driver.indexOf("setScissor", w.driver.indexOf("setRenderTargets"));
            ASSERT_NE(scissor, -1);
            // Built with the same number formatting as the driver's log, so the texts can be
            // compared exactly.
            std::ostringstream want;
            want << "setScissor(" << Driver3DTest::fmt(expected.x) << ", " << Driver3DTest::fmt(expected.y)
                 << ", " << Driver3DTest::fmt(expected.width) << ", " << Driver3DTest::fmt(expected.height)
                 << ")";
            EXPECT_EQ(w.driver.calls[size_t(scissor)], want.str());
            // Alpha only: 0 over the target, then 255 on the reference.
            std::vector<Util::CRGBA> alphaFactors;
            for (const auto& b : w.driver.stateBlocks)
                if (b.colorWriteMask == 8)
                {
                    EXPECT_FALSE(b.isDepthTestEnabled());
                    alphaFactors.push_back(b.textureFactor);
                }
            // The vector comparison fixes the order as well: clearing the alpha to 0 after marking
            // the reference with 255 would erase the mask.
            EXPECT_EQ(alphaFactors,
                      (std::vector<Util::CRGBA>{Util::CRGBA(0, 0, 0, 0), Util::CRGBA(0, 0, 0, 255)}));
            EXPECT_EQ(w.driver.count("drawPointList"), 1); // the reference's render
            EXPECT_EQ(w.renders("user", 1), 0);
            EXPECT_GE(w.renders("room", 1), 1);
        }
        EXPECT_EQ(w.ctx.scissor.width, 1.f);
        EXPECT_EQ(w.driver.scissor, Util::CVector4(0, 0, 1, 1));
        EXPECT_EQ(w.ctx.depth, 0);
        EXPECT_FALSE(w.driver.sceneEnded);
    }
}

// Every way out of a cube update gives back what it changed, also when the
// pool refuses a target (each allocation in turn).
TEST(CubeProbe, RefusedTargetsLeaveTheStateAsItWas)
{
    bool completed = false;
    // Lets one more allocation through in each round until the update completes. The limit of 20
    // keeps the loop finite if it never does, and the check after the loop then fails.
    for (int allowed = 0; !completed && allowed < 20; ++allowed)
    {
        World w;
        Util::CSmartPtr<IModel> model(new CCubicProbe("model"));
        CCubicProbe& cubeModel = static_cast<CCubicProbe&>(*model);
        // Pooling, blur and mask are all switched on, so the update asks for many kinds of target
        // and a refusal can strike between any two of them.
        cubeModel.pooled = 1;
        cubeModel.size = 16;
        cubeModel.blurPasses = 1;
        CCubicProbeInstance* probe = w.addCube(&cubeModel, CVector(0, 0, 5));
        probe->useReferenceMask = 1;
        CSpy* reference = new CSpy("glass");
        reference->box = Util::CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1));
        w.scene.addInstance(reference);
        probe->referenceInstance = reference;
        // Set after the World is built, and a new World per round starts with an empty pool.
        // Targets kept from an earlier round would otherwise satisfy requests that are meant to be
        // refused.
        w.driver.failRenderTargetAfter = allowed;
        const CStateSnapshot before = CStateSnapshot::take(w);
        try
        {
            probe->updateEnvMap(&w.ctx);
            completed = true;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "Render target allocation failed !!");
            // The user is drawn only after all its images exist, so a refused target must leave it
            // undrawn.
            EXPECT_TRUE(w.user->uses.empty());
        }
        CStateSnapshot::take(w).expectEqual(before, "allowed " + std::to_string(allowed));
        EXPECT_EQ(w.driver.count("beginScene"), w.driver.count("endScene")) << allowed;
    }
    EXPECT_TRUE(completed);
}

// ---- planar probes

namespace
{
// A mirror in the XZ plane at the origin, seen from above and in front.
struct MirrorWorld : World
{
    Util::CSmartPtr<IModel> model{new CPlanarProbe("mirror")};
    CPlanarProbeInstance* probe;

    // lookingDown is static, so it can be called for the base constructor's argument before any
    // part of this object exists.
    MirrorWorld() : World(lookingDown())
    {
        CPlanarProbe& planar = static_cast<CPlanarProbe&>(*model);
        planar.width = 8;
        planar.depth = 8;
        probe = addMirror(&planar, at(CVector(0, 0, 0)));
        // Both images are wanted by default. Tests that need fewer switch the answers off before
        // updating.
        user->reflection = true;
        user->refraction = true;
    }
    // At (0, 5, -10) looking at the origin.
    static Util::CMatrix34 lookingDown()
    {
        Util::CMatrix34 m;
        m.setLookAt(CVector(0, 5, -10), CVector(0, 0, 0), 0.f, CVector(0, 1, 0), CVector(0, 0, 1));
        return m;
    }
};
} // namespace

TEST(PlanarProbe, TargetKindsByMargin)
{
    struct Case
    {
        // Margin 0 gives targets of the screen size, 320 x 240, and any margin used here gives 512
        // x 512. The same rule applies to the colour and the depth target.
        float margin;
        const char* colour;
        const char* depth;
    } cases[] = {
        {0.f, "createRenderTarget2D(1, 320, 240, , false)", "createRenderTarget2D(0, 320, 240, , false)"},
        {0.1f, "createRenderTarget2D(1, 512, 512, , false)", "createRenderTarget2D(0, 512, 512, , false)"},
    };
    for (const Case& c : cases)
    {
        MirrorWorld w;
        w.user->margin = c.margin;
        w.probe->updateReflection(&w.ctx);
        EXPECT_EQ(w.driver.count("createRenderTarget2D"), 3) << c.margin; // the depth target serves twice
        EXPECT_NE(std::find(w.driver.calls.begin(), w.driver.calls.end(), c.colour), w.driver.calls.end());
        EXPECT_NE(std::find(w.driver.calls.begin(), w.driver.calls.end(), c.depth), w.driver.calls.end());
        ASSERT_EQ(w.user->uses.size(), 1u);
        EXPECT_EQ(w.user->uses[0].margin, c.margin);
        EXPECT_EQ(w.user->uses[0].part, 1);
        EXPECT_NE(w.user->uses[0].reflection, nullptr);
        EXPECT_NE(w.user->uses[0].refraction, nullptr);
        // Both images are handed over in one draw, so the refraction target must not go back to
        // the pool before the reflection is rendered.
        EXPECT_NE(w.user->uses[0].reflection, w.user->uses[0].refraction);
    }
}

// Refraction keeps what lies below the mirror, reflection what lies above
// it; the mirror flag is inverted only for the reflection; the probe's pass
// id, allocated once, is the scene's during both renders.
TEST(PlanarProbe, ClipPlanesMirrorFlagAndPassId)
{
    MirrorWorld w;
    const uint32_t mainPass = w.scene.passId;
    // The second round shows that the pass id is reused and that the first round left nothing
    // behind that changes the calls.
    for (int update = 0; update < 2; ++update)
    {
        w.driver.clearRecords();
        w.seen.clear();
        w.probe->updateReflection(&w.ctx);
        const std::vector<std::vector<float>> planes = clipPlaneCalls(w.driver);
        ASSERT_EQ(planes.size(), 2u);
        // A point is kept where the plane's value is not negative. For (0, -1, 0, 0) a point at y
        // = -2 gives 2 and stays, while y = 2 gives -2 and goes; the second plane does the
        // opposite.
        const float expected[2][4] = {{0, -1, 0, 0}, {0, 1, 0, 0}};
        for (int p = 0; p < 2; ++p)
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(planes[size_t(p)][size_t(i)], expected[p][i], 1e-5f) << p << " " << i;
        ASSERT_EQ(w.renders("room", 1), 2);
        // Refraction is rendered first and reflection second. The user is hidden and adds no
        // records, so the two entries are both from "room".
        const CSeen& refraction = w.seen[0];
        const CSeen& reflection = w.seen[1];
        EXPECT_EQ(refraction.cullInversion, 0);
        EXPECT_EQ(reflection.cullInversion, 1);
        EXPECT_NE(refraction.passId, mainPass);
        EXPECT_EQ(reflection.passId, refraction.passId);
        EXPECT_EQ(uint32_t(w.probe->passId), refraction.passId);
        // The reflection camera is the mirror image of the camera.
        EXPECT_NEAR(reflection.camera.t.y, -5.f, 1e-4f);
        EXPECT_EQ(w.renders("user", 1), 0);
        EXPECT_EQ(w.ctx.cullInversion, 0);
        // Step 10 hands the mirror flag back to the device last.
        const auto off = std::find(w.driver.calls.begin(), w.driver.calls.end(), "enableClipPlane(0, false)");
        ASSERT_NE(off, w.driver.calls.end());
        EXPECT_EQ(w.driver.calls.back(), "setCullInversion(false)");
        EXPECT_FALSE(w.driver.clipPlaneEnabled[0]);
        EXPECT_EQ(w.scene.passId, mainPass);
    }
    EXPECT_EQ(w.scene.passIds.size(), 2u); // the main pass and the probe's, allocated once
}

TEST(PlanarProbe, OnlyWantedRendersAreDrawn)
{
    // An image that is not wanted costs no render and reaches the user as null. The user itself is
    // still drawn once, also when it wants neither.
    struct Case
    {
        bool reflection, refraction;
        int renders;
    } cases[] = {{true, false, 1}, {false, true, 1}, {false, false, 0}};
    for (const Case& c : cases)
    {
        MirrorWorld w;
        w.user->reflection = c.reflection;
        w.user->refraction = c.refraction;
        w.probe->updateReflection(&w.ctx);
        EXPECT_EQ(w.renders("room", 1), c.renders);
        ASSERT_EQ(w.user->uses.size(), 1u);
        EXPECT_EQ(w.user->uses[0].reflection != nullptr, c.reflection);
        EXPECT_EQ(w.user->uses[0].refraction != nullptr, c.refraction);
    }
}

// A screen rectangle outside the target ends the update with nothing drawn
// and the probe depth and frustum given back (they were raised and replaced
// before the test).
TEST(PlanarProbe, EmptyScreenRectangleUndoesTheProbeFrustum)
{
    MirrorWorld w;
    // The rectangle comes from the device projection: one that moves every
    // point far right puts it outside the target.
    w.driver.projection(0, 3) = 1000.f;
    const CStateSnapshot before = CStateSnapshot::take(w);
    w.probe->updateReflection(&w.ctx);
    CStateSnapshot::take(w).expectEqual(before, "empty rectangle");
    // With nothing on screen even the user's own draw is dropped, and no target is requested from
    // the driver.
    EXPECT_TRUE(w.user->uses.empty());
    EXPECT_TRUE(w.seen.empty());
    EXPECT_EQ(w.driver.count("createRenderTarget2D"), 0);
}

TEST(PlanarProbe, RefusedTargetsLeaveTheStateAsItWas)
{
    // One round for each kind of target, screen-sized and 512 x 512.
    for (float margin : {0.f, 0.2f})
    {
        bool completed = false;
        // An update creates three targets, two for colour and one for depth. With 0, 1 or 2
        // allowed it must throw, and with 3 it completes, well below the limit of 10.
        for (int allowed = 0; !completed && allowed < 10; ++allowed)
        {
            MirrorWorld w;
            w.user->margin = margin;
            w.driver.failRenderTargetAfter = allowed;
            const CStateSnapshot before = CStateSnapshot::take(w);
            try
            {
                w.probe->updateReflection(&w.ctx);
                completed = true;
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "Render target allocation failed !!");
                EXPECT_TRUE(w.user->uses.empty());
            }
            CStateSnapshot::take(w).expectEqual(before, "allowed " + std::to_string(allowed));
            EXPECT_EQ(w.driver.count("beginScene"), w.driver.count("endScene")) << allowed;
        }
        EXPECT_TRUE(completed);
    }
}

// ---- through the scene's probe update

// Lens flares (the transparents) are drawn into planar probe images, never
// into cube faces; a planar probe the camera sees from behind is not updated.
TEST(ProbeUpdate, TransparentsOffDuringCubeRendersOnly)
{
    MirrorWorld w;
    Util::CSmartPtr<IModel> cubeModel(new CCubicProbe("cube"));
    static_cast<CCubicProbe&>(*cubeModel).size = 16;
    // Pooled so that the faces are drawn on both updates. A cube of its own would keep its
    // contents, and the second update would count 0 renders instead of 6.
    static_cast<CCubicProbe&>(*cubeModel).pooled = 1;
    CCubicProbeInstance* cube = w.addCube(static_cast<CCubicProbe*>(cubeModel.get()), CVector(0, 3, 0));
    // Reports its probes itself, through getNumProbes and getProbe, which is how the scene's probe
    // update learns which probes the given instances need.
    struct CUser : CSpy
    {
        std::vector<CProbeInstanceBase*> probes;
        using CSpy::CSpy;
        int getNumProbes(CSceneRenderContext*) override { return int(probes.size()); }
        CProbeInstanceBase* getProbe(int i, CSceneRenderContext*) override { return probes[size_t(i)]; }
    };
    CUser* user = new CUser("both");
    // The mirror comes before the cube, which is why the first "room" record below is the mirror's
    // and the next six are the faces.
    user->probes = {w.probe, cube};
    // Refraction stays off, so the mirror adds exactly one render.
    user->reflection = true;
    w.scene.addInstance(user);
    // Drops the entries that addMirror and addCube made for the World's own user; the scene's
    // update is to enter the users from the list it is given.
    w.probe->users.clear();
    cube->users.clear();
    std::vector<CInstance*> probeUsers{user};
    w.scene.updateProbes(probeUsers, &w.ctx);
    std::vector<CSeen> room;
    // The World's own user is an ordinary object of the scene here and is recorded in the same
    // renders, so the list has to be filtered by name.
    for (const CSeen& s : w.seen)
        if (s.who == "room")
            room.push_back(s);
    ASSERT_EQ(room.size(), 1u + 6);
    EXPECT_EQ(room[0].drawTransparents, 1); // the mirror's reflection
    for (size_t i = 1; i < 7; ++i)
        EXPECT_EQ(room[i].drawTransparents, 0); // the cube faces
    EXPECT_EQ(w.ctx.drawTransparents, 1);
    // Drawn once for each of its two probes.
    EXPECT_EQ(user->uses.size(), 2u);

    // From below the mirror only the cube renders.
    w.seen.clear();
    // The mirror lies in the plane y = 0 and faces up, so a camera at y = -5 is behind it.
    w.camera.volume.setMatrix(at(CVector(0, -5, -10)));
    w.scene.updateProbes(probeUsers, &w.ctx);
    EXPECT_EQ(w.renders("room", 1), 6);
}
