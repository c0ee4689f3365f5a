/*
 * Checks that projection, view, scissor and depth range come back after being saved, both through
 * a scope that switches to screen space and through explicit push and pop. narrow() sets
 * recognisable values and expectNarrowed() compares them exactly, since they should be stored and
 * returned, not recomputed.
 */
#include "driver3d/view_state_stack.h"
#include "recording_driver.h"

#include <gtest/gtest.h>

using namespace Driver3D;
using Driver3DTest::CRecordingDriver;

namespace
{
// A distinctive device state, with a narrowed depth range.
void narrow(CRecordingDriver& driver)
{
    Util::CMatrix4 projection;
    // Sixteen different entries, 1 to 16, so a lost or transposed element is noticed.
    for (int i = 0; i < 16; ++i)
        projection.m[i] = float(i + 1);
    driver.setProjectionMatrix(projection);
    Util::CMatrix34 view = Util::CMatrix34::Identity;
    view.setTrans(Util::CVector(1, 2, 3));
    driver.setViewMatrix(view);
    driver.setScissor(0.1f, 0.2f, 0.3f, 0.4f);
    driver.setDepthRange(0.9f, 1.0f);
}

void expectNarrowed(CRecordingDriver& driver)
{
    Util::CMatrix4 projection;
    driver.getProjectionMatrix(projection);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(float(i + 1), projection.m[i]) << i;
    Util::CMatrix34 view;
    driver.getViewMatrix(view);
    EXPECT_EQ(Util::CVector(1, 2, 3), view.t);
    EXPECT_EQ(Util::CVector4(0.1f, 0.2f, 0.3f, 0.4f), driver.getScissor());
    float minZ, maxZ;
    driver.getDepthRange(minZ, maxZ);
    EXPECT_EQ(0.9f, minZ);
    EXPECT_EQ(1.0f, maxZ);
}
} // namespace

TEST(ViewStateStack, ScopeSwitchesToScreenSpaceAndRestoresEverything)
{
    CRecordingDriver driver;
    narrow(driver);
    // Drops the calls made by narrow(), so the list compared below holds only those of the scope.
    driver.clearRecords();
    {
        CViewStateStack scope(&driver, 640.0f, 480.0f, true);
        EXPECT_EQ((std::vector<std::string>{"setDepthRange(0, 1)", "setScreenOrthographic(640, 480, true)",
                                            "setViewMatrix()"}),
                  driver.calls);
        float minZ, maxZ;
        driver.getDepthRange(minZ, maxZ);
        EXPECT_EQ(0.0f, minZ);
        EXPECT_EQ(1.0f, maxZ);
        Util::CMatrix34 view;
        driver.getViewMatrix(view);
        EXPECT_TRUE(view == Util::CMatrix34::Identity);
        driver.clearRecords();
    }
    // The names are compared in sequence, so the order of the restoring calls is fixed as well,
    // with the depth range last.
    EXPECT_EQ(
        (std::vector<std::string>{"setProjectionMatrix", "setViewMatrix", "setScissor", "setDepthRange"}),
        driver.names());
    expectNarrowed(driver);
}

TEST(ViewStateStack, NestedRecordsPopInStackOrder)
{
    CRecordingDriver driver;
    narrow(driver);
    CViewStateStack stack;
    stack.push(&driver);
    driver.setScissor(0.5f, 0.5f, 0.5f, 0.5f);
    driver.setDepthRange(0.2f, 0.3f);
    stack.push(&driver);
    // Set after the second push and so never saved: the first pop must discard it and return 0.5,
    // not 0.1.
    driver.setScissor(0, 0, 0.1f, 0.1f);
    EXPECT_EQ(2u, stack.size());

    stack.pop(&driver);
    EXPECT_EQ(Util::CVector4(0.5f, 0.5f, 0.5f, 0.5f), driver.getScissor());
    float minZ, maxZ;
    driver.getDepthRange(minZ, maxZ);
    EXPECT_EQ(0.2f, minZ);
    EXPECT_EQ(0.3f, maxZ);
    stack.pop(&driver);
    EXPECT_EQ(0u, stack.size());
    expectNarrowed(driver);
}

TEST(ViewStateStack, ScopeOutlivingItsDriverRestoresNothing)
{
    CRecordingDriver* driver = new CRecordingDriver;
    {
        CViewStateStack scope(driver, 1.0f, 1.0f, true);
        // The driver goes first, and the scope's destructor runs at the brace below. There is no
        // state left to compare, so reaching SUCCEED() is the check.
        delete driver;
    }
    SUCCEED();
}
