// The indirect static light: stored form and its refusals, grid lookup and
// blending, axis weighting, rotation invariance, link values and light-use
// counts, and the seven indirect-light parameters that read them back.
#include "engine/indirect_static_light.h"
#include "engine/layout.h"
#include "engine/light_info.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "engine_test_util.h"
#include "sl/light_params.h"
#include "util/matrix3.h"
#include "util/memory_stream.h"
#include "util/quat.h"
#include "util/stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Engine;
using EngineTest::CBoxInstance;
using EngineTest::CFakeLight;
using Util::CAABBox;
using Util::CMatrix3;
using Util::CMatrix34;
using Util::CRGBA;
using Util::CVector;

namespace
{
// A 2 x 2 x 2 grid over (-1, -1, -1)-(1, 1, 1) whose colours differ by
// cell, direction and channel.
void fillGrid(CIndirectStaticLight& light)
{
    // The list holds six colours for a cell, cells in x, then y, then z order, so colour i of cell
    // (x, y, z) sits at (x + 2 y + 4 z) * 6 + i. The light's bounds are left as they are, so a
    // test that needs another box sets it itself.
    light.gridSize = 2;
    light.colors.resize(2 * 2 * 2 * 6);
    // The multipliers are odd, hence coprime to 256, so no two of the 48 entries share a value in
    // any of the three varying channels. A lookup that picks a wrong cell or direction therefore
    // shows up. Entry 7, for example, is (3, 125, 91).
    for (size_t i = 0; i < light.colors.size(); ++i)
        light.colors[i] = CRGBA(int(i * 37 % 256), int(i * 91 % 256), int(i * 13 % 256), 255);
    light.factor = CVector(0.5f, 0.25f, 2.f);
}

// An instance that moves (animated) at `at` with rotation `rotation`.
CBoxInstance* addMoving(CScene& scene, const CVector& at, const CMatrix3& rotation = CMatrix34::Identity.m)
{
    auto* instance = new CBoxInstance("moving");
    instance->localMatrix = CMatrix34(rotation, at);
    // Without this the light's links to the instance stay inactive, as the still instance in the
    // use-count test shows.
    instance->enableAnimation(true);
    scene.addInstance(instance);
    instance->updateWorldMatrix();
    return instance;
}

// Links by hand, without a search for lights. The new link goes to the front of the instance's
// list and stays inactive until updateLink() fills it.
CLightInfo* linkTo(CInstance* instance, CLight* light)
{
    CLightInfo* link = new CLightInfo;
    CLightInfo::link(link, instance, light, instance->lightLinks, light->links);
    return link;
}

// The bound is inclusive, so an eps of 0 asks for equal components.
void expectVectorNear(const CVector& a, const CVector& b, float eps, const std::string& what)
{
    EXPECT_NEAR(a.x, b.x, eps) << what;
    EXPECT_NEAR(a.y, b.y, eps) << what;
    EXPECT_NEAR(a.z, b.z, eps) << what;
}

std::vector<uint8_t> write(CIndirectStaticLight& light)
{
    // The same serial() call writes or reads depending on the stream: true makes it a writing
    // stream, false a reading one.
    Util::CMemoryStream out(true);
    light.serial(out);
    return out.getBuffer();
}

void read(CIndirectStaticLight& light, const std::vector<uint8_t>& bytes)
{
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    light.serial(in);
}
} // namespace

TEST(IndirectStaticLight, RoundTripKeepsColoursInMemoryOrder)
{
    CIndirectStaticLight light;
    light.name = "ambient";
    light.gridSize = 1;
    light.colors = {CRGBA(1, 2, 3, 4),     CRGBA(5, 6, 7, 8),     CRGBA(9, 10, 11, 12),
                    CRGBA(13, 14, 15, 16), CRGBA(17, 18, 19, 20), CRGBA(21, 22, 23, 24)};
    light.factor = CVector(0.5f, 1.5f, 2.5f);
    light.bounds = CAABBox(CVector(-2, -3, -4), CVector(5, 6, 7));
    const std::vector<uint8_t> bytes = write(light);
    EXPECT_EQ(light.getClassName(), "CIndirectStaticLight");

    // Version 0, then the light record (as a plain light with that name writes it).
    CFakeLight plain("ambient");
    const size_t lightPart = EngineTest::writeBytes(plain).size();
    // After the version byte and light record come 4 bytes of colour count, 6 colours of 4 bytes,
    // 4 bytes of grid size, 12 of factor and 24 of bounds. This is an ASSERT because the pointer
    // taken below needs those bytes to exist.
    ASSERT_EQ(bytes.size(), 1 + lightPart + 4 + 24 + 4 + 12 + 24);
    EXPECT_EQ(bytes[0], 0);
    const uint8_t* colours = &bytes[1 + lightPart];
    EXPECT_EQ(std::vector<uint8_t>(colours, colours + 12),
              (std::vector<uint8_t>{6, 0, 0, 0, 3, 2, 1, 4, 7, 6, 5, 8})); // count 6, then B, G, R, A

    CIndirectStaticLight copy;
    read(copy, bytes);
    EXPECT_EQ(copy.name, "ambient");
    EXPECT_EQ(copy.gridSize, 1);
    EXPECT_EQ(copy.colors, light.colors);
    EXPECT_EQ(copy.factor, light.factor);
    EXPECT_EQ(copy.bounds.min, light.bounds.min);
    EXPECT_EQ(copy.bounds.max, light.bounds.max);
    // Writing the copy again also catches a field that was read wrongly but has no comparison of
    // its own above.
    EXPECT_EQ(write(copy), bytes);
}

TEST(IndirectStaticLight, RefusesUnusableGrids)
{
    // The colour counts sit right beside the valid ones: a grid of 2 needs 2 * 2 * 2 * 6 = 48 and
    // gets 47, a grid of 1 needs 6 and gets 7. The flat box has equal y bounds. The NaN case
    // matters because comparisons with NaN are false, so a refusal phrased as "max <= min" would
    // let it through.
    struct Case
    {
        const char* what;
        int32_t gridSize;
        size_t colours;
        CAABBox bounds;
    } cases[] = {
        {"grid size 0", 0, 0, CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1))},
        {"grid size 257", 257, 6, CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1))},
        {"short colour list", 2, 47, CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1))},
        {"long colour list", 1, 7, CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1))},
        {"flat box", 1, 6, CAABBox(CVector(-1, 2, -1), CVector(1, 2, 1))},
        {"reversed box", 1, 6, CAABBox(CVector(1, -1, -1), CVector(-1, 1, 1))},
        {"NaN bound", 1, 6, CAABBox(CVector(-1, -1, std::nanf("")), CVector(1, 1, 1))},
    };
    for (const Case& c : cases)
    {
        CIndirectStaticLight bad;
        bad.gridSize = c.gridSize;
        bad.colors.assign(c.colours, CRGBA(1, 2, 3, 4));
        bad.bounds = c.bounds;
        // Writing does not validate; the refusal is expected from reading alone.
        const std::vector<uint8_t> bytes = write(bad);

        CIndirectStaticLight light;
        // The target starts with a good grid so that a read which fails halfway would be seen:
        // grid size and colours must survive the exception unchanged.
        fillGrid(light);
        const std::vector<CRGBA> before = light.colors;
        EXPECT_THROW(read(light, bytes), Util::EStreamFormat) << c.what;
        EXPECT_EQ(light.gridSize, 2) << c.what;
        EXPECT_EQ(light.colors, before) << c.what;
    }
    // A count beyond the bytes left is refused before anything is allocated.
    CIndirectStaticLight huge;
    std::vector<uint8_t> bytes = write(huge);
    CFakeLight plain;
    const size_t at = 1 + EngineTest::writeBytes(plain).size();
    // The count is little-endian, so this sets its top byte and makes it at least 0x40000000, or
    // 1,073,741,824 colours. At 4 bytes each that is 4 GiB or more, and exactly 2^32 would wrap to
    // 0 in 32-bit arithmetic, so the size check needs a wider type.
    bytes[at + 3] = 0x40;
    EXPECT_THROW(read(huge, bytes), Util::EStreamEndOfData);
}

TEST(IndirectStaticLight, CellCentreReadsThatCellExactly)
{
    CScene scene;
    auto* light = new CIndirectStaticLight;
    fillGrid(*light);
    scene.addInstance(light);
    light->updateWorldMatrix();
    for (int cell = 0; cell < 8; ++cell)
    {
        // The bits of the cell number are its coordinates, and cell centres lie at -0.5 and 0.5.
        // Cell 5 gives (1, 0, 1) and the position (0.5, -0.5, 0.5). There the blend weights are 0,
        // so the stored colours must come back without rounding.
        const int x = cell & 1, y = cell >> 1 & 1, z = cell >> 2;
        CBoxInstance* instance = addMoving(scene, CVector(x - 0.5f, y - 0.5f, z - 0.5f));
        CLightInfo* link = linkTo(instance, light);
        light->updateLink(link);
        ASSERT_EQ(link->active, 1);
        const CRGBA* expected = light->getCell(x, y, z);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(link->axisColors[i], expected[i].toVector()) << "cell " << cell << " colour " << i;
        EXPECT_EQ(link->indirectFactor, light->factor);
        scene.removeInstance(instance);
    }
    // Outside the box the border cells answer.
    CBoxInstance* outside = addMoving(scene, CVector(-9, 9, -9));
    CLightInfo* link = linkTo(outside, light);
    light->updateLink(link);
    EXPECT_EQ(link->axisColors[0], light->getCell(0, 1, 0)[0].toVector());
    // These are pointers, so the test is that both calls land on the same cell: -4 clamps to 0, 7
    // to 1 and 2 to 1.
    EXPECT_EQ(light->getCell(-4, 7, 2), light->getCell(0, 1, 1));
}

TEST(IndirectStaticLight, BlendsAlongYThenXThenZ)
{
    CScene scene;
    auto* light = new CIndirectStaticLight;
    fillGrid(*light);
    // Red of colour 0 in cells c000 .. c111 (index x + 2 y + 4 z).
    const int red[8] = {0, 100, 255, 50, 200, 30, 10, 240};
    // Only colour 0 is replaced. The instance is not rotated, so its +X colour comes from colour 0
    // alone.
    for (int cell = 0; cell < 8; ++cell)
        light->colors[size_t(cell) * 6] = CRGBA(red[cell], 0, 0, 0);
    scene.addInstance(light);
    light->updateWorldMatrix();
    // Grid coordinates (0.25, 0.5, 0.75): weights x 63, y 127, z 191.
    CBoxInstance* instance = addMoving(scene, CVector(-0.25f, 0.f, 0.25f));
    // A weight is the fraction times 255, truncated, and its partner is 256 minus it: 0.25 gives
    // 63 and 193. Each step drops its remainder before the next one, so the expected byte depends
    // on following the steps exactly.
    CLightInfo* link = linkTo(instance, light);
    light->updateLink(link);
    // By hand: t1 = (0 x 129 + 255 x 127) >> 8 = 126, t2 = (100 x 129 + 50 x 127) >> 8 = 75,
    // t3 = (126 x 193 + 75 x 63) >> 8 = 113; t4 = (200 x 129 + 10 x 127) >> 8 = 105,
    // t5 = (30 x 129 + 240 x 127) >> 8 = 134, t6 = (105 x 193 + 134 x 63) >> 8 = 112;
    // result = (113 x 65 + 112 x 191) >> 8 = 112.
    EXPECT_EQ(link->axisColors[0], CRGBA(112, 0, 0, 0).toVector());
}

TEST(IndirectStaticLight, AxisWeighting)
{
    const CVector colours[6] = {CVector(1, 0, 0), CVector(0, 1, 0), CVector(0, 0, 1),
                                CVector(1, 1, 0), CVector(0, 1, 1), CVector(1, 0, 1)};
    // Each component's size is the weight and its sign picks the colour of a pair. For (k, k, k)
    // colours 0, 2 and 4 add up to (1, 1, 2), which times k gives (k, k, 2k). The weights are not
    // squared, so they need not sum to 1.
    const float k = 1.f / std::sqrt(3.f);
    expectVectorNear(CIndirectStaticLight::weightAxisColors(CVector(k, k, k), colours), CVector(k, k, 2 * k),
                     1e-6f, "diagonal");
    expectVectorNear(CIndirectStaticLight::weightAxisColors(CVector(-k, -k, -k), colours),
                     CVector(2 * k, 2 * k, k), 1e-6f, "negative diagonal");
    // A zero component takes the negative colour with weight 0.
    expectVectorNear(CIndirectStaticLight::weightAxisColors(CVector(0, 1, 0), colours), CVector(0, 0, 1), 0.f,
                     "+Y");
}

TEST(IndirectStaticLight, RotatingLightAndInstanceTogetherChangesNothing)
{
    CScene scene;
    auto* plain = new CIndirectStaticLight;
    auto* turned = new CIndirectStaticLight;
    fillGrid(*plain);
    fillGrid(*turned);
    // The bounds are in the light's own space, so both lights can share them and differ only in
    // their matrices. The box is 4 wide on each axis, which makes a cell 2 wide.
    plain->bounds = turned->bounds = CAABBox(CVector(-2, -1, -3), CVector(2, 3, 1));
    const CMatrix3 r = CMatrix3::fromQuat(Util::CQuat::fromAngleAxis(0.7f, CVector(1, 2, 3).normed()));
    const CMatrix3 own = CMatrix3::fromQuat(Util::CQuat::fromAngleAxis(-1.1f, CVector(0, 1, 1).normed()));
    const CVector shift(4, -5, 6);
    turned->localMatrix = CMatrix34(r, shift);
    scene.addInstance(plain);
    scene.addInstance(turned);
    plain->updateWorldMatrix();
    turned->updateWorldMatrix();

    // Grid coordinates 0.65 on every axis: weights 165.75 truncated, far from
    // a step, so rounding in the rotations cannot change a byte.
    const CVector at(0.3f, 1.3f, -0.7f);
    CLightInfo* a = linkTo(addMoving(scene, at, own), plain);
    // This is the first instance's placement carried through the turned light's matrix, position
    // and rotation alike, so relative to its light nothing has changed.
    CLightInfo* b = linkTo(addMoving(scene, r * at + shift, r * own), turned);
    plain->updateLink(a);
    turned->updateLink(b);
    for (int i = 0; i < 6; ++i)
        expectVectorNear(a->axisColors[i], b->axisColors[i], 1e-5f, "colour " + std::to_string(i));
    // The instance's own rotation matters: +X of `own` is not the light's +X.
    CLightInfo* c = linkTo(addMoving(scene, at), plain);
    plain->updateLink(c);
    // The threshold is a hundred times the tolerance used above, so rounding cannot pass for a
    // real difference.
    EXPECT_GT((c->axisColors[0] - a->axisColors[0]).norm(), 1e-3f);
}

TEST(IndirectStaticLight, LinksOfStillInstancesStayInactiveAndUseCountsFollow)
{
    CSceneRenderContext ctx;
    CScene scene;
    scene.setInstanceLayout(new CLinearLayout);
    scene.setLightLayout(new CLinearLayout);
    auto* light = new CIndirectStaticLight;
    fillGrid(*light);
    scene.addInstance(light);
    light->updateWorldMatrix();
    CBoxInstance* moving = addMoving(scene, CVector(0.2f, 0.1f, 0.f));
    auto* still = new CBoxInstance("still");
    scene.addInstance(still);
    still->updateWorldMatrix();

    // Here the light finds the instances and makes the links itself, instead of the test calling
    // linkTo().
    light->updateInstanceLinks(&ctx);
    ASSERT_NE(moving->lightLinks, nullptr);
    ASSERT_NE(still->lightLinks, nullptr);
    EXPECT_EQ(moving->lightLinks->active, 1);
    // A still instance does get a link, but an inactive one. The use count follows active links,
    // not the length of the list.
    EXPECT_EQ(still->lightLinks->active, 0);
    EXPECT_EQ(moving->lightUseCount, 1);
    EXPECT_EQ(still->lightUseCount, 0);

    // The moving instance leaves the box: its count drops with the link.
    moving->localMatrix.t = CVector(30, 0, 0);
    moving->updateWorldMatrix();
    // The move was made directly on the matrix, so the box is marked as changed by hand before the
    // second update.
    moving->boxDirty = 1;
    light->updateInstanceLinks(&ctx);
    EXPECT_EQ(moving->lightLinks, nullptr);
    EXPECT_EQ(moving->lightUseCount, 0);
    EXPECT_EQ(still->lightUseCount, 0);
}

TEST(IndirectStaticLight, ParametersReadTheFirstActiveLink)
{
    CScene scene;
    auto* dark = new CIndirectStaticLight;
    auto* lit = new CIndirectStaticLight;
    fillGrid(*dark);
    fillGrid(*lit);
    scene.addInstance(dark);
    scene.addInstance(lit);
    dark->updateWorldMatrix();
    lit->updateWorldMatrix();
    CBoxInstance* instance = addMoving(scene, CVector(0.5f, 0.5f, -0.5f));
    CLightInfo* second = linkTo(instance, lit);
    // Linked last, this one heads the list, so findActiveLightLink() has to step over it to reach
    // the active link.
    CLightInfo* first = linkTo(instance, dark); // first on the instance's list, inactive
    lit->updateLink(second);
    ASSERT_EQ(first->active, 0);
    // Both lights hold the same grid, so it is this pointer comparison, not the values below, that
    // tells which link was chosen.
    ASSERT_EQ(instance->findActiveLightLink(), second);

    SL::CShadingContext ctx;
    instance->findActiveLightLink()->applyToContext(ctx);
    // The order must match the six colours of a cell, +X, -X, +Y, -Y, +Z, -Z, because the loop
    // uses one index for both. The factor comes last, at index 6.
    Util::CSmartPtr<SL::CShaderParam> params[7] = {
        new SL::CShaderParamIndirectLightXPos,  new SL::CShaderParamIndirectLightXNeg,
        new SL::CShaderParamIndirectLightYPos,  new SL::CShaderParamIndirectLightYNeg,
        new SL::CShaderParamIndirectLightZPos,  new SL::CShaderParamIndirectLightZNeg,
        new SL::CShaderParamIndirectLightFactor};
    // The instance stands at (0.5, 0.5, -0.5), the centre of cell (1, 1, 0), so exact comparison
    // with the stored colours is possible.
    const CRGBA* cell = lit->getCell(1, 1, 0);
    for (int i = 0; i < 7; ++i)
    {
        // The array has room for the largest parameter; these parameters are checked in the first
        // row only, where w must be 1.
        Util::CVector4 value[SL::CShaderParam::MAX_VALUE_ROWS];
        params[i]->getValue(ctx, value);
        const CVector expected = i < 6 ? cell[i].toVector() : lit->factor;
        EXPECT_EQ(value[0].x, expected.x) << i;
        EXPECT_EQ(value[0].y, expected.y) << i;
        EXPECT_EQ(value[0].z, expected.z) << i;
        EXPECT_EQ(value[0].w, 1.f) << i;
    }
}
