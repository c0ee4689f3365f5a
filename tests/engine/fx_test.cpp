// The effect model and instance against the recording fake: reading effect
// files (and failing to), stepping and drawing from the scene's instance
// pass, rewinding, particle axes, the default effect, resources, stored forms
// and registration.
#include "engine/fx_instance.h"
#include "engine/fx_model.h"

#include "engine/camera.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "fx_test_util.h"
#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_force.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_register.h"
#include "../fxlib/ps_class_names.h"
#include "log_capture.h"
#include "recording_driver.h"
#include "scene_writer.h"
#include "temp_dir.h"
#include "util/class_registry.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Engine::CFX;
using Engine::CFXInstance;

// The cast is not checked, so the caller must know that this process is a CPSLocated. In the
// default effect, 0 is the emitting group and 1 the group it feeds.
FXLIB::CPSLocated* group(FXLIB::CParticleSystem* system, uint32_t index)
{
    return static_cast<FXLIB::CPSLocated*>(system->getProcess(index));
}

// One immortal group holding a particle at each position (particle axes),
// drawn as untextured camera-facing quads.
FXLIB::CParticleSystem* immortalSystem(const std::vector<Util::CVector>& positions)
{
    // The caller owns the returned system: the tests put it in a unique_ptr or hand it to a
    // CFXInstance.
    auto* system = new FXLIB::CParticleSystem;
    auto* located = new FXLIB::CPSLocated;
    system->attach(located);
    located->setImmortal(true);
    // Room for 100 particles, not a count: the group's size afterwards is the number of newElement
    // calls below.
    located->resize(100);
    located->bind(new FXLIB::CPSFaceLookAt);
    for (const Util::CVector& p : positions)
        located->newElement(p, Util::CVector(0, 0, 0), nullptr, 0, 0, false);
    return system;
}

// Whether the system is the default effect: an emitting group holding one
// particle at the origin, and a group of at most 50.
void expectDefaultEffect(FXLIB::CParticleSystem* system)
{
    // The lines below index both groups, so the count has to be right first. A failed ASSERT
    // leaves this helper but not the test that called it.
    ASSERT_EQ(system->getNumProcesses(), 2u);
    EXPECT_EQ(group(system, 0)->getSize(), 1u);
    EXPECT_EQ(group(system, 1)->getMaxSize(), 50u);
    EXPECT_FLOAT_EQ(group(system, 1)->getInitialLife(), 1.f);
}

// Counts lines that contain `part`, not occurrences: a line holding it twice counts once. Empty
// text gives 0.
int countLines(const std::string& text, const std::string& part)
{
    int lines = 0;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        // The last line may lack a newline; it then reaches to the end of the text and is still
        // counted.
        if (end == std::string::npos)
            end = text.size();
        if (text.substr(start, end - start).find(part) != std::string::npos)
            ++lines;
        start = end + 1;
    }
    return lines;
}

// Gives each test an empty folder for effect files, a recording driver instead of a device, and a
// context that ties driver, camera and frame time together. Tests advance time themselves by
// setting `driver.frameCount` and `ctx.sceneDate`.
class FXTestBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Reading an effect creates its particle classes by name, so they must be registered
        // first. Repeated calls are harmless, which lets this run before each test.
        Engine::registerFXClasses();
        ctx.driver = &driver;
        ctx.camera = &camera;
        ctx.frameDelta = 1.0 / 30.0;
    }
    // The particle library's vertex buffers belong to no instance and would outlive the test. They
    // are released here, while the driver, a member of the fixture, still exists.
    void TearDown() override { FXLIB::releaseVertexBuffers(); }

    std::string path(const std::string& name) const { return dir.path() + "/" + name; }
    // A model of the effect file `name`, held by the test.
    Util::CSmartPtr<CFX> model(const std::string& name) { return new CFX(path(name), name); }
    // The factory returns a raw pointer of the base type; it is cast down and owned by the test
    // from here on. The null argument means there is no scene context at creation.
    std::unique_ptr<CFXInstance> create(CFX* fx)
    {
        return std::unique_ptr<CFXInstance>(static_cast<CFXInstance*>(fx->createInstance(nullptr)));
    }

    TempDir dir;
    Driver3DTest::CRecordingDriver driver;
    Engine::CCamera camera;
    // Declared last because it holds plain pointers to the driver and the camera: members are
    // destroyed in reverse order, so it goes before what it points to.
    Engine::CSceneRenderContext ctx;
};

// ---- reading the effect file

struct HeaderCase
{
    const char* name;
    // Edits the bytes of a good effect file in place. Leaving the vector empty means that no file
    // is written at all.
    void (*damage)(std::vector<uint8_t>& bytes);
    // Whether the damaged file is still expected to give its own effect; if not, the default
    // effect and one log line are expected.
    bool readable;
};

TEST_F(FXTestBase, HeaderTableGivesTheEffectOrTheDefaultWithOneLogLine)
{
    // The first case overwrites the tag and the id and still reads, so neither is checked, unlike
    // the class name and the shape version. The empty file case keeps a single zero byte because
    // an emptied vector already stands for the missing file.
    const HeaderCase cases[] = {
        {"arbitrary tag and id",
         [](std::vector<uint8_t>& b)
         {
             std::fill(b.begin() + FXTest::TagOffset, b.begin() + FXTest::TagOffset + 4, 0xde);
             std::fill(b.begin() + FXTest::IdOffset, b.begin() + FXTest::IdOffset + 8, 0xff);
         },
         true},
        {"wrong class name", [](std::vector<uint8_t>& b) { b[FXTest::ClassNameOffset + 19] = 'f'; }, false},
        {"missing file", [](std::vector<uint8_t>& b) { b.clear(); }, false},
        {"version 7 shape", [](std::vector<uint8_t>& b) { b[FXTest::ShapeVersionOffset] = 7; }, false},
        {"truncated inside the shape", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }, false},
        {"truncated inside the header", [](std::vector<uint8_t>& b) { b.resize(10); }, false},
        {"empty file", [](std::vector<uint8_t>& b) { b.assign(1, 0); }, false},
    };
    int index = 0;
    for (const HeaderCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets its own path, so a good file written at the end of one case cannot be
        // found by the next.
        const std::string name = "effect" + std::to_string(index++) + ".fx";
        std::unique_ptr<FXLIB::CParticleSystem> system(immortalSystem({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
        std::vector<uint8_t> bytes = FXTest::effectFileBytes(system.get());
        c.damage(bytes);
        if (!bytes.empty())
            FXTest::writeFile(path(name), bytes);

        Util::CSmartPtr<CFX> fx = model(name);
        // Capturing starts before the creation because that is when the file is read; making the
        // model alone does not load the shape.
        LogCapture log;
        std::unique_ptr<CFXInstance> instance = create(fx.get());
        ASSERT_TRUE(instance);
        if (c.readable)
        {
            EXPECT_NE(fx->getShape(), nullptr);
            ASSERT_EQ(instance->getSystem()->getNumProcesses(), 1u);
            EXPECT_EQ(group(instance->getSystem(), 0)->getSize(), 3u);
            EXPECT_EQ(countLines(log.text(), "cannot read"), 0) << log.text();
            continue;
        }
        EXPECT_EQ(fx->getShape(), nullptr);
        expectDefaultEffect(instance->getSystem());
        EXPECT_EQ(countLines(log.text(), "CFX: cannot read effect file '" + path(name) + "'"), 1)
            << log.text();

        // A good file put in place is read by the next creation.
        FXTest::writeFile(path(name), FXTest::effectFileBytes(system.get()));
        // A failed read is not remembered as final: the same model object, still without a shape,
        // tries the file again.
        std::unique_ptr<CFXInstance> next = create(fx.get());
        ASSERT_NE(fx->getShape(), nullptr);
        EXPECT_EQ(group(next->getSystem(), 0)->getSize(), 3u);
    }
}

// The system bytes cut to half, the shape around them intact: the file reads,
// the system does not.
std::vector<uint8_t> withTruncatedSystemBytes(std::vector<uint8_t> bytes)
{
    // The shape's version takes one byte and is followed by the four-byte length of the system
    // bytes.
    const size_t lengthAt = FXTest::ShapeVersionOffset + 1;
    uint32_t n = 0;
    // Copied with memcpy because the length can lie at an address not aligned for a uint32_t.
    std::memcpy(&n, &bytes[lengthAt], 4);
    const uint32_t kept = n / 2;
    // The stored length is lowered along with the data, so the shape around it still parses and
    // the failure happens only when the system itself is read.
    std::memcpy(&bytes[lengthAt], &kept, 4);
    // Removes the second half and keeps what follows it. With n = 101, kept is 50 and the 51 bytes
    // from offset 50 to 100 go.
    bytes.erase(bytes.begin() + long(lengthAt + 4 + kept), bytes.begin() + long(lengthAt + 4 + n));
    return bytes;
}

// A scene holding one effect model of that file and one instance of it.
std::vector<uint8_t> sceneWithEffect(const std::string& file)
{
    // The model stores the path of the effect file and not its contents, so the file has to be on
    // disk when the scene bytes are read. The instance finds its model by the name "effect".
    SceneBuilder::CSceneWriter writer;
    writer.addModel(new CFX(file, "effect"));
    writer.addInstanceByModel("effect", new CFXInstance(nullptr, nullptr));
    return writer.toBytes();
}

// Damage inside the system bytes (an unknown class, bytes cut short) takes
// the same way as damage around them: the default effect, one log line naming
// the file, no matter how many instances are made (it used to fail the whole
// scene switch with a box that did not name the file).
TEST_F(FXTestBase, DamagedSystemBytesGiveTheDefaultEffectWithOneLogLine)
{
    std::unique_ptr<FXLIB::CParticleSystem> system(immortalSystem({{0, 0, 0}}));
    const std::vector<uint8_t> good = FXTest::effectFileBytes(system.get());
    std::vector<uint8_t> unknown = good;
    // Both names have 13 letters, so the lengths and offsets in the file stay valid and only the
    // lookup of the class fails.
    FXTest::replaceText(unknown, "CPSFaceLookAt", "CPSFaceLookAz");
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        // Start of the text expected right after the file name in the log line. The second one is
        // left open because only its beginning is checked.
        const char* reason;
    } cases[] = {
        {"unknown.fx", unknown, "(Unknow class :CPSFaceLookAz)"},
        {"short.fx", withTruncatedSystemBytes(good), "(Trying to read past the end"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FXTest::writeFile(path(c.name), c.bytes);
        Util::CSmartPtr<CFX> fx = model(c.name);
        LogCapture log;
        // All three creations have to fall back to the default effect, while the log lines are
        // counted over the three together.
        for (int i = 0; i < 3; ++i)
        {
            std::unique_ptr<CFXInstance> instance = create(fx.get());
            ASSERT_TRUE(instance);
            expectDefaultEffect(instance->getSystem());
            EXPECT_EQ(fx->getShape(), nullptr);
        }
        EXPECT_EQ(countLines(log.text(), "CFX: cannot read effect file '" + path(c.name) + "' " + c.reason),
                  1)
            << log.text();
        // Counts the model's messages of whatever wording, so a second line with another text
        // would also be caught.
        EXPECT_EQ(countLines(log.text(), "CFX: "), 1) << log.text();

        // Mended on disk, the file is read by the next creation.
        FXTest::writeFile(path(c.name), good);
        std::unique_ptr<CFXInstance> next = create(fx.get());
        ASSERT_NE(fx->getShape(), nullptr);
        EXPECT_EQ(group(next->getSystem(), 0)->getSize(), 1u);
    }
}

TEST_F(FXTestBase, BadSystemBytesStillReadTheSceneWithTheDefaultEffect)
{
    // The fixture registers the effect classes only; reading a whole scene also needs the engine's
    // other classes by name.
    Engine::registerClasses();
    std::unique_ptr<FXLIB::CParticleSystem> system(immortalSystem({{0, 0, 0}}));
    const std::vector<uint8_t> good = FXTest::effectFileBytes(system.get());
    std::vector<uint8_t> unknown = good;
    FXTest::replaceText(unknown, "CPSFaceLookAt", "CPSFaceLookAz");
    FXTest::writeFile(path("unknown.fx"), unknown);
    FXTest::writeFile(path("short.fx"), withTruncatedSystemBytes(good));

    for (const char* file : {"unknown.fx", "short.fx"})
    {
        SCOPED_TRACE(file);
        // A fresh scene for each file, so one instance is expected both times.
        Engine::CScene scene;
        Util::CMemoryStream in(false);
        in.setBuffer(sceneWithEffect(path(file)));
        LogCapture log;
        // The read error has to stay inside the effect model: if it escaped, the rest of the scene
        // would be lost with it.
        EXPECT_NO_THROW(scene.serial(in, &ctx));
        // Guards the dereference of begin() on the next line.
        ASSERT_EQ(scene.instances.size(), 1u);
        auto* instance = dynamic_cast<CFXInstance*>(*scene.instances.begin());
        ASSERT_NE(instance, nullptr);
        expectDefaultEffect(instance->getSystem());
        EXPECT_EQ(countLines(log.text(), "CFX: cannot read effect file '" + path(file) + "'"), 1)
            << log.text();
    }
}

// ---- stepping from the instance pass

TEST_F(FXTestBase, TwoInstancesOfOneModelAreIndependentAndShareTheProcessOrder)
{
    std::unique_ptr<FXLIB::CParticleSystem> effect(CFXInstance::buildDefaultEffect());
    FXTest::writeFile(path("balls.fx"), FXTest::effectFileBytes(effect.get()));
    Util::CSmartPtr<CFX> fx = model("balls.fx");
    std::unique_ptr<CFXInstance> first = create(fx.get());
    std::unique_ptr<CFXInstance> second = create(fx.get());
    ASSERT_NE(fx->getShape(), nullptr);
    // The order in which the processes are stepped is not known after loading; the first step of
    // an instance fills it in.
    EXPECT_TRUE(fx->getShape()->getProcessOrder().empty());

    for (int frame = 0; frame < 10; ++frame)
    {
        // A new frame number each time, because an instance advances at most once per device
        // frame.
        driver.frameCount = uint64_t(frame);
        first->update(&ctx);
    }
    EXPECT_GT(group(first->getSystem(), 1)->getSize(), 0u);
    // Stepping the first instance must not put particles into the second: each has its own system,
    // and only the shape is shared.
    EXPECT_EQ(group(second->getSystem(), 1)->getSize(), 0u);
    const std::vector<uint32_t> order = fx->getShape()->getProcessOrder();
    // The order worked out by the first instance is kept in the shape, so the second one uses it
    // instead of computing its own.
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1}));
    second->update(&ctx);
    EXPECT_EQ(fx->getShape()->getProcessOrder(), order);
    EXPECT_NE(first->getSystem(), second->getSystem());
}

TEST_F(FXTestBase, OneDeviceFrameStepsTheAnimationOnceAndDrawsEachUpdate)
{
    std::unique_ptr<FXLIB::CParticleSystem> system(immortalSystem({{0, 5, 0}}));
    // The instance takes over the system, hence release() rather than get().
    CFXInstance instance(nullptr, system.release());
    driver.frameCount = 7;
    instance.update(&ctx);
    const float date = instance.getSystem()->getSystemDate();
    EXPECT_NEAR(date, 1.f / 30.f, 1e-6f);
    // Same frame number, as when a scene is drawn twice in one frame: the date stays at 1/30 s,
    // but the quads are drawn again.
    instance.update(&ctx);
    EXPECT_FLOAT_EQ(instance.getSystem()->getSystemDate(), date);
    EXPECT_EQ(driver.count("drawQuads"), 2);
    // The last recorded call puts the vertex shader back to none, so drawing the effect does not
    // leave one set for what follows.
    EXPECT_EQ(driver.calls.back(), "setVertexShader(null)");
    driver.frameCount = 8;
    instance.update(&ctx);
    // Two steps for three updates: frames 7 and 8 add 1/30 s each, and the repeated update of
    // frame 7 adds nothing.
    EXPECT_NEAR(instance.getSystem()->getSystemDate(), 2.f / 30.f, 1e-6f);
    EXPECT_EQ(driver.count("drawQuads"), 3);
    EXPECT_TRUE(instance.isRunning());
}

TEST_F(FXTestBase, GoingBackBeforeTheStartTimeRestartsFromTheShape)
{
    std::unique_ptr<FXLIB::CParticleSystem> effect(CFXInstance::buildDefaultEffect());
    FXTest::writeFile(path("balls.fx"), FXTest::effectFileBytes(effect.get()));
    Util::CSmartPtr<CFX> fx = model("balls.fx");
    std::unique_ptr<CFXInstance> instance = create(fx.get());
    instance->setStartTime(1.f);

    // Half a second before the start time the instance neither steps nor draws.
    ctx.sceneDate = 0.5;
    instance->update(&ctx);
    EXPECT_FALSE(instance->isRunning());
    EXPECT_EQ(driver.count("drawQuads"), 0);

    // The scene date stands still at 2 while ten frames pass. The animation still moves, because
    // each step uses the frame time and the scene date only decides whether the effect runs.
    ctx.sceneDate = 2.0;
    for (int frame = 0; frame < 10; ++frame)
    {
        driver.frameCount = uint64_t(frame);
        instance->update(&ctx);
    }
    EXPECT_TRUE(instance->isRunning());
    EXPECT_DOUBLE_EQ(instance->getLastSceneDate(), 2.0);
    EXPECT_GT(group(instance->getSystem(), 1)->getSize(), 0u);

    ctx.sceneDate = 0.5;
    // Drops the draws of the ten running frames, so that the count below covers this update alone.
    driver.clearRecords();
    instance->update(&ctx);
    EXPECT_FALSE(instance->isRunning());
    EXPECT_EQ(driver.count("drawQuads"), 0);
    // Going back does more than pause: the emitted particles are gone and the system date is 0
    // again.
    EXPECT_EQ(group(instance->getSystem(), 1)->getSize(), 0u);
    EXPECT_FLOAT_EQ(instance->getSystem()->getSystemDate(), 0.f);
    // Compares addresses, not values. The rebuilt system must be tied to this instance's matrix
    // again, or later moves of the instance would not reach its particles.
    EXPECT_EQ(&instance->getSystem()->getSysMat(), &instance->getSystemMatrix());

    ctx.sceneDate = 2.0;
    // Differs from the last frame stepped, 9, so the update may advance again.
    driver.frameCount = 100;
    instance->update(&ctx);
    EXPECT_TRUE(instance->isRunning());
    // One step from zero. Had the old system been resumed, the date would be 11 / 30 s.
    EXPECT_NEAR(instance->getSystem()->getSystemDate(), 1.f / 30.f, 1e-6f);
}

TEST_F(FXTestBase, SimulateWithNoTimeChangesNothing)
{
    CFXInstance instance(nullptr, immortalSystem({{1, 2, 3}}));
    // Zero and negative times have to return without effect; particles cannot be run backwards.
    for (float elapsed : {0.f, -1.f, -0.001f})
    {
        instance.simulate(elapsed);
        EXPECT_FLOAT_EQ(instance.getSystem()->getSystemDate(), 0.f);
        EXPECT_EQ(group(instance.getSystem(), 0)->getPos()[0], Util::CVector(1, 2, 3));
    }
    instance.simulate(0.1f);
    EXPECT_NEAR(instance.getSystem()->getSystemDate(), 0.1f, 1e-6f);
    EXPECT_FLOAT_EQ(instance.getTimeThreshold(), 0.15f);
}

// ---- particle axes

TEST(FXMatrix, ExchangesYAndZOnBothSides)
{
    Util::CMatrix34 t;
    for (int i = 0; i < 9; ++i)
        t.m.m[i] = float(i + 1);
    t.t = Util::CVector(10, 11, 12);
    const Util::CMatrix34 fx = Engine::toFXMatrix(t);
    // Rows (1 2 3 / 4 5 6 / 7 8 9) become (1 3 2 / 7 9 8 / 4 6 5).
    const float expected[9] = {1, 3, 2, 7, 9, 8, 4, 6, 5};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(fx.m.m[i], expected[i]) << "element " << i;
    EXPECT_EQ(fx.t, Util::CVector(10, 12, 11));
    // Exchanging the same two axes twice restores the matrix, so one function serves for both
    // directions.
    EXPECT_EQ(Engine::toFXMatrix(fx), t);
}

// The centre of the instance's world box (the quads widen it evenly).
Util::CVector boxCentre(CFXInstance& instance)
{
    // Only the centre is compared because it does not depend on the quad size, which moves both
    // corners outwards by the same amount.
    Util::CAABBox box;
    instance.computeWorldBBox(box);
    return (box.min + box.max) * 0.5f;
}

void expectVectorNear(const Util::CVector& a, const Util::CVector& b, float eps)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

TEST_F(FXTestBase, ParticleAxesAreTheEnginesWithYAndZExchanged)
{
    CFXInstance instance(nullptr, immortalSystem({{0, 0, 1}}));
    auto* located = group(instance.getSystem(), 0);
    // Gravity has to be bound to a group to be part of the system and then told which group it
    // acts on; here the same group is both.
    auto* gravity = new FXLIB::CPSGravity(10.f);
    located->bind(gravity);
    gravity->addTarget(located);

    const float eps = 1e-5f; // exact transforms of small integers
    // Particle Z is up, and so is engine Y: the particle at height 1 shows at (0, 1, 0).
    expectVectorNear(boxCentre(instance), Util::CVector(0, 1, 0), eps);

    // 0.5 s under gravity 10 falls 1.25 (0.75 to 1.5 by the integration's
    // steps).
    for (int k = 0; k < 5; ++k)
        instance.simulate(0.1f);
    const Util::CVector fallen = boxCentre(instance);
    // With a fall between 0.75 and 1.5 the height ends between 0.25 and -0.5. Movement along
    // engine Z instead would mean that gravity acts on the wrong axis.
    EXPECT_LT(fallen.y, 1.f - 0.75f);
    EXPECT_GT(fallen.y, 1.f - 1.5f);
    EXPECT_NEAR(fallen.x, 0.f, eps);
    EXPECT_NEAR(fallen.z, 0.f, eps);
}

TEST_F(FXTestBase, AnInstanceTurnedAboutXGivesTheTurnedBox)
{
    // Two particles 2 apart along X make the box longer on that axis, which lets the last check
    // tell the axes apart.
    CFXInstance instance(nullptr, immortalSystem({{0, 0, 1}, {2, 0, 1}}));
    Util::CAABBox before;
    instance.computeWorldBBox(before);
    Util::CMatrix34 turn = Util::CMatrix34::Identity;
    // +90 degrees about X: engine Y goes to Z.
    const float rows[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    for (int i = 0; i < 9; ++i)
        turn.m.m[i] = rows[i];
    turn.t = Util::CVector(0, 0, 5);
    instance.setMatrix(turn);
    // The box is asked for in world space, so the world matrix is brought up to date with the new
    // local matrix first.
    instance.updateWorldMatrix();

    Util::CAABBox box;
    instance.computeWorldBBox(box);
    // Particles (x, 0, 1) are engine (x, 1, 0) locally, then (x, 0, 1) + (0, 0, 5).
    const float eps = 1e-5f;
    // X is midway between the particles at 0 and 2. Their local height of 1 turns into Z and adds
    // to the offset: 1 + 5 = 6.
    expectVectorNear((box.min + box.max) * 0.5f, Util::CVector(1, 0, 6), eps);
    // The extents turn with the instance: engine Y and Z exchange theirs.
    const Util::CVector extent = box.max - box.min, extentBefore = before.max - before.min;
    EXPECT_NEAR(extent.x, extentBefore.x, eps);
    EXPECT_NEAR(extent.y, extentBefore.z, eps);
    EXPECT_NEAR(extent.z, extentBefore.y, eps);
    EXPECT_GT(extent.x, extent.y);
}

// ---- the default effect and instances without a shape

TEST_F(FXTestBase, TheFactoryInstanceRunsTheDefaultEffect)
{
    // Goes through the class registry, as reading a stored instance does, so nobody passes a model
    // or a system.
    std::unique_ptr<Util::IStreamable> made(Util::createClassInstance("CFXInstance"));
    auto* instance = dynamic_cast<CFXInstance*>(made.get());
    ASSERT_NE(instance, nullptr);
    expectDefaultEffect(instance->getSystem());
    EXPECT_EQ(instance->getMatrix(), Util::CMatrix34::Identity);
    EXPECT_FALSE(instance->isRunning());
    EXPECT_FALSE(instance->receivesLight());

    // The largest size over the run is kept, because particles live for 1 s and the size in a
    // single frame says little about the limit.
    uint32_t most = 0;
    for (int frame = 0; frame < 30; ++frame)
    {
        driver.frameCount = uint64_t(frame);
        instance->update(&ctx);
        most = std::max(most, group(instance->getSystem(), 1)->getSize());
    }
    EXPECT_GT(most, 0u);
    EXPECT_LE(most, 50u);
    for (const Driver3DTest::CDrawCall& draw : driver.draws)
        EXPECT_LE(draw.count, 50u * 2u) << "at most 50 quads";
    // The emitter particle stays at the origin.
    EXPECT_EQ(group(instance->getSystem(), 0)->getPos()[0], Util::CVector(0, 0, 0));
}

// Fault: without a shape the instance steps with its system's own order and
// rewinds to the default effect.
TEST_F(FXTestBase, InstancesWithoutAShapeStepAndRewind)
{
    // No file of this name is ever written, so the model stays without a shape and its instance
    // owns the only copy of the effect.
    Util::CSmartPtr<CFX> missing = model("missing.fx");
    std::unique_ptr<CFXInstance> noShape = create(missing.get());
    std::unique_ptr<CFXInstance> noModel(static_cast<CFXInstance*>(Util::createClassInstance("CFXInstance")));
    // Both ways to lack a shape go through the same steps: a model whose file cannot be read, and
    // no model at all.
    for (CFXInstance* instance : {noShape.get(), noModel.get()})
    {
        instance->setStartTime(1.f);
        // Set inside the loop because the context is shared by both instances and the first one
        // changes the date.
        ctx.sceneDate = 2.0;
        for (int frame = 0; frame < 10; ++frame)
        {
            driver.frameCount = uint64_t(frame);
            instance->update(&ctx);
        }
        EXPECT_GT(group(instance->getSystem(), 1)->getSize(), 0u);
        ctx.sceneDate = 0.5;
        instance->update(&ctx);
        // With nothing to rebuild from, the rewind makes a new default effect, and the group the
        // emitter feeds starts empty again.
        expectDefaultEffect(instance->getSystem());
        EXPECT_EQ(group(instance->getSystem(), 1)->getSize(), 0u);
        ctx.sceneDate = 2.0;
        driver.frameCount = 50;
        instance->update(&ctx);
        EXPECT_TRUE(instance->isRunning());
    }
    EXPECT_EQ(missing->getShape(), nullptr);
}

// ---- resources

TEST_F(FXTestBase, PreloadUploadsEachTextureOnce)
{
    std::unique_ptr<FXLIB::CParticleSystem> effect(CFXInstance::buildDefaultEffect());
    FXTest::writeFile(path("balls.fx"), FXTest::effectFileBytes(effect.get()));
    Util::CSmartPtr<CFX> fx = model("balls.fx");
    fx->preloadResources(&ctx);
    EXPECT_EQ(driver.count("uploadTexture"), 1);
    ASSERT_EQ(fx->getTextures().size(), 1u);
    EXPECT_EQ(fx->getTextures()[0]->getFileName(), "ball.tga");
    // Calling it again must not upload the texture a second time, so the count is still 1.
    fx->preloadResources(&ctx);
    EXPECT_EQ(driver.count("uploadTexture"), 1);

    // A context without a driver and a null context are both accepted: nothing is loaded, so the
    // texture list stays empty.
    Engine::CSceneRenderContext noDevice;
    Util::CSmartPtr<CFX> other = model("balls.fx");
    other->preloadResources(&noDevice);
    other->preloadResources(nullptr);
    EXPECT_TRUE(other->getTextures().empty());
}

// ---- stored forms

TEST(FXSerial, ModelFixtureReadsAndWritesBack)
{
    // One version byte, then two strings, each behind its four-byte length with the low byte
    // first: 7 characters of file name and 4 of name.
    const std::vector<uint8_t> fixture = {0,   7,   0, 0, 0, 'f', 'x', '\\', 'a', '.',
                                          'f', 'x', 4, 0, 0, 0,   'b', 'a',  'l', 'l'};
    Util::CSmartPtr<CFX> fx = new CFX;
    Util::CMemoryStream in(false);
    in.setBuffer(fixture);
    fx->serial(in);
    EXPECT_EQ(fx->getFileName(), "fx\\a.fx");
    EXPECT_EQ(fx->getName(), "ball");
    EXPECT_EQ(fx->getClassName(), "CFX");
    Util::CMemoryStream out(true);
    fx->serial(out);
    // Writing gives back the very bytes that were read, the backslash in the path included.
    EXPECT_EQ(out.getBuffer(), fixture);

    std::vector<uint8_t> newer = fixture;
    // One above the newest known version: it is refused with an exception instead of being read as
    // version 0.
    newer[0] = 1;
    Util::CMemoryStream refused(false);
    refused.setBuffer(newer);
    Util::CSmartPtr<CFX> other = new CFX;
    EXPECT_THROW(other->serial(refused), Util::EVersionException);
}

TEST(FXSerial, InstanceVersionsZeroToTwoRead)
{
    Engine::registerFXClasses();
    // The instance part of an instance placed at (1, 2, 3), named "fx".
    CFXInstance source(nullptr, nullptr);
    Util::CMatrix34 placed = Util::CMatrix34::Identity;
    placed.t = Util::CVector(1, 2, 3);
    source.setMatrix(placed);
    source.name = "fx";
    source.setStartTime(1.5f);
    Util::CMemoryStream written(true);
    source.serial(written);
    const std::vector<uint8_t> v2 = written.getBuffer();
    // Guards the slices and the fixed offsets used from here on.
    ASSERT_GT(v2.size(), 9u);
    EXPECT_EQ(std::vector<uint8_t>(v2.begin(), v2.begin() + 5),
              (std::vector<uint8_t>{0x6e, 0x69, 0x78, 0x66, 2}));

    // The older forms are made from the version 2 bytes. For this instance they differ from it by
    // the version byte at offset 4 and by the start time in the last four bytes, which came with
    // version 2.
    for (uint8_t version : {0, 1, 2})
    {
        SCOPED_TRACE(int(version));
        std::vector<uint8_t> fixture = v2;
        fixture[4] = version;
        if (version < 2)
            fixture.resize(fixture.size() - 4);
        CFXInstance read(nullptr, nullptr);
        Util::CMemoryStream in(false);
        in.setBuffer(fixture);
        read.serial(in);
        // Nothing may remain: a leftover would mean that the reader mistook the layout of that
        // version.
        EXPECT_EQ(in.getBytesLeft(), 0u);
        EXPECT_EQ(read.name, "fx");
        // Without a stored start time the field keeps 0, so old instances start at once.
        EXPECT_FLOAT_EQ(read.getStartTime(), version < 2 ? 0.f : 1.5f);
        // The system matrix is the world matrix in particle axes.
        EXPECT_EQ(read.getSystemMatrix(), Engine::toFXMatrix(read.getWorldMatrix()));
        // The system refers to the matrix inside this instance; an equal copy elsewhere would not
        // follow later moves.
        EXPECT_EQ(&read.getSystem()->getSysMat(), &read.getSystemMatrix());

        Util::CMemoryStream out(true);
        read.serial(out);
        // Writing produces version 2 whatever was read, so the expected bytes keep the new version
        // number and only the start time changes to zero.
        std::vector<uint8_t> expected = v2;
        if (version < 2)
            std::fill(expected.end() - 4, expected.end(), 0); // start time 0
        EXPECT_EQ(out.getBuffer(), expected);
    }
    std::vector<uint8_t> newer = v2;
    newer[4] = 3;
    CFXInstance refused(nullptr, nullptr);
    Util::CMemoryStream in(false);
    in.setBuffer(newer);
    EXPECT_THROW(refused.serial(in), Util::EVersionException);
}

// ---- registration

TEST(FXRegistration, TwiceRegistersOnceAndEveryNameMakesItsClass)
{
    Engine::registerFXClasses();
    // Called a second time on purpose: the lookups below have to work just the same.
    Engine::registerFXClasses();
    std::vector<const char*> names = {"CFX", "CFXInstance"};
    // Adds the particle classes, so each name in that list also has to be registered by the one
    // call.
    names.insert(names.end(), std::begin(FXLIBTest::particleClassNames),
                 std::end(FXLIBTest::particleClassNames));
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        std::unique_ptr<Util::IStreamable> made(Util::createClassInstance(name));
        ASSERT_NE(made, nullptr);
        // Catches a name registered with the creator of another class, which a check for null
        // alone would miss.
        EXPECT_EQ(made->getClassName(), name);
        // Just the model has these accessors. Made by the registry it starts without a file or a
        // name, since both come later from the stream.
        if (auto* fx = dynamic_cast<CFX*>(made.get()))
        {
            EXPECT_TRUE(fx->getFileName().empty());
            EXPECT_TRUE(fx->getName().empty());
        }
    }
}
} // namespace
