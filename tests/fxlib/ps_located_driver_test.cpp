#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_located_bindable.h"
#include "fxlib_test_util.h"
#include "recording_driver.h"

#include <gtest/gtest.h>

namespace
{
using FxTest::CPlainBindable;
using Util::CMatrix3;
using Util::CMatrix34;
using Util::CVector;

TEST(PSLocated, DriverModelMatrixIsTheFrameInEngineAxes)
{
    Driver3DTest::CRecordingDriver driver;
    FXLIB::CParticleSystem system;
    FXLIB::CPSLocated group;
    group.setOwner(&system);
    system.setDriver(&driver);
    EXPECT_EQ(group.getDriver(), &driver);
    CPlainBindable renderer;
    renderer.setOwner(&group);

    // Columns I, J, K and a translation; in engine axes the rows 1 and 2
    // (y and z) change places.
    const CMatrix34 sys(CMatrix3(CVector(0, 1, 0), CVector(-2, 0, 0), CVector(0, 0, 3)), CVector(4, 5, 6));
    const CMatrix34 engine(CMatrix3(CVector(0, 0, 1), CVector(-2, 0, 0), CVector(0, 3, 0)), CVector(4, 6, 5));
    system.setSystemMatrix(&sys);
    // The world frame in engine axes: the exchange itself.
    const CMatrix34 exchange(CMatrix3(CVector(1, 0, 0), CVector(0, 0, 1), CVector(0, 1, 0)), CVector());

    struct Case
    {
        int32_t mode;
        CMatrix34 expected;
    };
    const Case cases[] = {{0, engine}, {1, exchange}, {2, engine}, {7, exchange}};
    for (const Case& c : cases)
    {
        group.setFrameModeRaw(c.mode);
        driver.world = CMatrix34(CMatrix3(), CVector(9, 9, 9));
        renderer.setupDriverModelMatrix();
        EXPECT_EQ(driver.world, c.expected) << c.mode;
    }
    EXPECT_EQ(driver.count("setWorldMatrix"), 4);

    // Without a system matrix, mode 0 sends the identity, exchanged too.
    group.setFrameModeRaw(0);
    system.setSystemMatrix(nullptr);
    group.setupDriverModelMatrix();
    EXPECT_EQ(driver.world, exchange);

    renderer.setOwner(nullptr);
    group.setOwner(nullptr);
}
} // namespace
