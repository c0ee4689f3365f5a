// Quad particles and the particle material through the recording fake: the
// holder and program each setting draws with, batches and their fixed
// texture coordinates, the colour constant, per-batch texture coordinates
// (scrolls, group frames), the second stage's material and the material's
// blend modes and stored forms.
#include "fxlib/ps_quad.h"

#include "driver3d/texture_2d_bitmap.h"
#include "driver3d/texture_2d_proc.h"
#include "driver3d/tga_fixture.h"
#include "driver3d/vertex_shader.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_material.h"
#include "fxlib/ps_register.h"
#include "quad_test_util.h"
#include "temp_dir.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using Driver3D::CStateBlock;
using Driver3D::CTexture2DBitmap;
using FXLIB::CPSFaceLookAt;
using FXLIB::CPSMaterial;
using FXLIB::CPSMultiTexturedParticle;
using FXLIB::CPSQuad;
using QuadTest::CFunctionMaker;
using QuadTest::Scene;
using Util::CRGBA;
using Util::CVector;

namespace
{
// gtest runs an environment's SetUp once before the first test, so the classes are registered by
// the time a test builds its scene.
struct QuadEnvironment : ::testing::Environment
{
    void SetUp() override { FXLIB::registerClasses(); }
};
// The variable exists to run its initializer: that happens at static initialization, before
// RUN_ALL_TESTS needs the environment. gtest takes ownership of the object, so nothing here may
// delete it.
const auto* const quadEnvironment = ::testing::AddGlobalTestEnvironment(new QuadEnvironment);

// The maker ignores the particle index and gives every particle the same colour, so a test can
// compare all four corners of a quad with one value.
CFunctionMaker<CRGBA>* colorMaker(CRGBA c)
{
    return new CFunctionMaker<CRGBA>([c](uint32_t) { return c; });
}
} // namespace

// Each row draws one particle with one combination of settings, then checks the slot, the vertex
// layout and the program together, since a program reads only what its layout supplies.
TEST(PSQuad, HolderAndProgramFollowTheSettings)
{
    // The fields up to texture2 are settings put on the quad; slot, stride, colored and program
    // are the expected results. The rows are filled by position, so a new field must be added to
    // every row in the same place.
    struct Case
    {
        const char* what;
        bool texture, group, colors, multi;
        int32_t mode;
        float scroll1, scroll2;
        bool texture2;
        uint32_t slot, stride;
        bool colored;
        uint32_t program;
    };
    // The slot works as a sum: 1 for per-vertex colours, 2 for a texture, 4 for a changing set 0,
    // 8 for a second texture, 16 for a changing set 1. Both textures scrolling gives 2 + 4 + 8 +
    // 16 = 30. The stride is 12 bytes, plus 4 for a colour and 8 for each texture set, so slot 31
    // takes 12 + 4 + 16 = 32. A group counts as a changing set 0, because its coordinates depend
    // on the frame.
    const Case cases[] = {
        {"untextured", false, false, false, false, 0, 0, 0, false, 0, 12, false, 0},
        {"colour maker", false, false, true, false, 0, 0, 0, false, 1, 16, true, 0},
        {"texture", true, false, false, false, 0, 0, 0, false, 2, 20, false, 1},
        {"texture, colours", true, false, true, false, 0, 0, 0, false, 3, 24, true, 1},
        {"group", false, true, false, false, 0, 0, 0, false, 6, 20, false, 1},
        {"group, colours", false, true, true, false, 0, 0, 0, false, 7, 24, true, 1},
        {"scroll without multi-texturing", true, false, false, false, 0, 0.5f, 0.5f, true, 2, 20, false, 1},
        {"multi, scroll 1", true, false, false, true, 0, 0.5f, 0, false, 6, 20, false, 1},
        {"multi, static second", true, false, false, true, 0, 0, 0, true, 10, 28, false, 2},
        {"multi, both scroll", true, false, false, true, 1, 0.5f, 0.5f, true, 30, 28, false, 2},
        {"multi, scroll 2", true, false, false, true, 0, 0, 0.5f, true, 26, 28, false, 2},
        {"decal keeps set 1 fixed", true, false, false, true, 2, 0, 0.5f, true, 10, 28, false, 2},
        {"bump, colours", true, false, true, true, 3, 0, 0, true, 11, 32, true, 3},
        {"bump without second texture", true, false, false, true, 3, 0, 0, false, 2, 20, false, 1},
        {"multi without first texture", false, false, false, true, 0, 0, 0, true, 0, 12, false, 0},
        {"group, multi, scrolled second", false, true, true, true, 0, 0.5f, 0.5f, true, 31, 32, true, 2},
    };
    for (const Case& c : cases)
    {
        // A new scene for each row starts with an empty draw list and a quad without settings from
        // the row before, so draws[0] below belongs to this row.
        Scene scene;
        auto* quad = scene.bind(new CPSFaceLookAt);
        if (c.texture)
            quad->setTexture(new CTexture2DBitmap);
        if (c.group)
            quad->setTextureGroup(new FXLIB::CTextureGrouped);
        if (c.colors)
            quad->setColorMaker(colorMaker(CRGBA(1, 2, 3, 4)));
        // Without this flag the scroll speeds and the second texture have no effect on the choice:
        // the row with both set still expects slot 2 and program 1.
        if (c.multi)
            quad->flags |= CPSMultiTexturedParticle::Enabled;
        quad->mode = c.mode;
        quad->scrollSpeed1[0] = c.scroll1;
        quad->scrollSpeed2[0] = c.scroll2;
        if (c.texture2)
            quad->setTexture2(new CTexture2DBitmap);
        scene.add(CVector(0, 5, 0));
        scene.drawPass();

        EXPECT_EQ(quad->chooseVertexBufferSlot(), c.slot) << c.what;
        // This has to be an ASSERT, because draws[0] is read next and would be out of range if
        // nothing had been drawn. A failure here also ends the remaining rows.
        ASSERT_EQ(scene.driver.draws.size(), 1u) << c.what;
        const Driver3DTest::CDrawCall& draw = scene.driver.draws[0];
        EXPECT_EQ(draw.name, "drawQuads") << c.what;
        EXPECT_EQ(Driver3D::getVertexSize(draw.format), c.stride) << c.what;
        EXPECT_EQ(draw.format, CPSQuad::getHolder(c.slot)->getVertexFormat()) << c.what;
        // The colour flag and the index select the program separately: index 0 is without texture,
        // 1 with one texture, 2 with two and 3 with the bump map.
        EXPECT_EQ(scene.driver.currentVertexShader, CPSQuad::getProgram(c.colored, c.program)) << c.what;
    }
}

TEST(PSQuad, FourteenHoldersOfTheSlotLayouts)
{
    // The layouts come in pairs, without and with colour. Slots such as 4 or 8 are left out
    // because they would have a changing set or a second texture without the first texture's 2.
    const uint32_t filled[] = {0, 1, 2, 3, 6, 7, 10, 11, 14, 15, 26, 27, 30, 31};
    Driver3DTest::CRecordingDriver driver;
    CPSQuad::prepareVertexBuffers(&driver);
    uint32_t count = 0;
    // The count and the list work together: fourteen filled slots in total, and each of the
    // fourteen listed ones filled, means that no other slot has a holder.
    for (uint32_t slot = 0; slot < CPSQuad::numSlots; ++slot)
        if (CPSQuad::getHolder(slot))
            ++count;
    EXPECT_EQ(count, 14u);
    for (uint32_t slot : filled)
        ASSERT_NE(CPSQuad::getHolder(slot), nullptr) << slot;
    // Position, colour, set 0, set 1 words.
    EXPECT_EQ(CPSQuad::getHolder(0)->getVertexFormat(), 0x1u);
    // Slot 1 differs from slot 0 only by the colour, which shows up as the added 0x20.
    EXPECT_EQ(CPSQuad::getHolder(1)->getVertexFormat(), 0x21u);
    EXPECT_EQ(CPSQuad::getHolder(6)->getVertexFormat(), 0x800081u);
    EXPECT_EQ(CPSQuad::getHolder(31)->getVertexFormat(), 0x10002A1u);
    // Streamed, with the fixed corners of 800 quads in the static sets only.
    EXPECT_EQ(CPSQuad::getHolder(2)->getKind(), Driver3D::BUFFER_STREAMED);
    EXPECT_TRUE(CPSQuad::getHolder(2)->keepsCopy());
    // 800 quads of 4 corners are 3200 vertices, at 20 bytes each 64000 bytes. Slot 6 keeps no copy
    // because its only set is rewritten for each batch, while slot 14 keeps one for its fixed
    // second set although its first set changes.
    EXPECT_EQ(CPSQuad::getHolder(2)->getCopy().size(), 3200u * 20u);
    EXPECT_EQ(CPSQuad::getHolder(6)->getCopy().size(), 0u);
    EXPECT_EQ(CPSQuad::getHolder(14)->getCopy().size(), 3200u * 28u);
    // The holders are reached through static calls and outlive this test, but the driver is a
    // local, so the buffers are released while it still exists.
    CPSQuad::releaseVertexBuffers();
}

TEST(PSQuad, BatchesOfEightHundredKeepTheFixedCoordinates)
{
    // The scene needs room for all 2000 particles, which split into batches of 800, 800 and the
    // remaining 400.
    Scene scene(2000);
    auto* quad = scene.bind(new CPSFaceLookAt(new CTexture2DBitmap));
    for (int i = 0; i < 2000; ++i)
        scene.add(CVector(float(i), 5, 0));
    scene.drawPass();
    ASSERT_EQ(scene.driver.draws.size(), 3u);
    const uint32_t sizes[3] = {800, 800, 400};
    // Texture coordinates of the four corners in vertex order. Corner 0 is on the left of the
    // quad, which is why the position check below expects the particle's x minus 0.3, the size of
    // a quad that was given none.
    const float fixed[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int b = 0; b < 3; ++b)
    {
        const Driver3DTest::CDrawCall& draw = scene.driver.draws[b];
        EXPECT_EQ(draw.count, sizes[b]);
        EXPECT_EQ(draw.first, 0u);
        // The first and the last quad of a batch are enough to catch a wrong offset at either end.
        // In the last batch q is 0 and 399, thus particles 1600 and 1999.
        for (uint32_t q : {0u, sizes[b] - 1})
        {
            for (uint32_t c = 0; c < 4; ++c)
            {
                float u, v;
                QuadTest::texCoord(draw, 4 * q + c, 0, u, v);
                EXPECT_EQ(u, fixed[c][0]) << "batch " << b << " quad " << q;
                EXPECT_EQ(v, fixed[c][1]) << "batch " << b << " quad " << q;
            }
            // Quad q of batch b is particle 800 b + q.
            EXPECT_FLOAT_EQ(QuadTest::corner(draw, 4 * q).x, float(800 * b + q) - 0.3f);
        }
    }
    // Two triangles for each of the 2000 quads, summed over the three batches.
    EXPECT_EQ(quad->getTriangleCount(), 4000u);
}

TEST(PSQuad, ColourConstantUntintedAndTinted)
{
    // 1/255 as a float, which turns a channel of 0 to 255 into a constant of 0 to 1.
    const float k = 0.003921569f;
    {
        Scene scene;
        auto* quad = scene.bind(new CPSFaceLookAt);
        quad->setColor(CRGBA(255, 128, 0, 255));
        scene.add(CVector(0, 5, 0));
        scene.drawPass();
        const Util::CVector4 c4 = scene.driver.vertexConstants.at(4);
        EXPECT_FLOAT_EQ(c4.x, 255 * k);
        EXPECT_FLOAT_EQ(c4.y, 128 * k);
        EXPECT_FLOAT_EQ(c4.z, 0.f);
        EXPECT_FLOAT_EQ(c4.w, 255 * k);
    }
    {
        // A distance colour makes the system tinted: (a + 1) b >> 8 per channel.
        Scene scene;
        // In the formula above, a is the tint and b the quad's colour. Red: 128 x 255 >> 8 = 127.
        // Green: 128 x 128 >> 8 = 64; with the two exchanged, 129 x 127 >> 8 would give 63, so the
        // order matters. Alpha: 256 x 255 >> 8 = 255.
        scene.system.setDistanceColorMaker(colorMaker(CRGBA(127, 127, 127, 255)));
        auto* quad = scene.bind(new CPSFaceLookAt);
        quad->setColor(CRGBA(255, 128, 0, 255));
        scene.add(CVector(0, 5, 0));
        scene.drawPass();
        const Util::CVector4 c4 = scene.driver.vertexConstants.at(4);
        EXPECT_FLOAT_EQ(c4.x, 127 * k);
        EXPECT_FLOAT_EQ(c4.y, 64 * k);
        EXPECT_FLOAT_EQ(c4.z, 0.f);
        EXPECT_FLOAT_EQ(c4.w, 255 * k);

        // With a colour maker the tint alone; the per-vertex colours are the
        // maker's.
        quad->setColorMaker(colorMaker(CRGBA(10, 20, 30, 40)));
        // The recorder keeps adding to its list, so the earlier draw is removed first and draws[0]
        // is the one with the colour maker.
        scene.driver.draws.clear();
        scene.drawPass();
        const Util::CVector4 tint = scene.driver.vertexConstants.at(4);
        EXPECT_FLOAT_EQ(tint.x, 127 * k);
        EXPECT_FLOAT_EQ(tint.w, 255 * k);
        ASSERT_EQ(scene.driver.draws.size(), 1u);
        const Driver3DTest::CDrawCall& draw = scene.driver.draws[0];
        for (uint32_t v = 0; v < 4; ++v)
        {
            CRGBA c;
            // With a colour but no texture a vertex is 16 bytes: 12 for the position, then the 4
            // colour bytes. They are copied out because the recorded data is plain bytes.
            std::memcpy(&c, draw.vertices.data() + v * 16 + 12, 4);
            EXPECT_EQ(c, CRGBA(10, 20, 30, 40)) << v;
        }
    }
}

// The mode is checked both through its getter and through the states it sets. Modes 0 to 2 blend
// and leave the depth buffer unwritten; mode 3 does the reverse and uses the alpha test.
TEST(PSMaterial, BlendModesReadBack)
{
    for (int32_t mode = 0; mode < 4; ++mode)
    {
        CPSMaterial material;
        material.setBlendMode(mode);
        EXPECT_EQ(material.getBlendMode(), mode);
        const CStateBlock& block = material.getStateBlock();
        EXPECT_EQ(block.isDepthWriteEnabled(), mode == 3) << mode;
        EXPECT_EQ(block.isBlendingEnabled(), mode != 3) << mode;
        EXPECT_EQ(block.isAlphaTestEnabled(), mode == 3) << mode;
    }
    CPSMaterial material;
    EXPECT_EQ(material.getBlendMode(), CPSMaterial::add);
    EXPECT_EQ(material.getStateBlock().getColorOp(0), Driver3D::TOP_MODULATE);
    EXPECT_EQ(material.getStateBlock().getAlphaOp(0), Driver3D::TOP_MODULATE);
    EXPECT_EQ(material.getStateBlock().getColorOp(1), Driver3D::TOP_DISABLE);
    // Another factor pair answers 3.
    material.getStateBlock().setDstBlend(Driver3D::BF_DESTCOLOR);
    EXPECT_EQ(material.getBlendMode(), 3);

    // The pass a quad draws in follows the blend mode.
    CPSFaceLookAt quad;
    quad.setBlendMode(CPSMaterial::alphaTest);
    EXPECT_FALSE(quad.drawsTransparent());
    EXPECT_TRUE(quad.drawsOpaque());
}

TEST(PSMaterial, StoredVersionsOneToThree)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t mode;
        int32_t zFunc;
    };
    // Every version starts with a version byte and the mode as an int. From version 2 a byte with
    // the depth test follows: set gives less, clear gives always. In version 3 that byte holds
    // bits: the value 2 has bit 0 clear, so the test is off, and bit 1 set, so one more int
    // follows.
    const Case cases[] = {
        {"version 1 keeps less-or-equal", FxTest::Bytes().u8(1).i32(2).get(), 2, Driver3D::CMP_LESSEQUAL},
        {"version 2 test on", FxTest::Bytes().u8(2).i32(1).u8(1).get(), 1, Driver3D::CMP_LESS},
        {"version 2 test off", FxTest::Bytes().u8(2).i32(0).u8(0).get(), 0, Driver3D::CMP_ALWAYS},
        {"version 3 test on", FxTest::Bytes().u8(3).i32(3).u8(1).get(), 3, Driver3D::CMP_LESS},
        {"version 3 extra int", FxTest::Bytes().u8(3).i32(2).u8(2).i32(77).get(), 2, Driver3D::CMP_ALWAYS},
    };
    for (const Case& c : cases)
    {
        Util::CMemoryStream stream;
        FxTest::openForReading(stream, c.bytes);
        CPSMaterial material;
        material.serialMaterial(stream);
        EXPECT_EQ(material.getBlendMode(), c.mode) << c.what;
        EXPECT_EQ(material.getStateBlock().zFunc, c.zFunc) << c.what;
        // Nothing may be left over, or whatever is stored after the material would be read from
        // the wrong place. For the row with the extra int this shows that the 77 was consumed.
        EXPECT_EQ(stream.getBytesLeft(), 0u) << c.what;
    }

    Util::CMemoryStream newer;
    FxTest::openForReading(newer, FxTest::Bytes().u8(4).i32(0).u8(1).get());
    CPSMaterial material;
    // A version above the known three is refused with an exception instead of being read as the
    // nearest known layout.
    EXPECT_THROW(material.serialMaterial(newer), Util::EVersionException);

    // Written as version 3 with the depth-test bit, read back the same.
    CPSMaterial written;
    written.setBlendMode(CPSMaterial::alphaBlend);
    Util::CMemoryStream out;
    written.serialMaterial(out);
    EXPECT_EQ(out.getBuffer(), FxTest::Bytes().u8(3).i32(2).u8(1).get());
}

TEST(PSMaterial, WhiteTextureStagesAndStageOne)
{
    CPSMaterial material;
    Util::CSmartPtr<Driver3D::CTexture> own = new CTexture2DBitmap;
    CStateBlock& block = material.getStateBlock();
    block.textures[1] = own;
    block.textures[3] = new CTexture2DBitmap;
    // The argument is a number of stages. Stages 0 to 2 are filled where empty, and the texture in
    // stage 3 is removed because it lies beyond them.
    material.useWhiteTextureStages(3);
    ASSERT_NE(block.textures[0].get(), nullptr);
    EXPECT_EQ(block.textures[0]->getShareName(), "*1x1WhiteTex*");
    EXPECT_EQ(block.textures[1].get(), own.get()) << "a stage with a texture keeps it";
    EXPECT_EQ(block.textures[2].get(), block.textures[0].get()) << "one object per call";
    EXPECT_EQ(block.textures[3].get(), nullptr);
    auto* white = dynamic_cast<Driver3D::CTexture2DProc*>(block.textures[0].get());
    ASSERT_NE(white, nullptr);
    Util::CBitmap* bitmap = white->getBitmap();
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(bitmap->getPixels(), nullptr);
    const uint8_t* texel = bitmap->getPixels();
    // The AND of the four bytes is 255 only if each byte is 255, so one comparison proves an
    // opaque white texel.
    EXPECT_EQ(texel[0] & texel[1] & texel[2] & texel[3], 255);

    // A bare pointer, used only to compare addresses. Stage 2 still holds the same object when the
    // next call starts.
    Driver3D::CTexture* first = block.textures[0].get();
    block.textures[0] = nullptr;
    material.useWhiteTextureStages(1);
    EXPECT_NE(block.textures[0].get(), nullptr);
    EXPECT_NE(block.textures[0].get(), first) << "a new object per call";
    EXPECT_EQ(block.textures[1].get(), nullptr);

    block.textures[1] = own;
    material.dropStage1Texture();
    EXPECT_EQ(block.textures[1].get(), nullptr);
}

// The offset is speed x time. At date 2 and speed 0.5 it is 1, so u runs from 1 to 2 for both
// particles, whatever their ages of 4 and 6. The v values run 0, 0, 1, 1, unlike the fixed table
// of the batch test, so the two tables cannot be shared.
TEST(PSQuad, ScrolledCoordinatesBySystemDateAndAge)
{
    Scene scene;
    auto* quad = scene.bind(new CPSFaceLookAt(new CTexture2DBitmap));
    quad->flags |= CPSMultiTexturedParticle::Enabled;
    quad->scrollSpeed1[0] = 0.5f;
    FXLIB::CParticleSystemTestAccess::setSystemDate(scene.system, 2.f);
    scene.add(CVector(0, 5, 0), CVector(), 4.f);
    scene.add(CVector(1, 5, 0), CVector(), 6.f);
    scene.drawPass();
    ASSERT_EQ(scene.driver.draws.size(), 1u);
    const float byDate[4][2] = {{1, 0}, {2, 0}, {2, 1}, {1, 1}};
    for (uint32_t q = 0; q < 2; ++q)
        for (uint32_t c = 0; c < 4; ++c)
        {
            float u, v;
            QuadTest::texCoord(scene.driver.draws[0], 4 * q + c, 0, u, v);
            EXPECT_FLOAT_EQ(u, byDate[c][0]) << q << " " << c;
            EXPECT_FLOAT_EQ(v, byDate[c][1]) << q << " " << c;
        }
    // The texture wraps along u only.
    EXPECT_EQ(quad->getTexture()->addressU, Driver3D::TADDRESS_WRAP);
    EXPECT_EQ(quad->getTexture()->addressV, Driver3D::TADDRESS_CLAMP);

    // By age: particle 1 at age 6 starts at u = 3.
    quad->flags |= CPSMultiTexturedParticle::ScrollByAge;
    scene.driver.draws.clear();
    scene.drawPass();
    float u, v;
    QuadTest::texCoord(scene.driver.draws[0], 4, 0, u, v);
    EXPECT_FLOAT_EQ(u, 3.f);
    QuadTest::texCoord(scene.driver.draws[0], 5, 0, u, v);
    EXPECT_FLOAT_EQ(u, 4.f);
}

TEST(PSQuad, GroupFrameMinusOneOfEightDrawsTheLast)
{
    TempDir dir;
    std::vector<std::string> names;
    for (int k = 0; k < 8; ++k)
    {
        const std::string name = "f" + std::to_string(k) + ".tga";
        dir.write(name, HostTest::makeTga(4, 4, std::vector<CRGBA>(16, CRGBA(uint8_t(k), 0, 0, 255))));
        names.push_back(dir.path() + "/" + name);
    }
    Scene scene;
    Util::CSmartPtr<FXLIB::CTextureGrouped> group = new FXLIB::CTextureGrouped(names);
    // The result is dropped: the call is made for its effect on the group, before the frame count
    // and the frames are read.
    group->getBitmap();
    ASSERT_EQ(group->getNumFrames(), 8u);
    auto* quad = scene.bind(new CPSFaceLookAt);
    quad->setTextureGroup(group);
    // A negative frame wraps around the number of frames, so -1 of 8 becomes 7.
    quad->setFrame(-1);
    scene.add(CVector(0, 5, 0));
    scene.add(CVector(1, 5, 0));
    scene.drawPass();
    ASSERT_EQ(scene.driver.draws.size(), 1u);
    const FXLIB::CTextureFrame& last = group->getFrame(7);
    // Guards the test itself: if the first and last frames had the same coordinates, the loop
    // below could not tell them apart.
    EXPECT_NE(last.uv[1], group->getFrame(0).uv[1]);
    for (uint32_t vtx = 0; vtx < 8; ++vtx)
    {
        float u, v;
        QuadTest::texCoord(scene.driver.draws[0], vtx, 0, u, v);
        // A frame stores u and v for four corners in a row. Vertex 5 is corner 1 of the second
        // quad and takes uv[2] and uv[3]; both quads share the one frame.
        EXPECT_FLOAT_EQ(u, last.uv[2 * (vtx % 4)]) << vtx;
        EXPECT_FLOAT_EQ(v, last.uv[2 * (vtx % 4) + 1]) << vtx;
    }
}

TEST(PSQuad, BumpModeSendsTheMatrixOnEveryDraw)
{
    Scene scene;
    Util::CSmartPtr<Driver3D::CTexture> first = new CTexture2DBitmap, second = new CTexture2DBitmap;
    auto* quad = scene.bind(new CPSFaceLookAt(first));
    quad->flags |= CPSMultiTexturedParticle::Enabled;
    quad->mode = CPSMultiTexturedParticle::EnvBumpMap;
    quad->bumpFactor = 2.f;
    quad->setTexture2(second);
    scene.add(CVector(0, 5, 0));
    for (int frame = 0; frame < 3; ++frame)
        scene.drawPass();
    // The material is set up once, but the matrix is sent again for each of the three draws. The
    // recorded call names stage 0 and carries the bump factor 2 on the diagonal.
    EXPECT_EQ(scene.driver.count("setBumpEnvMatrix"), 3);
    EXPECT_NE(
        std::find(scene.driver.calls.begin(), scene.driver.calls.end(), "setBumpEnvMatrix(0, 2, 0, 0, 2)"),
        scene.driver.calls.end());
    const CStateBlock& block = scene.driver.stateBlocks.back();
    EXPECT_EQ(block.getColorOp(0), Driver3D::TOP_BUMPENVMAP);
    EXPECT_EQ(block.getAlphaOp(0), Driver3D::TOP_BUMPENVMAP);
    EXPECT_EQ(block.getColorOp(1), Driver3D::TOP_MODULATE);
    EXPECT_EQ(block.getColorArg2(1), Driver3D::TA_DIFFUSE);
    // The second texture bumps the first: stage 0 holds the bump map.
    EXPECT_EQ(block.textures[0].get(), second.get());
    EXPECT_EQ(block.textures[1].get(), first.get());
    // After setup the active bit is on and the touched bit is off; a later change to the
    // multi-texturing settings has to be seen as touched again to reach the state block.
    EXPECT_TRUE(quad->flags & CPSMultiTexturedParticle::BumpActive);
    EXPECT_FALSE(quad->flags & CPSMultiTexturedParticle::Touched);
}

TEST(PSQuad, SecondStageModes)
{
    struct Case
    {
        int32_t mode;
        int stage0Op, stage1Op;
        bool stage1Second;
    };
    // Add and Modulate leave stage 0 alone and combine the second texture in stage 1. Decal
    // selects one argument in stage 0 and disables stage 1, so the second texture is not expected
    // there.
    const Case cases[] = {
        {CPSMultiTexturedParticle::Add, Driver3D::TOP_MODULATE, Driver3D::TOP_ADD, true},
        {CPSMultiTexturedParticle::Modulate, Driver3D::TOP_MODULATE, Driver3D::TOP_MODULATE, true},
        {CPSMultiTexturedParticle::Decal, Driver3D::TOP_SELECTARG1, Driver3D::TOP_DISABLE, false},
    };
    for (const Case& c : cases)
    {
        Util::CSmartPtr<Driver3D::CTexture> first = new CTexture2DBitmap, second = new CTexture2DBitmap;
        CPSFaceLookAt quad(first);
        quad.flags |= CPSMultiTexturedParticle::Enabled;
        quad.mode = c.mode;
        quad.setTexture2(second);
        Driver3DTest::CRecordingDriver driver;
        // The quad is its own material here, so it is passed as the last argument too. The call is
        // made directly, without a particle system or a draw.
        quad.setupMaterial(first, &driver, quad);
        const CStateBlock& block = quad.getStateBlock();
        EXPECT_EQ(block.getColorOp(0), c.stage0Op) << c.mode;
        EXPECT_EQ(block.getColorOp(1), c.stage1Op) << c.mode;
        EXPECT_EQ(block.textures[0].get(), first.get()) << c.mode;
        EXPECT_EQ(block.textures[1].get() == second.get(), c.stage1Second) << c.mode;
        EXPECT_EQ(block.getAlphaOp(0), Driver3D::TOP_MODULATE) << "alpha stays texture x diffuse";
        EXPECT_EQ(driver.count("setBumpEnvMatrix"), 0);
        // Set up once: a second call with `touched` clear changes nothing.
        quad.getStateBlock().setColorOp(1, Driver3D::TOP_LERP);
        quad.setupMaterial(first, &driver, quad);
        EXPECT_EQ(quad.getStateBlock().getColorOp(1), Driver3D::TOP_LERP) << c.mode;
    }
}

TEST(PSQuad, AddressingBoxAndTextures)
{
    Util::CSmartPtr<Driver3D::CTexture> texture = new CTexture2DBitmap;
    CPSFaceLookAt quad(texture);
    // Both directions start as wrap, so the clamp found afterwards must come from the call. The
    // scroll speed along v would ask for wrapping, but it does not count while multi-texturing is
    // off.
    texture->addressU = texture->addressV = Driver3D::TADDRESS_WRAP;
    quad.scrollSpeed1[1] = 1.f;
    quad.updateTextureAddressing(nullptr);
    EXPECT_EQ(texture->addressU, Driver3D::TADDRESS_CLAMP) << "without multi-texturing it clamps";
    EXPECT_EQ(texture->addressV, Driver3D::TADDRESS_CLAMP);
    EXPECT_TRUE(texture->addressChanged);
    // Without multi-texturing the texture is the stage-0 texture.
    EXPECT_EQ(quad.getStateBlock().textures[0].get(), texture.get());
    EXPECT_EQ(quad.getStateBlock().cullMode, Driver3D::CULL_NONE);

    Util::CAABBox box(CVector(0, 0, 0), CVector(1, 2, 3));
    quad.setSize(0.5f);
    EXPECT_TRUE(quad.extendBoundingBox(box));
    FxTest::expectNear(box.min, CVector(-0.5f, -0.5f, -0.5f), 0.f);
    FxTest::expectNear(box.max, CVector(1.5f, 2.5f, 3.5f), 0.f);
    // The box uses the maker's limits, not its values, which are all 0 here. The limit furthest
    // from zero counts without its sign: -4 gives 4, and the corner already at -0.5 moves to -4.5.
    quad.setSizeMaker(new CFunctionMaker<float>([](uint32_t) { return 0.f; }, -4.f, 2.f));
    EXPECT_TRUE(quad.extendBoundingBox(box));
    FxTest::expectNear(box.min, CVector(-4.5f, -4.5f, -4.5f), 0.f);

    Util::CSmartPtr<Driver3D::CTexture> second = new CTexture2DBitmap;
    quad.setTexture2(second);
    FXLIB::CPSTextureList list;
    quad.collectTextures(list, nullptr);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].get(), texture.get());
    EXPECT_EQ(list[1].get(), second.get());
}

// The holders are shared by all quads, so this follows one device through first use, release and
// use again.
TEST(PSQuad, BuffersPreparedOncePerDeviceAndReleased)
{
    Scene scene;
    scene.bind(new CPSFaceLookAt);
    scene.add(CVector(0, 5, 0));
    scene.drawPass();
    scene.drawPass();
    // One device buffer for the one holder drawn with, made on first use.
    EXPECT_EQ(scene.driver.count("createVertexBuffer"), 1);
    EXPECT_EQ(scene.driver.liveVertexBuffers, 1);
    FXLIB::releaseVertexBuffers();
    EXPECT_EQ(scene.driver.liveVertexBuffers, 0);
    // Slot 2 was not drawn with, yet its stored coordinates are gone too: the release covers all
    // holders' contents, not only those with a device buffer.
    EXPECT_EQ(CPSQuad::getHolder(2)->getCopy().size(), 0u);
    // The next draw sets the holders up again for the same device.
    scene.drawPass();
    // The draw list was not cleared, so it holds the two draws before the release and the one
    // after it.
    EXPECT_EQ(scene.driver.draws.size(), 3u);
    EXPECT_EQ(CPSQuad::getHolder(2)->getCopy().size(), 3200u * 20u);
}

TEST(PSQuad, EightProgramsRegisteredWithTheDevice)
{
    Driver3DTest::CRecordingDriver driver;
    FXLIB::prepareVertexShaders(&driver);
    EXPECT_EQ(driver.count("createVertexShaderDrvInfo"), 8);
    for (bool colored : {false, true})
        for (uint32_t index = 0; index < 4; ++index)
            EXPECT_TRUE(CPSQuad::getProgram(colored, index)->isCreated()) << colored << index;
    // The whole source is compared, so spacing and line order count. The two coordinate sets cross
    // over: set 1 goes to stage 0, where bump mode puts the second texture, and set 0 goes to
    // stage 1. The last line multiplies the vertex colour by constant 4, the one the colour test
    // reads.
    const std::string& text = CPSQuad::getProgram(true, 3)->getDesc().source;
    EXPECT_EQ(text, "vs.1.1\ndcl_position v0\ndcl_texcoord0 v7\ndcl_texcoord1 v8\ndcl_color0 v5\n"
                    "m4x4 oPos, v0, c[0]\nmov oT1, v7\nmov oT0, v8\nmul oD0, c[4], v5\n");
}
