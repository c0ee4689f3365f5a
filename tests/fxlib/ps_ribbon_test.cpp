// Ribbons through the recording fake: batches, triangles, vertices, fade
// colours and programs of the layouts, the seam of textured tubes, strip
// pairs, indices, the material set-ups, the buffer cache across devices, the
// level of detail, old and bad stored forms.
#include "fxlib/ps_ribbon.h"

#include "driver3d/texture_2d_bitmap.h"
#include "fxlib/ps_register.h"
#include "log_capture.h"
#include "quad_test_util.h"
#include "util/class_registry.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Driver3D::CTexture2DBitmap;
using FXLIB::CPSRibbon;
using QuadTest::Scene;
using Util::CRGBA;
using Util::CVector;

namespace
{
struct RibbonEnvironment : ::testing::Environment
{
    void SetUp() override { FXLIB::registerClasses(); }
};
const auto* const ribbonEnvironment = ::testing::AddGlobalTestEnvironment(new RibbonEnvironment);

// A ribbon of `count` particles at rest along x, drawn once.
struct RibbonScene : Scene
{
    explicit RibbonScene(uint32_t count = 1, CPSRibbon* r = nullptr) : Scene(std::max(count, 1u))
    {
        ribbon = bind(r ? r : new CPSRibbon);
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(group->newElement(CVector(float(i), 5, 0), CVector(), nullptr, 0, 0, false), int(i));
    }
    ~RibbonScene() { FXLIB::releaseVertexBuffers(); }
    CPSRibbon* ribbon;
};
} // namespace

TEST(PSRibbon, DefaultRibbon)
{
    RibbonScene scene(20);
    EXPECT_EQ(scene.ribbon->getShape().size(), 3u);
    EXPECT_FLOAT_EQ(scene.ribbon->segDuration, 0.06f);
    EXPECT_EQ(scene.ribbon->interpolation, 0u);
    EXPECT_EQ(scene.ribbon->getBlendMode(), FXLIB::CPSMaterial::add);
    EXPECT_EQ(scene.ribbon->getStateBlock().cullMode, Driver3D::CULL_NONE);
    scene.drawPass();
    // 18 particles per batch (512 / 27), 48 triangles each.
    ASSERT_EQ(scene.driver.draws.size(), 2u);
    const Driver3DTest::CDrawCall& draw = scene.driver.draws[0];
    EXPECT_EQ(draw.name, "drawIndexedTriList");
    EXPECT_EQ(draw.count, 18u * 48u);
    EXPECT_EQ(scene.driver.draws[1].count, 2u * 48u);
    EXPECT_EQ(draw.format, Driver3D::VF_POSITION | Driver3D::VF_DIFFUSE);
    EXPECT_EQ(scene.driver.currentVertexShader, FXLIB::CPSQuad::getProgram(true, 0));
    EXPECT_EQ(scene.ribbon->getTriangleCount(), 20u * 8u);
    // 27 vertices per particle; fade colours per ring.
    const uint8_t fade[9] = {255, 223, 191, 159, 127, 95, 63, 31, 0};
    for (uint32_t ring = 0; ring < 9; ++ring)
        for (uint32_t j = 0; j < 3; ++j)
            for (uint32_t p : {0u, 17u})
            {
                const uint8_t* colour = draw.vertices.data() + size_t(27 * p + 3 * ring + j) * 16 + 12;
                EXPECT_EQ(colour[0], fade[ring]) << ring;
                EXPECT_EQ(colour[3], fade[ring]) << ring;
            }
    // Indices: ring 0 to 1 of a three-point tube, then the closing quad.
    ASSERT_GE(draw.indices.size(), 18u);
    const std::vector<uint16_t> first(draw.indices.begin(), draw.indices.begin() + 18);
    EXPECT_EQ(first, (std::vector<uint16_t>{0, 3, 4, 0, 4, 1, 1, 4, 5, 1, 5, 2, 2, 5, 3, 2, 3, 0}));
    // A particle at rest: every ring on its position.
    FxTest::expectNear(QuadTest::corner(draw, 27 * 3 + 26), CVector(3, 5, 0), 1e-6f, "tail end");
}

TEST(PSRibbon, TexturedTubeHasASeamVertex)
{
    auto* ribbon = new CPSRibbon;
    const CVector square[4] = {CVector(1, 0, 0), CVector(0, 1, 0), CVector(-1, 0, 0), CVector(0, -1, 0)};
    ribbon->setShape(square, 4, false);
    ribbon->setTexture(new CTexture2DBitmap);
    ribbon->orientation = CPSRibbon::fixedOrientation;
    ribbon->setSize(2.f);
    RibbonScene scene(1, ribbon);
    scene.drawPass();
    ASSERT_EQ(scene.driver.draws.size(), 1u);
    const Driver3DTest::CDrawCall& draw = scene.driver.draws[0];
    EXPECT_EQ(ribbon->getVertsPerRing(), 5u);
    EXPECT_EQ(draw.count, 2u * 8u * 4u);
    // Ring 0: the shape scaled by the size; the seam at the first point, v 0.
    FxTest::expectNear(QuadTest::corner(draw, 0), CVector(2, 5, 0), 1e-6f, "first point");
    FxTest::expectNear(QuadTest::corner(draw, 4), CVector(2, 5, 0), 1e-6f, "seam");
    float u, v;
    QuadTest::texCoord(draw, 0, 0, u, v);
    EXPECT_FLOAT_EQ(v, 1.f);
    QuadTest::texCoord(draw, 4, 0, u, v);
    EXPECT_FLOAT_EQ(v, 0.f);
    EXPECT_FLOAT_EQ(u, 1.f) << "ring 0 of an age-sampled textured tail";
    // The closing quad of a seamed tube goes to the seam: (3, 8, 9), (3, 9, 4).
    const std::vector<uint16_t> closing(draw.indices.begin() + 18, draw.indices.begin() + 24);
    EXPECT_EQ(closing, (std::vector<uint16_t>{3, 8, 9, 3, 9, 4}));
    EXPECT_EQ(scene.driver.currentVertexShader, FXLIB::CPSQuad::getProgram(true, 1));
}

TEST(PSRibbon, StripPairs)
{
    auto* ribbon = new CPSRibbon;
    const CVector points[5] = {CVector(1, 0, 0), CVector(-1, 0, 0), CVector(0, 1, 0), CVector(0, -1, 0),
                               CVector(9, 9, 9)};
    ribbon->setShape(points, 4, true);
    ribbon->setTexture(new CTexture2DBitmap);
    RibbonScene scene(1, ribbon);
    scene.drawPass();
    ASSERT_EQ(scene.driver.draws.size(), 1u);
    EXPECT_EQ(scene.driver.draws[0].count, 32u);
    EXPECT_EQ(ribbon->getVertsPerRing(), 4u) << "no seam vertex with strips";
    float u, v;
    QuadTest::texCoord(scene.driver.draws[0], 1, 0, u, v);
    EXPECT_FLOAT_EQ(v, 1.f);

    // An odd count drops its last point.
    ribbon->setShape(points, 5, true);
    EXPECT_EQ(ribbon->getVertsPerRing(), 4u);
    scene.drawPass();
    EXPECT_EQ(scene.driver.draws.back().count, 32u);
}

TEST(PSRibbon, MaterialTable)
{
    struct Case
    {
        const char* what;
        bool texture, colorMaker, tinted, fading;
        const char* stage0; // "", "gradient", "texture"
        const char* stage1; // "", "white", "texture"
        bool clamped;
    };
    const Case cases[] = {
        {"plain", false, false, false, true, "", "", false},
        {"maker, untinted, fading", false, true, false, true, "gradient", "", true},
        {"maker, untinted", false, true, false, false, "", "", false},
        {"maker, tinted, fading", false, true, true, true, "gradient", "", false},
        {"texture, maker, tinted, fading", true, true, true, true, "gradient", "texture", true},
        {"texture, maker, untinted", true, true, false, true, "texture", "", false},
        {"texture, fading", true, false, false, true, "texture", "white", false},
        {"texture", true, false, false, false, "texture", "", false},
    };
    for (const Case& c : cases)
    {
        auto* ribbon = new CPSRibbon;
        Util::CSmartPtr<Driver3D::CTexture> texture = new CTexture2DBitmap;
        if (c.texture)
            ribbon->setTexture(texture);
        if (c.colorMaker)
            ribbon->setColorMaker(
                new QuadTest::CFunctionMaker<CRGBA>([](uint32_t) { return CRGBA(1, 2, 3, 4); }));
        ribbon->setColorFading(c.fading);
        RibbonScene scene(1, ribbon);
        if (c.tinted)
            scene.system.setDistanceColorMaker(
                new QuadTest::CFunctionMaker<CRGBA>([](uint32_t) { return CRGBA(100, 100, 100, 255); }));
        scene.drawPass();
        const Driver3D::CStateBlock& block = ribbon->getStateBlock();
        const auto name = [&texture](Driver3D::CTexture* t) -> std::string
        {
            if (!t)
                return "";
            if (t == texture.get())
                return "texture";
            return t->getShareName() == "*GradBW*"        ? "gradient"
                   : t->getShareName() == "*1x1WhiteTex*" ? "white"
                                                          : "?";
        };
        EXPECT_EQ(name(block.textures[0].get()), c.stage0) << c.what;
        EXPECT_EQ(name(block.textures[1].get()), c.stage1) << c.what;
        if (std::string(c.stage0) == "gradient")
        {
            EXPECT_EQ(block.textures[0]->addressU == Driver3D::TADDRESS_CLAMP, c.clamped) << c.what;
        }
        EXPECT_FALSE(ribbon->ribbonFlags & CPSRibbon::MaterialDirty) << c.what;
    }
}

TEST(PSRibbon, GradientTexture)
{
    Util::CSmartPtr<Driver3D::CTexture2DProc> gradient = FXLIB::CreateGradientTexture();
    EXPECT_EQ(gradient->getShareName(), "*GradBW*");
    const Util::CBitmap* bitmap = gradient->getBitmap();
    ASSERT_EQ(bitmap->getWidth(), 16u);
    ASSERT_EQ(bitmap->getHeight(), 1u);
    for (uint32_t x : {0u, 1u, 15u})
        EXPECT_EQ(bitmap->getPixel(x, 0) & 0xFF, uint32_t(int(float(x) / 16.f * 255.f))) << x;
}

TEST(PSRibbon, CacheFollowsTheDeviceAndIsReleased)
{
    {
        RibbonScene scene(1);
        scene.drawPass();
        EXPECT_EQ(CPSRibbon::getCacheSize(), 1u);
        EXPECT_EQ(scene.driver.liveVertexBuffers, 1);
        EXPECT_EQ(scene.driver.liveIndexBuffers, 1);
        // Fault: releasing the device hooks also empties the ribbon cache.
        FXLIB::releaseVertexBuffers();
        EXPECT_EQ(CPSRibbon::getCacheSize(), 0u);
        EXPECT_EQ(scene.driver.liveVertexBuffers, 0);
        EXPECT_EQ(scene.driver.liveIndexBuffers, 0);
        scene.drawPass();
        EXPECT_EQ(CPSRibbon::getCacheSize(), 1u);
        scene.group->getPos();
    }
    // The device went with the scene: the next draw on another device
    // rebuilds the cache there.
    RibbonScene other(1);
    other.drawPass();
    EXPECT_EQ(other.driver.count("createVertexBuffer"), 1);
    EXPECT_EQ(other.driver.count("createIndexBuffer"), 1);
    EXPECT_EQ(CPSRibbon::getCacheSize(), 1u);
}

TEST(PSRibbon, NothingDrawnBelowTwoSegments)
{
    RibbonScene scene(1);
    scene.ribbon->lodDegradation = 0.125f; // 1 segment at the far end
    FXLIB::CParticleSystemTestAccess::setLODRatio(scene.system, 0.f);
    scene.ribbon->draw(false);
    scene.ribbon->step(2);
    EXPECT_TRUE(scene.driver.draws.empty());
}

TEST(PSRibbon, StoredFormRoundTripsWithItsTexture)
{
    CPSRibbon written;
    written.setTailNbSegs(6);
    written.setColorFading(false);
    written.orientation = CPSRibbon::keepUpright;
    const CVector points[2] = {CVector(1, 0, 0), CVector(-1, 0, 0)};
    written.setShape(points, 2, true);
    Util::CMemoryStream out;
    written.serial(out);
    CPSRibbon read;
    Util::CMemoryStream in;
    FxTest::openForReading(in, out.getBuffer());
    read.serial(in);
    EXPECT_EQ(in.getBytesLeft(), 0u);
    EXPECT_EQ(read.tailNbSegs, 6u);
    EXPECT_FALSE(read.getColorFading());
    EXPECT_TRUE(read.isStripPairs());
    EXPECT_EQ(read.orientation, uint32_t(CPSRibbon::keepUpright));
    EXPECT_EQ(read.getShape().size(), 2u);
    EXPECT_TRUE(read.ribbonFlags & CPSRibbon::MaterialDirty);
}

TEST(PSRibbon, VersionOneFile)
{
    // Version 1: versions a = 2, b = 4; no owner; LOD; name; id; byte; colour
    // (constant); size (constant); angle; two bytes; material (version 1);
    // one byte; segments 1; no texture; a shape of one point.
    FxTest::Bytes b;
    b.u8(1).u8(2).u8(4).i64(0).i32(0).str("old").u32(0).u8(0);
    b.u8(1).u8(0).u8(255).u8(0).u8(0).u8(255); // colour
    b.u8(1).u8(0).f32(0.5f);                   // size
    // The angle, dropped: a maker, which the stream records.
    Util::CMemoryStream makerBytes;
    {
        std::unique_ptr<Util::IStreamable> maker(Util::createClassInstance("CPSFloatBlender"));
        Util::IStreamable* written = maker.get();
        makerBytes.serialPtr(written);
    }
    b.u8(1).u8(1).raw(makerBytes.getBuffer().data(), makerBytes.getBuffer().size());
    b.u8(0).u8(0).u8(1).i32(0).u8(0).u32(1).i64(0);
    b.u32(1).f32(0).f32(1).f32(0);
    CPSRibbon read;
    Util::CMemoryStream in;
    FxTest::openForReading(in, b.get());
    read.serial(in);
    EXPECT_EQ(in.getBytesLeft(), 0u);
    EXPECT_EQ(read.tailNbSegs, 2u);
    EXPECT_EQ(read.interpolation, 0u);
    EXPECT_FALSE(read.getColorFading());
    EXPECT_EQ(read.getName(), "old");
    EXPECT_FLOAT_EQ(read.getSize(), 0.5f);
    EXPECT_EQ(read.getColor(), CRGBA(255, 0, 0, 255));
    // Every object the stream recorded is still alive (the dropped angle's
    // maker included): the read's ownership checks walk them.
    EXPECT_EQ(in.recordedObjectsOf<Util::IStreamable>().size(), 1u);
}

TEST(PSRibbon, BadValuesDrawNothingAndReadCleanly)
{
    {
        // Fault: rings beyond 16-bit indices are not drawn (logged once).
        LogCapture log;
        RibbonScene scene(1);
        scene.ribbon->setTailNbSegs(30000); // 30001 rings of 3 vertices
        scene.drawPass();
        EXPECT_TRUE(scene.driver.draws.empty());
        EXPECT_NE(log.text().find("65536"), std::string::npos);
        log.clear();
        scene.drawPass();
        EXPECT_EQ(log.text(), "");
    }
    {
        // An empty shape is not drawn (logged once).
        LogCapture log;
        RibbonScene scene(1);
        scene.ribbon->setShape(nullptr, 0, false);
        scene.drawPass();
        EXPECT_TRUE(scene.driver.draws.empty());
        EXPECT_NE(log.text().find("empty shape"), std::string::npos);
    }
    {
        // An interpolation above 1: no points handed out, nothing drawn.
        RibbonScene scene(1);
        scene.ribbon->setInterpolation(5);
        scene.drawPass();
        EXPECT_TRUE(scene.driver.draws.empty());
    }
    // A shape count beyond the bytes left, a version above 3, too many
    // segments.
    CPSRibbon written;
    Util::CMemoryStream out;
    written.serial(out);
    const std::vector<uint8_t> good = out.getBuffer();
    {
        std::vector<uint8_t> bytes = good;
        bytes[0] = 4;
        CPSRibbon read;
        Util::CMemoryStream in;
        FxTest::openForReading(in, bytes);
        EXPECT_THROW(read.serial(in), Util::EVersionException);
    }
    {
        // The shape count sits 13 bytes before its three points... found by
        // its value 3 right after the material.
        std::vector<uint8_t> bytes = good;
        size_t at = 0;
        for (size_t k = 0; k + 4 <= bytes.size(); ++k)
            if (bytes[k] == 3 && bytes[k + 1] == 0 && bytes[k + 2] == 0 && bytes[k + 3] == 0 &&
                k + 4 + 36 <= bytes.size())
            {
                float y;
                std::memcpy(&y, &bytes[k + 8], 4);
                if (y == 1.f)
                {
                    at = k;
                    break;
                }
            }
        ASSERT_NE(at, 0u);
        const uint32_t huge = 0x10000000;
        std::memcpy(&bytes[at], &huge, 4);
        CPSRibbon read;
        Util::CMemoryStream in;
        FxTest::openForReading(in, bytes);
        EXPECT_THROW(read.serial(in), Util::EStreamEndOfData);
    }
}

TEST(PSRibbon, KeepUprightMovingStraightUpCollapsesOntoTheTail)
{
    auto* ribbon = new CPSRibbon;
    ribbon->orientation = CPSRibbon::keepUpright;
    ribbon->setSegDuration(0.25f);
    RibbonScene scene(1, ribbon);
    FXLIB::CParticleSystem::emissionStep = 0.125f;
    for (int pass = 1; pass <= 20; ++pass)
    {
        scene.group->getPos()[0] = CVector(0, 5, float(pass));
        ribbon->updateTails();
    }
    FXLIB::CParticleSystem::emissionStep = 0.f;
    scene.drawPass();
    ASSERT_EQ(scene.driver.draws.size(), 1u);
    const Driver3DTest::CDrawCall& draw = scene.driver.draws[0];
    // Only vertical motion: the rotation stays the zero one, every ring on
    // its tail point, the tail running down the path.
    for (uint32_t ring = 0; ring < 9; ++ring)
        for (uint32_t j = 1; j < 3; ++j)
            FxTest::expectNear(QuadTest::corner(draw, 3 * ring + j), QuadTest::corner(draw, 3 * ring), 0.f,
                               "ring " + std::to_string(ring));
    FxTest::expectNear(QuadTest::corner(draw, 0), CVector(0, 5, 20), 0.f, "head");
    EXPECT_LT(QuadTest::corner(draw, 3 * 8).z, 20.f);

    // Following the path, the same tail opens into rings (ring 1: the head
    // sits on a sample boundary, so ring 0 has no direction yet).
    ribbon->orientation = CPSRibbon::followPath;
    scene.drawPass();
    EXPECT_NE(QuadTest::corner(scene.driver.draws[1], 4).x, QuadTest::corner(scene.driver.draws[1], 3).x);
}
