/*
 * Bakes small scenes and checks the light grid that comes out: a cube of cells, six directional
 * slots to a cell, four bytes to a slot. slot() turns a cell and a slot number into byte colours.
 * The tests then compare those bytes directly or turn them back into light with the grid's factor.
 * The scenes cover a coloured wall, an open floor under a sky, a cell buried in a box, and a floor
 * with no sky set.
 */
#include "bake_helpers.h"
#include "content/bake/fixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace BakeTest;

namespace
{
// The values count from 0 and go straight into slot() as the slot's place within its cell, so
// their order is part of the byte layout being tested.
enum ESlot
{
    POS_X,
    NEG_X,
    POS_Y,
    NEG_Y,
    POS_Z,
    NEG_Z
};

// Red, green, blue bytes of one slot of one cell.
void slot(const CLightGrid& grid, uint32_t x, uint32_t y, uint32_t z, int s, int out[3])
{
    // x runs fastest, then y, then z, and the bytes of a slot lie blue, green, red, alpha. In a
    // grid of 4, cell (3, 1, 1) is number 3 + 4 * (1 + 4) = 23, so its NEG_X slot starts at (23 *
    // 6 + 1) * 4 = 556 and its red is byte 558.
    const size_t i = ((x + grid.gridSize * (y + size_t(grid.gridSize) * z)) * 6 + s) * 4;
    out[0] = grid.colours[i + 2];
    out[1] = grid.colours[i + 1];
    out[2] = grid.colours[i];
    EXPECT_EQ(255, grid.colours[i + 3]);
}
} // namespace

TEST(BakeGrid, ACellBesideARedWallSeesRedOnTheSideANormalTowardTheWallReads)
{
    CBakeOptions options = quickOptions(64, 2);
    options.quality.density = 4.f;
    options.quality.gridRays = 256;
    const CBakeScene scene = makeBakeFixture("red-wall", options.quality);
    const CBakeResult r = bake(scene, options);
    ASSERT_EQ(4u, r.grid.gridSize);
    ASSERT_EQ(4u * 4 * 4 * 6 * 4, r.grid.colours.size());
    // The red wall is at x = max. Slot -X holds E(+X): what a normal facing the wall gets.
    int towardWall[3], away[3];
    slot(r.grid, 3, 1, 1, NEG_X, towardWall);
    slot(r.grid, 3, 1, 1, POS_X, away);
    // Red minus green cancels light that is equal in both channels and leaves the wall's tint. The
    // margin of 2 byte steps keeps mere rounding from passing.
    EXPECT_GT(towardWall[0] - towardWall[1], away[0] - away[1] + 2);
}

TEST(BakeGrid, AboveAnOpenFloorTheUpSlotMatchesTheFloorAndTheBytesTheSky)
{
    // Sky 0.5 over a 4 m floor of albedo 0.5; a 4-cell grid over it.
    CBakeScene scene;
    scene.instances.push_back(place("floor", floorQuad(4.f, true, 4.f)));
    scene.skyAbove = Util::CVector(0.5f, 0.5f, 0.5f);
    scene.gridMin = Util::CVector(0.f, 0.f, 0.f);
    scene.gridMax = Util::CVector(4.f, 4.f, 4.f);
    scene.gridSize = 4;
    CBakeOptions options = quickOptions(64, 2);
    options.quality.gridRays = 1024;
    const CBakeResult r = bake(scene, options);
    const CLightGrid& g = r.grid;
    // A byte b stands for the light b * f / 255. The components must be equal for this one f to
    // serve as the scale of the whole colour.
    const float f = g.factor.x;
    EXPECT_EQ(g.factor.x, g.factor.y);
    EXPECT_EQ(g.factor.x, g.factor.z);
    // The cell at (1.5, 0.5, 1.5): slot -Y is E(+Y), an upward normal's light.
    int up[3], down[3];
    slot(g, 1, 0, 1, NEG_Y, up);
    slot(g, 1, 0, 1, POS_Y, down);
    uint32_t x = 0, y = 0;
    ASSERT_TRUE(texelAt(*scene.instances[0].mesh, 0, Util::CVector(1.5f, 0.f, 1.5f), x, y));
    const float floorValue = flatValue(r.parts[0], x, y, 0, options.lightMapScale);
    EXPECT_NEAR(floorValue, up[0] * f / 255.f, 0.1f * floorValue);
    // The bytes reproduce E: the sky's 0.5 from above, within a byte (and 2 %
    // of sampling noise).
    EXPECT_NEAR(0.5f, up[0] * f / 255.f, f / 255.f + 0.01f);
    // Looking down at the floor: its radiosity, 0.5 x 0.5, over most of the view.
    EXPECT_GT(down[0] * f / 255.f, 0.15f);
    // The floor is 4 m wide and does not fill the whole view downward, so the range reaches well
    // below 0.25 but only 0.01 above it.
    EXPECT_LT(down[0] * f / 255.f, 0.26f);
}

TEST(BakeGrid, ACellInsideAClosedBoxTakesItsNeighboursMean)
{
    CBakeScene scene;
    CMeshBuilder b("block");
    b.addPart("block", CPartFlags());
    b.addBox(Util::CMatrix34::Identity, Util::CVector(0.8f, 0.8f, 0.8f));
    scene.instances.push_back(
        place("block", std::make_shared<const CMeshData>(b.finish(FORMAT_STATIC_LIGHTMAPPED))));
    scene.skyAbove = Util::CVector(0.6f, 0.5f, 0.4f);
    // Six different sky values make the slots and channels differ, so a mean taken over the wrong
    // slot or channel would show.
    scene.skyBelow = Util::CVector(0.1f, 0.2f, 0.3f);
    scene.gridMin = Util::CVector(-1.5f, -1.5f, -1.5f);
    scene.gridMax = Util::CVector(1.5f, 1.5f, 1.5f);
    // Cells are 1 m wide here, which puts the centre of cell (1, 1, 1) at the origin, inside the
    // block.
    scene.gridSize = 3;
    const CBakeResult r = bake(scene, quickOptions(16, 1));
    for (int s = 0; s < 6; ++s)
    {
        int centre[3];
        slot(r.grid, 1, 1, 1, s, centre);
        int sum[3] = {0, 0, 0};
        for (uint32_t z = 0; z < 3; ++z)
            for (uint32_t y = 0; y < 3; ++y)
                for (uint32_t x = 0; x < 3; ++x)
                    if (x != 1 || y != 1 || z != 1)
                    {
                        int c[3];
                        slot(r.grid, x, y, z, s, c);
                        for (int k = 0; k < 3; ++k)
                            sum[k] += c[k];
                    }
        // The 27 cells less the middle one leave 26 neighbours, corners included. One byte step of
        // slack covers the rounding of the stored bytes.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(sum[k] / 26.f, float(centre[k]), 1.f) << "slot " << s;
    }
}

TEST(BakeGrid, ADarkGridIsZeroWithFactorOne)
{
    CBakeScene scene;
    scene.instances.push_back(place("floor", floorQuad(2.f, false, 4.f)));
    scene.gridMin = Util::CVector(0.f, 0.f, 0.f);
    scene.gridMax = Util::CVector(2.f, 2.f, 2.f);
    scene.gridSize = 2;
    const CBakeResult r = bake(scene, quickOptions(16, 2));
    // Zero bytes stay zero under whatever factor, so a black grid still has to come with a defined
    // one, and that is 1.
    EXPECT_EQ(Util::CVector(1.f, 1.f, 1.f), r.grid.factor);
    for (size_t i = 0; i < r.grid.colours.size(); ++i)
        EXPECT_EQ(i % 4 == 3 ? 255 : 0, r.grid.colours[i]) << i;
}
