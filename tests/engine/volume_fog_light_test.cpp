// The volume-fog light against the recording fake: its stored form and the
// refusal of a volume that is not a mesh, its box, the fog gradient, and the
// pass sequences outside and inside the fog range.
#include "engine/volume_fog_light.h"

#include "driver3d/recording_driver.h"
#include "driver3d/vertex_format.h"
#include "engine/frustum.h"
#include "engine/light_info.h"
#include "engine/mesh.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "engine_test_util.h"
#include "util/class_registry.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Engine;
using Driver3D::CStateBlock;
using Driver3DTest::CRecordingDriver;
using Util::CVector;

namespace
{
// A closed box [-1, 1]^3 of positions only, one sub-mesh of twelve triangles.
CMesh* makeBoxMesh()
{
    // Returns a bare pointer; each caller stores it in a fog light's volume member, a smart
    // pointer that takes it over.
    CMesh* mesh = new CMesh("fog box");
    std::vector<CVector> corners;
    // The bits of i choose the signs: 4 for x, 2 for y and 1 for z, so corner 5 is (1, -1, 1). The
    // index list below depends on this numbering.
    for (int i = 0; i < 8; ++i)
        corners.push_back(CVector((i & 4) ? 1.f : -1.f, (i & 2) ? 1.f : -1.f, (i & 1) ? 1.f : -1.f));
    mesh->vertexFormat = Driver3D::VF_POSITION;
    mesh->stride = sizeof(CVector);
    mesh->vertexCount = 8;
    // The mesh keeps its vertices as raw bytes, so the buffer is sized for 8 positions first and
    // the copy takes its length from it.
    mesh->vertices.resize(corners.size() * sizeof(CVector));
    std::memcpy(mesh->vertices.data(), corners.data(), mesh->vertices.size());
    // The box is filled in by hand and must agree with the corners, since the tests compare world
    // boxes derived from it.
    mesh->bbox = Util::CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1));
    mesh->subMeshes.resize(1);
    // Each row of six indices holds two triangles per face, all wound alike: (b - a) x (c - a)
    // points outward. Triangle 0, 1, 3 gives (-4, 0, 0) on the face x = -1. The fog passes tell
    // back faces from front faces by cull mode, so one flipped triangle would land in the wrong
    // pass.
    mesh->subMeshes[0].systemSet.indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                            2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    // The second number counts triangles, not indices: 36 / 3 = 12.
    mesh->subMeshes[0].systemSet.triLists = {Driver3D::CIndexRange{0, 12}};
    return mesh;
}

Util::CMatrix34 at(const CVector& t)
{
    Util::CMatrix34 m = Util::CMatrix34::Identity;
    m.t = t;
    return m;
}

// Records the fog block's blend operation while the linked geometry draws.
class CSpyInstance : public CInstance
{
public:
    // Must be set before the first draw, because renderBasePass uses it without a check.
    std::vector<std::string>* log = nullptr;
    explicit CSpyInstance(const std::string& instanceName) : CInstance(nullptr) { name = instanceName; }
    void computeWorldBBox(Util::CAABBox& box) override { box = Util::CAABBox(worldMatrix.t, worldMatrix.t); }
    void renderBasePass(CSceneRenderContext* ctx, CMaterial* material) override
    {
        // The blend operation is sampled during the draw because fogAlphaBlock is static and holds
        // whatever was set last; reading it after renderFog would not tell what this draw ran
        // with.
        log->push_back(
            name + (material == ctx->volumeFogMaterial.get() ? " fog material" : " other") +
            (CVolumeFogLight::fogAlphaBlock.getBlendOp() == Driver3D::BO_MIN ? " MIN" : " not MIN"));
    }
};

// A camera at z = -10 looking along +Z (near 1, far 100) with a 320 x 240
// view, and a fog light of depth 2 around a box volume at the origin.
struct FogWorld : ::testing::Test
{
    // Declared before the context, so it is destroyed after the context that holds a pointer to
    // it.
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    CFrustum camera;
    std::unique_ptr<CVolumeFogLight> light{new CVolumeFogLight};

    static void SetUpTestSuite() { registerClasses(); }

    FogWorld()
    {
        Driver3D::CDisplaySettings settings;
        settings.width = 320;
        settings.height = 240;
        driver.init(settings, "fog", false, 0);
        ctx.setDriver(&driver);
        ctx.vertexBufferPool.init(Driver3D::BUFFER_DYNAMIC, 64);
        // The near rectangle is 2 wide and 1.5 high, the same 4:3 shape as the 320 x 240 view.
        camera.init(-1.f, 1.f, 0.75f, -0.75f, 1.f, 100.f);
        camera.volume.setMatrix(at(CVector(0, 0, -10)));
        ctx.frustum = &camera;
        ctx.volumeFogMaterial = new CMaterial;
        // The view matrix is the inverse of the camera's placement, so a world z becomes view
        // depth z + 10: the box around the origin lies between depths 9 and 11.
        driver.setViewMatrix(camera.volume.getInvMatrix());
        ctx.applyDepthRange();
        light->volume = makeBoxMesh();
        light->fogDepth = 2.f;
        light->fogColor = Util::CRGBA(10, 20, 30, 40);
        light->updateWorldMatrix();
        // Comes last, so that the exact counts of draws and calls in the tests leave out the
        // set-up.
        driver.clearRecords();
    }

    void moveCamera(float z)
    {
        // The camera's placement and the driver's view matrix describe the same thing and have to
        // move together. A z of -1.5 puts the origin at view depth 1.5.
        camera.volume.setMatrix(at(CVector(0, 0, z)));
        driver.setViewMatrix(camera.volume.getInvMatrix());
        light->boxDirty = 1;
    }

    // The fog blocks as handed to the device (the mesh's own blocks are not
    // set by drawGeometry).
    std::vector<CStateBlock> blocks() const { return driver.stateBlocks; }
};
} // namespace

TEST(VolumeFogRegistration, TwentyEngineClassesRegisteredInTableOrder)
{
    registerClasses();
    const std::vector<std::string> table = {"CMesh",
                                            "CPlanarProbe",
                                            "CCubicProbe",
                                            "CMeshInstance",
                                            "CCubicProbeInstance",
                                            "CPlanarProbeInstance",
                                            "CLightMaterialLua",
                                            "CLuaMaterial",
                                            "CMaterial",
                                            "CNullMaterial",
                                            "CLightMaterial",
                                            "COmniLight",
                                            "CLensFlare",
                                            "CVolumeFogLight",
                                            "CMetaballSystem",
                                            "CMetaballSystemAuto",
                                            "CMetaball",
                                            "CCamera",
                                            "CBone",
                                            "CIndirectStaticLight"};
    const std::vector<std::string> names = Util::getRegisteredClassNames();
    // Classes registered ahead of CMesh do not matter; from CMesh on, the names must follow the
    // table without a gap.
    auto first = std::find(names.begin(), names.end(), "CMesh");
    ASSERT_NE(first, names.end());
    // Guards the iterator range built on the next line, which would otherwise run past the end of
    // a shorter list.
    ASSERT_GE(size_t(names.end() - first), table.size());
    EXPECT_EQ(std::vector<std::string>(first, first + std::ptrdiff_t(table.size())), table);

    std::unique_ptr<Util::IStreamable> made(Util::createClassInstance("CVolumeFogLight"));
    auto* fog = dynamic_cast<CVolumeFogLight*>(made.get());
    ASSERT_TRUE(fog);
    EXPECT_EQ(fog->fogColor, Util::CRGBA(255, 255, 255, 255));
    EXPECT_EQ(fog->fogDepth, 100.f);
    EXPECT_FALSE(fog->volume);
}

TEST_F(FogWorld, StoredFormReadsBackAndRefusesAVolumeThatIsNotAMesh)
{
    Util::CMemoryStream out(true);
    out.setSequentialIds(true);
    light->serial(out);
    std::vector<uint8_t> bytes = out.getBuffer();
    ASSERT_GE(bytes.size(), 4u);
    // The leading bytes are compared literally because a round trip alone would still pass if
    // writer and reader changed them together.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<uint8_t>{0x47, 0x4F, 0x46, 0x56}));

    CVolumeFogLight back;
    EngineTest::readBytes(back, bytes);
    EXPECT_EQ(back.fogColor, Util::CRGBA(10, 20, 30, 40));
    EXPECT_EQ(back.fogDepth, 2.f);
    ASSERT_TRUE(back.volume);
    // Compares boxes and not pointers, as reading creates a new mesh.
    EXPECT_EQ(back.volume->getLocalBBox(), light->volume->getLocalBBox());

    // The same record with a lens flare (a model, not a mesh) as volume.
    CVolumeFogLight head;
    head.volume = nullptr;
    Util::CMemoryStream headOut(true);
    head.serial(headOut);
    std::vector<uint8_t> other = headOut.getBuffer();
    // The volume is the last thing in the record, so cutting 8 bytes leaves the fields before it
    // intact and a different reference can be appended.
    other.resize(other.size() - 8); // drop the null volume id
    const std::string className = "CLensFlare";
    const uint8_t id[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    // A non-null reference is laid out as the 8-byte id, a 4-byte name length, the class name and
    // then the object's own data.
    other.insert(other.end(), id, id + 8);
    const uint32_t length = uint32_t(className.size());
    other.insert(other.end(), reinterpret_cast<const uint8_t*>(&length),
                 reinterpret_cast<const uint8_t*>(&length) + 4);
    other.insert(other.end(), className.begin(), className.end());
    // Zero bytes stand for the lens flare's own data, so that the input does not simply stop after
    // the class name.
    other.insert(other.end(), 64, 0);

    CVolumeFogLight kept;
    // A depth of 7 differs from the default 100 held by the record. Finding 7 afterwards shows
    // that the failed read left the light's earlier values in place.
    kept.fogDepth = 7.f;
    kept.volume = makeBoxMesh();
    CMesh* keptVolume = kept.volume.get();
    EXPECT_THROW(EngineTest::readBytes(kept, other), Util::EStreamFormat);
    EXPECT_EQ(kept.volume.get(), keptVolume);
    EXPECT_EQ(kept.fogDepth, 7.f);
}

TEST_F(FogWorld, BoxIsTheVolumeThroughTheWorldMatrixOrAPointWithoutVolume)
{
    Util::CMatrix34 m = Util::CMatrix34::Identity;
    m.m.setScale(CVector(2, 3, 4));
    m.t = CVector(5, 6, 7);
    light->setMatrix(m);
    // The box is computed from the world matrix, so it has to be refreshed after setMatrix.
    light->updateWorldMatrix();
    Util::CAABBox box;
    light->computeWorldBBox(box);
    // Each axis is centre plus or minus scale: 5 - 2 = 3 to 7, 6 - 3 = 3 to 9, and 7 - 4 = 3 to
    // 11.
    EXPECT_EQ(box, Util::CAABBox(CVector(3, 3, 3), CVector(7, 9, 11)));

    light->volume = nullptr;
    // The same box variable is passed again, so the old extent must be overwritten and not merged.
    light->computeWorldBBox(box);
    EXPECT_EQ(box, Util::CAABBox(CVector(5, 6, 7), CVector(5, 6, 7)));
    light->boxDirty = 1;
    EXPECT_FALSE(light->renderFog(&ctx));
    EXPECT_TRUE(driver.draws.empty());
}

TEST_F(FogWorld, GradientRunsFromZeroToOneAcrossTheFogDepth)
{
    const float eps = 1e-5f;
    struct Case
    {
        float fogDepth;
        float atStart, atEnd; // view depths where the value must be 0 and 1
    } cases[] = {{2.f, 8.f, 12.f}, {0.5f, 9.5f, 10.5f}, {0.f, 10.f, 11.f}}; // depth 0: scale 1
    // The gradient starts at centre depth - fogDepth and ends at centre depth + fogDepth, a scale
    // of 1 / (2 fogDepth). For 0.5 that is 9.5 to 10.5. A depth of 0 would divide by zero, hence
    // the scale of 1 and the range 10 to 11.
    for (const Case& c : cases)
    {
        light->fogDepth = c.fogDepth;
        const float d = light->computeCentreDepth(&ctx);
        EXPECT_NEAR(d, 10.f, eps);
        const Util::CPlane g = light->computeFogGradient(&ctx, d);
        // The plane takes world points, so the view depth is shifted by the camera's -10. The x
        // and y values are arbitrary, since only depth may count.
        EXPECT_NEAR(g.value(CVector(3, -2, -10 + c.atStart)), 0.f, eps) << c.fogDepth;
        EXPECT_NEAR(g.value(CVector(-1, 4, -10 + c.atEnd)), 1.f, eps) << c.fogDepth;
    }
    light->fogDepth = 0.f;
    EXPECT_EQ(light->computeNearFogCoordinate(1.f, -3.f), 1.f);
    light->fogDepth = 4.f;
    // (1 + 2) / 8 = 0.375.
    EXPECT_NEAR(light->computeNearFogCoordinate(1.f, 2.f), (1.f - (2.f - 4.f)) / 8.f, eps);
}

TEST_F(FogWorld, OutsideTheFogRangeThreeDrawsWithoutStencil)
{
    std::vector<std::string> log;
    CSpyInstance shown("shown"), hidden("hidden");
    shown.log = hidden.log = &log;
    // A hidden instance stays linked to the light but must add no entry to the log.
    hidden.hidden = 1;
    CLightInfo::link(new CLightInfo, &shown, light.get(), shown.lightLinks, light->links);
    CLightInfo::link(new CLightInfo, &hidden, light.get(), hidden.lightLinks, light->links);

    // The fog begins at depth 10 - 2 = 8, well beyond the near plane at 1, so the camera counts as
    // outside.
    ASSERT_TRUE(light->renderFog(&ctx));
    // MIN keeps the smaller of the stored and the drawn value, so geometry standing in the volume
    // ends the fog at its own surface.
    EXPECT_EQ(log, std::vector<std::string>{"shown fog material MIN"});
    // The spy writes to the log and not to the driver, so these three draws are the light's own.
    EXPECT_EQ(driver.draws.size(), 3u);
    const std::vector<CStateBlock> b = blocks();
    ASSERT_EQ(b.size(), 3u);
    // Back faces, depth test off, no blending; front faces by reverse subtract.
    EXPECT_EQ(b[0].cullMode, 0);
    EXPECT_FALSE(b[0].isDepthTestEnabled());
    EXPECT_FALSE(b[0].isBlendingEnabled());
    EXPECT_FALSE(b[0].isStencilEnabled());
    EXPECT_EQ(b[0].colorWriteMask, 8);
    EXPECT_EQ(b[1].cullMode, 1);
    EXPECT_TRUE(b[1].isDepthTestEnabled());
    EXPECT_TRUE(b[1].isBlendingEnabled());
    // Reverse subtract takes the drawn value from the stored one. The back face at depth 11 has
    // the gradient value (11 - 8) / 4 = 0.75 and the front face at 9 has 0.25; their difference,
    // 0.5, measures the fog between them.
    EXPECT_EQ(b[1].getBlendOp(), Driver3D::BO_REVSUBTRACT);
    EXPECT_FALSE(b[1].isStencilEnabled());
    // Composite by destination alpha with the fog colour.
    EXPECT_EQ(b[2].textureFactor, Util::CRGBA(10, 20, 30, 40));
    // The result is fog colour * alpha + frame * (1 - alpha), so a stored alpha of 0.25 tints the
    // pixel by a quarter.
    EXPECT_EQ(b[2].getSrcBlend(), Driver3D::BF_DESTALPHA);
    EXPECT_EQ(b[2].getDstBlend(), Driver3D::BF_INVDESTALPHA);
    EXPECT_FALSE(b[2].isStencilEnabled());
    EXPECT_EQ(driver.count("setScissor"), 1);
    // A position of 0 means that the last recorded call starts with "draw", so nothing follows the
    // composite.
    EXPECT_EQ(driver.calls.back().find("draw"), 0u) << driver.calls.back();
}

TEST_F(FogWorld, InsideTheFogRangeTheStencilMarksBackAndFrontFaces)
{
    // The range now starts at 1.5 - 2 = -0.5, behind the near plane at 1. The box spans depths 0.5
    // to 2.5, so its front face is cut away by the near plane.
    moveCamera(-1.5f); // centre depth 1.5 < fogDepth 2
    ASSERT_TRUE(light->renderFog(&ctx));
    const std::vector<CStateBlock> b = blocks();
    ASSERT_EQ(b.size(), 5u);
    ASSERT_EQ(driver.draws.size(), 5u);
    struct Want
    {
        int cull;
        int func, op, ref;
        bool depthTest;
    } want[] = {
        {0, Driver3D::CMP_ALWAYS, Driver3D::SOP_REPLACE, 2, false}, // back faces mark 2
        {1, Driver3D::CMP_ALWAYS, Driver3D::SOP_REPLACE, 1, true},  // front faces mark 1
        {0, Driver3D::CMP_EQUAL, Driver3D::SOP_KEEP, 2, false},     // near plane fog where only backs
        {0, Driver3D::CMP_EQUAL, Driver3D::SOP_KEEP, 2, false},     // composite there
        {1, Driver3D::CMP_EQUAL, Driver3D::SOP_KEEP, 1, true},      // composite through the fronts
    };
    // Front faces overwrite the 2 of the back faces with 1. A pixel still at 2 has a back face but
    // no front face in view, which is where the near plane lies inside the volume.
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_TRUE(b[i].isStencilEnabled()) << i;
        EXPECT_EQ(b[i].cullMode, want[i].cull) << i;
        EXPECT_EQ(b[i].stencilFunc, want[i].func) << i;
        EXPECT_EQ(b[i].stencilPass, want[i].op) << i;
        EXPECT_EQ(b[i].stencilFail, want[i].op) << i;
        // Pass, fail and depth fail share one operation, so front faces leave their mark even
        // where the depth test rejects them.
        EXPECT_EQ(b[i].stencilZFail, want[i].op) << i;
        EXPECT_EQ(b[i].stencilRef, want[i].ref) << i;
        EXPECT_EQ(b[i].isDepthTestEnabled(), want[i].depthTest) << i;
    }
    EXPECT_EQ(b[1].getBlendOp(), Driver3D::BO_REVSUBTRACT);
    EXPECT_EQ(b[3].textureFactor, Util::CRGBA(10, 20, 30, 40));
    // The near plane's constant fog coordinate: (near - (d - fogDepth)) / (2 fogDepth).
    const float eps = 1e-5f;
    // (1 + 0.5) / 4 = 0.375.
    EXPECT_NEAR(driver.vertexConstants[4].w, (1.f - (1.5f - 2.f)) / 4.f, eps);
    // The composite block keeps its stencil only for this draw.
    EXPECT_FALSE(CVolumeFogLight::fogCompositeBlock.isStencilEnabled());
}

TEST_F(FogWorld, OffScreenDrawsNothing)
{
    // The camera still looks along +Z, which puts the box at depths -21 to -19.
    moveCamera(20.f); // the volume is behind the camera
    EXPECT_FALSE(light->renderFog(&ctx));
    EXPECT_TRUE(driver.draws.empty());
    // The refusal comes before the scissor is touched, not merely before the draws.
    EXPECT_EQ(driver.count("setScissor"), 0);
}
