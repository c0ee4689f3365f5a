// A metaball system drawn through the device library, headless: one ball's
// surface, painted in a flat emissive colour, covers a disc whose radius on
// screen is r / sqrt(2).
#include "engine/metaball.h"
#include "engine/metaball_system.h"
#include "engine/scene_render_context.h"
#include "util/matrix3.h"

#include "real_driver_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Engine;

namespace
{
class MetaballDevice : public RealDriverFixture
{
};

bool lit(uint32_t pixel)
{
    // Flat white on black: any channel above half is the surface.
    return (pixel >> 16 & 0xFF) > 127;
}
} // namespace

TEST_F(MetaballDevice, OneBallCoversADiscOfRadiusROverSqrtTwo)
{
    CSceneRenderContext ctx;
    ctx.setDriver(driver.get());
    {
        // One grid cell per pixel; the system sits at the centre of the 64 x 64
        // target with its depth squeezed into the projection's [0, 1].
        CMetaballSystem system;
        system.bounds = Util::CAABBox(Util::CVector(-20, -20, -20), Util::CVector(20, 20, 20));
        system.setGridSize(40);
        Util::CMatrix3 squeeze;
        squeeze.setScale(1.f, 1.f, 0.01f);
        system.localMatrix = Util::CMatrix34(squeeze, Util::CVector(32, 32, 0.5f));
        system.updateWorldMatrix();
        CMetaball ball;
        ball.radius = 18.f;
        system.attachChild(&ball);
        ball.updateWorldMatrix();

        beginFrame();
        driver->setStateBlock(flat(Util::CRGBA(255, 255, 255, 255)));
        driver->setVertexShader(nullptr);
        driver->setWorldMatrix(system.worldMatrix);
        system.render(&ctx);
        driver->endScene();
        ASSERT_FALSE(system.vertices.empty());
        system.detachChild(&ball);
    }

    const std::vector<uint32_t> frame = readBack();
    ASSERT_EQ(frame.size(), size_t(width * height));
    const double expected = 18.0 / std::sqrt(2.0); // 12.73 pixels
    int area = 0;
    for (uint32_t p : frame)
        area += lit(p) ? 1 : 0;
    // The radius of a disc of that many pixels: within one pixel.
    EXPECT_NEAR(std::sqrt(area / M_PI), expected, 1.0) << area << " pixels";
    // Along the row and the column through the centre, the lit run spans the
    // diameter (each end within a pixel).
    int row = 0, column = 0;
    for (int i = 0; i < 64; ++i)
    {
        row += lit(pixel(frame, i, 32)) ? 1 : 0;
        column += lit(pixel(frame, 32, i)) ? 1 : 0;
    }
    EXPECT_NEAR(row, 2 * expected, 2.0);
    EXPECT_NEAR(column, 2 * expected, 2.0);
    // The centre is covered, the corners are not.
    EXPECT_TRUE(lit(pixel(frame, 32, 32)));
    EXPECT_FALSE(lit(pixel(frame, 2, 2)));
    EXPECT_FALSE(lit(pixel(frame, 61, 61)));
    ctx.setDriver(nullptr);
}
