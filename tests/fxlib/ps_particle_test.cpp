// The particle renderer base (passes, level of detail, serial) and the
// attribute mix-ins, through a test renderer that joins every mix-in.
#include "fxlib/ps_particle.h"

#include "driver3d/texture_2d_file.h"
#include "driver3d/tga_fixture.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_attrib_maker_memory.h"
#include "fxlib/ps_attrib_maker_register.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_particle_mixins.h"
#include "fxlib/ps_register.h"
#include "fxlib_test_util.h"
#include "temp_dir.h"
#include "util/class_registry.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using Driver3D::CTexture2DFile;

namespace
{
// Runs once before the first test of the whole test program, because the tests below create makers
// by class name and read records that name their classes.
struct RendererEnvironment : ::testing::Environment
{
    void SetUp() override
    {
        FXLIB::registerClasses();
        FXLIB::registerAttribMakers();
    }
};
// The variable exists only for its initialiser, which adds the environment during static
// initialisation, before the tests start. GoogleTest takes ownership of the object and deletes it,
// so nothing here may.
const auto* const rendererEnvironment = ::testing::AddGlobalTestEnvironment(new RendererEnvironment);

// Every mix-in joined to the base, as the concrete renderers do; records its
// draws and forwards the particle notifications.
class CTestRenderer : public FXLIB::CPSParticle,
                      public FXLIB::CPSColoredParticle,
                      public FXLIB::CPSSizedParticle,
                      public FXLIB::CPSRotated2DParticle,
                      public FXLIB::CPSRotated3DPlaneParticle,
                      public FXLIB::CPSTexturedParticle,
                      public FXLIB::CPSMultiTexturedParticle
{
public:
    // Decide which kind of pass may call draw; the pass test flips them between steps.
    bool transparent = true, opaque = false;
    // One entry for each draw call, holding its isOpaque argument, so both the number and the
    // order of draws can be compared.
    std::vector<bool> draws;
    int pass3 = 0, colorChanges = 0, textureChanges = 0;

    std::string getClassName() const override { return "CTestRenderer"; }
    // Handles reading and writing alike, so the order of these calls is the record layout. Moving
    // one breaks the match with data already written in the old order. The base comes first, then
    // each mix-in with its own version byte.
    void serial(Util::IMStream& f) override
    {
        CPSParticle::serial(f);
        serialColor(f);
        serialSize(f);
        serialAngle(f);
        serialBasis(f);
        serialTexture(f);
        serialMultiTexture(f);
    }
    bool drawsTransparent() const override { return transparent; }
    bool drawsOpaque() const override { return opaque; }
    bool queryFlagA() const override { return false; }
    bool queryFlagB() const override { return true; }
    void draw(bool isOpaque) override { draws.push_back(isOpaque); }
    void onPass3() override { ++pass3; }
    // Counts two triangles for each particle. It goes through the owner, so the renderer has to be
    // bound to a group first.
    uint32_t getTriangleCount() const override { return 2 * getOwner()->getSize(); }
    float queryAmount() const override { return 0.f; }
    FXLIB::CPSLocated* getOwnerLocated() const override { return getOwner(); }
    void onColorChanged() override { ++colorChanges; }
    void onTextureChanged() override { ++textureChanges; }
    void updateTextureAddressing(Driver3D::IDriver*) override {}

    // Each mix-in with a maker of its own has to hear about every new particle, or a maker that
    // stores one value per particle falls out of step with the group. The second texture stage has
    // no such maker and gets no call.
    void onParticleCreated(const FXLIB::CPSNewParticleInfo& info) override
    {
        colorParticleCreated(info);
        sizeParticleCreated(info);
        angleParticleCreated(info);
        basisParticleCreated(info);
        frameParticleCreated(info);
    }
    // All mix-ins get the same index, so each stored array drops the entry of the same particle.
    void onParticleDeleted(uint32_t index) override
    {
        colorParticleDeleted(index);
        sizeParticleDeleted(index);
        angleParticleDeleted(index);
        basisParticleDeleted(index);
        frameParticleDeleted(index);
    }
    // Passes on the group's new capacity, so that storage held by makers is resized along with the
    // group's own arrays.
    void onCapacityChanged(uint32_t capacity) override
    {
        colorCapacityChanged(capacity);
        sizeCapacityChanged(capacity);
        angleCapacityChanged(capacity);
        basisCapacityChanged(capacity);
        frameCapacityChanged(capacity);
    }
};

// Returns an object the caller owns until it is handed to one of the renderer's maker setters. The
// check is an EXPECT because GoogleTest's ASSERT macros can only be used in functions returning
// void; an instance of another type therefore yields a null pointer and a recorded failure.
template <class T> T* createMaker(const char* name)
{
    auto* maker = dynamic_cast<T*>(Util::createClassInstance(name));
    EXPECT_TRUE(maker) << name;
    return maker;
}
} // namespace

TEST(PSParticle, PassProtocolAndLiveParticles)
{
    FxTest::SystemWithGroup scene;
    // Allocated with new because the group takes the renderer over once it is bound; the tests
    // never delete it.
    auto* renderer = new CTestRenderer;
    ASSERT_TRUE(scene.group.bind(renderer));
    EXPECT_EQ(renderer->getKind(), FXLIB::PSParticle);
    EXPECT_EQ(renderer->getPriority(), 1000u);
    EXPECT_FALSE(renderer->hasLiveParticles());
    FXLIB::CPSLocatedTestAccess::appendParticle(scene.group, Util::CVector());
    EXPECT_TRUE(renderer->hasLiveParticles());
    // Out of these five passes a transparent renderer gets a single draw, with isOpaque false, and
    // a single onPass3 call. A number such as 7 is ignored.
    for (uint32_t pass : {0u, 1u, 2u, 3u, 7u})
        renderer->step(pass);
    EXPECT_EQ(renderer->draws, std::vector<bool>{false});
    EXPECT_EQ(renderer->pass3, 1);
    renderer->opaque = true;
    renderer->transparent = false;
    renderer->step(1);
    renderer->step(2);
    // The first entry is left from the loop above. Once the flags are swapped, steps 1 and 2
    // together add just one opaque draw.
    EXPECT_EQ(renderer->draws, (std::vector<bool>{false, true}));
}

TEST(PSParticle, AutomaticLevelOfDetail)
{
    struct Case
    {
        const char* what;
        // The expected counts follow 1000 * ((1 - r) / (1 - 0.25)) ^ exponent, where 0.25 is the
        // start ratio set below. For r = 0.625 that is 0.375 / 0.75 = 0.5, giving 500 with
        // exponent 1 and 250 with exponent 2. At r = 1 the formula gives 0, but one particle is
        // kept.
        float r; // relative distance: 1 - the system's LOD ratio
        uint8_t exponent;
        bool spread, disabled, autoOn;
        // The step is 16.16 fixed point: 0x10000 is 1.0, meaning every particle in turn, and
        // 262144 is 4.0, which is 1000 / 250.
        uint32_t count, step;
    } cases[] = {
        {"exponent 1", 0.625f, 1, false, false, true, 500, 0x10000},
        {"exponent 2", 0.625f, 2, false, false, true, 250, 0x10000},
        {"exponent 0 counts as 1", 0.625f, 0, false, false, true, 500, 0x10000},
        {"at the maximum distance one is left", 1.f, 1, false, false, true, 1, 0x10000},
        {"at the start ratio every particle", 0.25f, 1, false, false, true, 1000, 0x10000},
        {"spread: 250 of 1000 step 4.0", 0.625f, 2, true, false, true, 250, 262144},
        {"disabled on the renderer", 0.625f, 1, true, true, true, 1000, 0x10000},
        {"automatic LOD off", 0.625f, 1, true, false, false, 1000, 0x10000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FxTest::SystemWithGroup scene;
        auto* renderer = new CTestRenderer;
        ASSERT_TRUE(scene.group.bind(renderer));
        for (int k = 0; k < 1000; ++k)
            FXLIB::CPSLocatedTestAccess::appendParticle(scene.group, Util::CVector());
        scene.system.setLODStartRatio(0.25f);
        scene.system.setLODExponent(c.exponent);
        // Both flags are switched together from autoOn, so the last case runs with neither of them
        // set.
        scene.system.setFlagsA(FXLIB::CParticleSystem::AutoLOD | FXLIB::CParticleSystem::SharingLOD,
                               c.autoOn);
        // Without this flag the count shrinks but the step stays at 1.0. With it the step grows,
        // so the fewer particles are picked from across the whole group.
        scene.system.setFlagsB(FXLIB::CParticleSystem::AutoLODSkipParticles, c.spread);
        // The system holds the complement of the relative distance: r = 0.625 is stored as 0.375.
        FXLIB::CParticleSystemTestAccess::setLODRatio(scene.system, 1.f - c.r);
        renderer->disableAutoLOD = c.disabled;
        uint32_t step = 0, count = 0;
        renderer->computeLOD(step, count);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(step, c.step);
    }
}

TEST(PSParticleMixins, AMemorySizeMakerKeepsOneValuePerParticle)
{
    FxTest::SystemWithGroup scene;
    scene.group.resize(4);
    auto* renderer = new CTestRenderer;
    ASSERT_TRUE(scene.group.bind(renderer));
    // These particles exist before there is a maker, so the setter below has to bring the new
    // maker up to the current count by itself.
    for (int k = 0; k < 3; ++k)
        scene.group.newElement(Util::CVector(float(k), 0.f, 0.f), Util::CVector(), nullptr, 0, 0, false);
    auto* memory = createMaker<FXLIB::CPSAttribMakerMemory<float>>("CPSFloatMemory");
    memory->setDefaultValue(0.5f);
    renderer->setSizeMaker(memory); // hears the count: 3 values
    EXPECT_EQ(memory->getValues().getSize(), 3u);
    scene.group.newElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
    EXPECT_EQ(memory->getValues().getSize(), 4u);
    // The deletion reaches the maker through onParticleDeleted and sizeParticleDeleted, which
    // remove one stored value.
    scene.group.deleteElement(1);
    EXPECT_EQ(memory->getValues().getSize(), 3u);
    // The new capacity is below the three live particles, so the group is cut to two. The maker
    // has to follow in both its size and its maximum size.
    scene.group.resize(2);
    EXPECT_EQ(memory->getValues().getSize(), 2u);
    EXPECT_EQ(memory->getValues().getMaxSize(), 2u);
    renderer->setSize(1.f); // the constant replaces (and deletes) the maker
    // From here on the memory pointer is dangling, so the checks go through the renderer only.
    EXPECT_EQ(renderer->getSizeMaker(), nullptr);
    EXPECT_EQ(renderer->getSize(), 1.f);
}

TEST(PSParticleMixins, DefaultsAndTheColourLayout)
{
    // No group is bound here: the constant values and their serialisation work without an owner.
    CTestRenderer renderer;
    EXPECT_EQ(renderer.getColor(), Util::CRGBA::White);
    EXPECT_EQ(renderer.getSize(), 0.3f);
    EXPECT_EQ(renderer.getAngle(), 0.f);
    EXPECT_EQ(renderer.getPlaneBasis().X, Util::CVector(1.f, 0.f, 0.f));
    EXPECT_EQ(renderer.getPlaneBasis().Y, Util::CVector(0.f, 1.f, 0.f));
    EXPECT_EQ(renderer.flags, FXLIB::CPSMultiTexturedParticle::Touched);
    EXPECT_EQ(renderer.bumpFactor, 1.f);
    EXPECT_FALSE(renderer.queryFlagA());
    EXPECT_TRUE(renderer.queryFlagB());
    EXPECT_EQ(renderer.queryAmount(), 0.f);

    renderer.setColor(Util::CRGBA(10, 20, 30, 40));
    Util::CMemoryStream out(true);
    renderer.serialColor(out);
    // The bytes are version 1, a 0 for "constant, no maker", then red, green, blue and alpha in
    // that order.
    EXPECT_EQ(out.getBuffer(), (std::vector<uint8_t>{1, 0, 10, 20, 30, 40}));
}

TEST(PSParticleMixins, TexturedRecordsWithAndWithoutAGroupAndAFrameMaker)
{
    TempDir dir;
    const std::string frame = dir.path() + "/f.tga";
    dir.write("f.tga", HostTest::makeTga(4, 4, std::vector<Util::CRGBA>(16, Util::CRGBA(1, 2, 3, 255))));
    // Appends a texture group holding one file texture. Each object starts with its id and, being
    // new to the stream, its class name and version; the file's record is nested inside the
    // group's after the frame count. The path points at the image written above.
    auto groupRecord = [&](FxTest::Bytes& b)
    {
        b.i64(20).str("CTextureGrouped").u8(1).u32(1);
        b.i64(21).str("CTextureFile").u8(1).u8(1).i32(0).i32(0).i32(0).i32(0).i32(0).u8(0).str(frame).u8(0);
    };
    {
        SCOPED_TRACE("group and frame constant");
        FxTest::Bytes b;
        // Version 1, then a 1 saying that a texture group follows; the plain texture records
        // further down have a 0 there.
        b.u8(1).u8(1);
        groupRecord(b);
        // A 0 marks a constant frame, and the index itself comes next. The value 5 lies beyond the
        // group's single frame and is still kept as read, not wrapped.
        b.u8(0).i32(5);
        CTestRenderer renderer;
        Util::CMemoryStream in(false);
        FxTest::openForReading(in, b.get());
        renderer.serialTexture(in);
        ASSERT_TRUE(renderer.getTextureGroup());
        EXPECT_EQ(renderer.getTexture(), nullptr);
        EXPECT_EQ(renderer.getFrame(), 5);
        EXPECT_EQ(in.getBytesLeft(), 0u);
    }
    {
        SCOPED_TRACE("group and frame maker");
        FxTest::Bytes b;
        b.u8(1).u8(1);
        groupRecord(b);
        auto* blender = createMaker<FXLIB::CPSAttribMaker<int32_t>>("CPSIntBlender");
        Util::CMemoryStream makerBytes(true);
        // The maker's record is produced by the library itself, so this test does not depend on
        // its layout. Writing leaves ownership here, hence the delete.
        makerBytes.serialPtr(blender);
        delete blender;
        // A 1 in place of the 0 above announces a maker, and its record takes the place of the
        // constant index.
        b.u8(1).raw(makerBytes.getBuffer().data(), makerBytes.getBuffer().size());
        CTestRenderer renderer;
        // Preset to a value other than 0, so the check below shows that reading a maker resets the
        // constant.
        renderer.setFrame(9);
        Util::CMemoryStream in(false);
        FxTest::openForReading(in, b.get());
        renderer.serialTexture(in);
        EXPECT_TRUE(renderer.getFrameMaker());
        EXPECT_EQ(renderer.getFrame(), 0);
        Util::CMemoryStream out(true);
        renderer.serialTexture(out); // the maker travels again, the group too
    }
    {
        SCOPED_TRACE("plain texture, and an unknown record");
        FxTest::Bytes b;
        // A version 0 file record ends with the file name, while the version 1 record above has
        // one more byte on each side of it. The next line puts a second texture record behind it
        // in the same stream.
        b.u8(1).u8(0).i64(30).str("CTextureFile").u8(0).u8(0).i32(1).i32(1).i32(0).i32(0).i32(0).str("p.tga");
        b.u8(1).u8(0).i64(31).str("CTextureSomethingElse");
        CTestRenderer renderer;
        Util::CMemoryStream in(false);
        FxTest::openForReading(in, b.get());
        renderer.serialTexture(in);
        ASSERT_TRUE(renderer.getTexture());
        EXPECT_EQ(renderer.getTexture()->getFileName(), "p.tga");
        EXPECT_EQ(renderer.getTexture()->addressU, Driver3D::TADDRESS_CLAMP);
        // Carries on where the first read stopped. The unknown class must not throw: it replaces
        // the texture just loaded with none.
        renderer.serialTexture(in);
        EXPECT_EQ(renderer.getTexture(), nullptr); // drawn untextured
        // The hook is called once for each read, including the one that ends with no texture.
        EXPECT_EQ(renderer.textureChanges, 2);
    }
    {
        SCOPED_TRACE("a second stage with bit 1 clear holds nothing after its flags");
        FxTest::Bytes b;
        // The flags 0x05 are binary 101, so bit 1 is clear. The 0xEE behind them is a marker that
        // has to stay unread, which is the one byte left over below.
        b.u8(1).u8(0x05).u8(0xEE);
        CTestRenderer renderer;
        // A texture set beforehand shows that reading a disabled stage clears the old one.
        renderer.setTexture2(new CTexture2DFile("x.tga", CTexture2DFile::RGBA));
        Util::CMemoryStream in(false);
        FxTest::openForReading(in, b.get());
        renderer.serialMultiTexture(in);
        EXPECT_EQ(in.getBytesLeft(), 1u);
        EXPECT_EQ(renderer.getTexture2(), nullptr);
        EXPECT_FALSE(renderer.isMultiTextureEnabled());
    }
}

namespace
{
// Sequential ids number the objects in the order they are written. Two renderers with equal
// contents but separate objects therefore give identical bytes, which the round trip comparison
// depends on.
std::vector<uint8_t> writeRenderer(CTestRenderer& renderer)
{
    Util::CMemoryStream out(true);
    out.setSequentialIds(true);
    renderer.serial(out);
    return out.getBuffer();
}
} // namespace

TEST(PSParticleSerial, EveryMixInRoundTripsByteForByte)
{
    TempDir dir;
    dir.write("f.tga", HostTest::makeTga(4, 4, std::vector<Util::CRGBA>(16, Util::CRGBA(1, 2, 3, 255))));
    const std::string frame = dir.path() + "/f.tga";

    struct Setup
    {
        const char* what;
        // The four switches pick the branches of the format: group or single file, makers or
        // constants, bump or add stage, and the alternate settings.
        bool group, makers, bump, alternate;
    } setups[] = {
        {"file texture, constants, add stage", false, false, false, false},
        {"group with a frame maker, makers, bump stage", true, true, true, false},
        {"group with a constant frame, alternate settings", true, false, false, true},
    };
    for (const Setup& s : setups)
    {
        SCOPED_TRACE(s.what);
        CTestRenderer renderer;
        renderer.useModulatedGlobalColor = true;
        renderer.disableAutoLOD = true;
        renderer.setColor(Util::CRGBA(200, 100, 50, 25));
        renderer.setSize(2.5f);
        renderer.setAngle(64.f);
        renderer.setPlaneBasis(
            FXLIB::CPlaneBasis{Util::CVector(0.f, 1.f, 0.f), Util::CVector(0.f, 0.f, 1.f)});
        // Held by a smart pointer because the same texture object may serve as first stage, second
        // stage and alternate second stage.
        Util::CSmartPtr<Driver3D::CTexture> file(new CTexture2DFile("smoke.tga", CTexture2DFile::RGBA));
        file->addressV = Driver3D::TADDRESS_CLAMP;
        if (s.group)
        {
            renderer.setTextureGroup(new FXLIB::CTextureGrouped({frame, frame}));
            // The group has two frames, so 3 again tests that the index travels unwrapped.
            renderer.setFrame(3);
        }
        else
            renderer.setTexture(file.get());
        // The makers take the place of the constants set above, so this setup writes maker records
        // where the others write plain values.
        if (s.makers)
        {
            renderer.setColorMaker(createMaker<FXLIB::CPSAttribMaker<Util::CRGBA>>("CPSColorBlender"));
            renderer.setSizeMaker(createMaker<FXLIB::CPSAttribMaker<float>>("CPSFloatMemory"));
            renderer.setAngleMaker(createMaker<FXLIB::CPSAttribMaker<float>>("CPSFloatBlender"));
            renderer.setPlaneBasisMaker(
                createMaker<FXLIB::CPSAttribMaker<FXLIB::CPlaneBasis>>("CPSBasisSpinner"));
            renderer.setFrameMaker(createMaker<FXLIB::CPSAttribMaker<int32_t>>("CPSIntBlender"));
        }
        // Added with |= so that the default Touched flag survives. Without Enabled the second
        // stage would hold nothing after its flags, and the settings below would not be tested.
        renderer.flags |= FXLIB::CPSMultiTexturedParticle::Enabled;
        renderer.scrollSpeed1[0] = 0.5f;
        renderer.scrollSpeed2[1] = -0.25f;
        if (s.bump)
        {
            // The bump setup changes the mode, the factor and the texture format together; the
            // checks after reading look at the last two.
            renderer.mode = FXLIB::CPSMultiTexturedParticle::EnvBumpMap;
            renderer.bumpFactor = 0.75f;
            renderer.setTexture2(new CTexture2DFile("height.tga", CTexture2DFile::DUDV));
        }
        else
            renderer.setTexture2(file.get()); // the same file as the first stage: one record, then its id
        if (s.alternate)
        {
            renderer.flags |= FXLIB::CPSMultiTexturedParticle::AlternateEnabled;
            renderer.alternateMode = 1;
            renderer.setAlternateTexture2(file.get());
            renderer.alternateScrollSpeed2[0] = 3.f;
        }

        const std::vector<uint8_t> first = writeRenderer(renderer);
        CTestRenderer read;
        Util::CMemoryStream in(false);
        FxTest::openForReading(in, first);
        read.serial(in);
        EXPECT_EQ(in.getBytesLeft(), 0u);
        // Writing the copy again compares every field that is stored. A field missed by both
        // reading and writing would pass unnoticed, so several values are also checked directly on
        // the copy.
        EXPECT_EQ(writeRenderer(read), first);
        EXPECT_TRUE(read.useModulatedGlobalColor);
        EXPECT_TRUE(read.disableAutoLOD);
        if (!s.group && !s.bump)
        {
            EXPECT_EQ(read.getTexture2(), read.getTexture()); // written twice, read as one
        }
        if (s.bump)
        {
            auto* bump = dynamic_cast<CTexture2DFile*>(read.getTexture2());
            ASSERT_TRUE(bump);
            EXPECT_EQ(bump->getFormatKind(), CTexture2DFile::DUDV);
            EXPECT_EQ(read.bumpFactor, 0.75f);
        }
        // Left out when there are makers, because reading a frame maker resets the constant frame
        // to 0.
        if (s.group && !s.makers)
        {
            EXPECT_EQ(read.getFrame(), 3);
        }
        FXLIB::CPSTextureList textures;
        // Both mix-ins have a collectTextures, so each call names its class. In the first setup
        // the two stages share one texture and the list still has two entries: repeats are kept.
        read.CPSTexturedParticle::collectTextures(textures);
        read.CPSMultiTexturedParticle::collectTextures(textures);
        EXPECT_EQ(textures.size(), 2u);
    }
}

TEST(PSParticleSerial, VersionsAboveTheMaximumAreRefused)
{
    struct Case
    {
        const char* what;
        // Each entry runs one section's serial by itself, so the exception can only come from that
        // section.
        std::function<void(CTestRenderer&, Util::IMStream&)> serial;
    } cases[] = {
        {"base (4)", [](CTestRenderer& r, Util::IMStream& f) { r.CPSParticle::serial(f); }},
        {"colour", [](CTestRenderer& r, Util::IMStream& f) { r.serialColor(f); }},
        {"size", [](CTestRenderer& r, Util::IMStream& f) { r.serialSize(f); }},
        {"angle", [](CTestRenderer& r, Util::IMStream& f) { r.serialAngle(f); }},
        {"basis", [](CTestRenderer& r, Util::IMStream& f) { r.serialBasis(f); }},
        {"texture", [](CTestRenderer& r, Util::IMStream& f) { r.serialTexture(f); }},
        {"second stage", [](CTestRenderer& r, Util::IMStream& f) { r.serialMultiTexture(f); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CTestRenderer renderer;
        Util::CMemoryStream in(false);
        // The first byte is the version: 4 for the base, 2 for the mix-ins, whose records built by
        // hand above use version 1. The zeros behind it keep the stream from simply running out at
        // the version byte. The base is recognised by its label, so the text here and in the table
        // must stay the same.
        FxTest::openForReading(in, {uint8_t(std::string(c.what) == "base (4)" ? 4 : 2), 0, 0, 0, 0});
        EXPECT_THROW(c.serial(renderer, in), Util::EVersionException);
    }
}
