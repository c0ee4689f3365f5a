// The engine's shader parameters: identity, rows, stored forms, equality and
// clones of all fourteen, and the values of each against hand computations.
#include "engine/engine_shader_params.h"
#include "engine/register_classes.h"
#include "recording_driver.h"
#include "sl/shading_context.h"
#include "util/class_registry.h"
#include "util/matrix3.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace SL;

namespace
{
// Float results: one or two single-precision roundings of values near 1.
const float EPS = 1e-5f;

// Checks the four components apart, expected value first, so one failing component does not hide
// the others; `what` tells which of many similar calls failed.
void expectNear(const Util::CVector4& e, const Util::CVector4& a, const std::string& what)
{
    EXPECT_NEAR(e.x, a.x, EPS) << what;
    EXPECT_NEAR(e.y, a.y, EPS) << what;
    EXPECT_NEAR(e.z, a.z, EPS) << what;
    EXPECT_NEAR(e.w, a.w, EPS) << what;
}

// `serial` reads or writes depending on the stream it is given, which is why `p` is not const
// here; `true` makes this stream a writing one.
std::vector<uint8_t> serialBytes(Util::IStreamable& p)
{
    Util::CMemoryStream out(true);
    p.serial(out);
    return out.getBuffer();
}

struct Row
{
    // Compared with getClassName and also used as the key for the class registry, so it has to be
    // the registered spelling: the panner's C++ type is CShaderParamTexPanner, but its name in the
    // table is CShaderParamPanner.
    const char* name;
    CShaderClassId id;
    // Expected getNumRows: 3 where the value is a 3x4 matrix, 1 where it is a single vector. A
    // caller of getValue has to supply room for that many CVector4.
    int rows;
    std::function<CShaderParam*()> make;      // with non-default fields
    std::function<CShaderParam*()> different; // same class, another field value (null: none)
};
} // namespace

TEST(EngineShaderParams, IdentityRowsSerialEqualityClone)
{
    // Fills the registry that createClassInstance searches at the end of the loop, so it has to
    // run before the first row is checked.
    Engine::registerClasses();
    // The maker that uses this captures it by copy, so the stored function holds its own matrix.
    const Util::CMatrix34 shifted(Util::CMatrix3(), Util::CVector(1, 2, 3));
    const Row table[] = {
        {"CShaderParamScreenProjectionScale",
         {0x303d5291, 0x594936fc},
         1,
         [] { return new CShaderParamScreenProjectionScale; },
         nullptr},
        {"CShaderParamConstantMatrix34",
         {0x67114d2f, 0x4a43072d},
         3,
         [=] { return new CShaderParamConstantMatrix34(shifted); },
         [] { return new CShaderParamConstantMatrix34(); }},
        {"CShaderParamPanner",
         {0x091d523f, 0x7dd11726},
         3,
         [] { return new CShaderParamTexPanner(0.5f, 1, 1); },
         [] { return new CShaderParamTexPanner(0.5f, 1, 0); }},
        {"CShaderParamTexPannerScaled",
         {0x37d92c32, 0x654309ae},
         3,
         [] { return new CShaderParamTexPannerScaled(1, 2, 3, 4, 1); },
         [] { return new CShaderParamTexPannerScaled(1, 2, 3, 5, 1); }},
        {"CShaderParamTexScaler",
         {0x09ad344d, 0x77d6666c},
         3,
         [] { return new CShaderParamTexScaler(1, 2, 3); },
         [] { return new CShaderParamTexScaler(1, 2, 4); }},
        {"CShaderParamColorBlenderInOut",
         {0x2ec21c9b, 0x29cf7b2b},
         1,
         [] {
             return new CShaderParamColorBlenderInOut({1, 0, 0, 1}, {0, 1, 0, 1}, 0.25f, 0.5f);
         },
         [] {
             // Only the alpha of the second colour differs from the maker above (0 against 1), so
             // the comparison has to take in the last colour component.
             return new CShaderParamColorBlenderInOut({1, 0, 0, 1}, {0, 1, 0, 0}, 0.25f, 0.5f);
         }},
        {"CShaderParamLocalLightMatrix",
         {0x72417be7, 0x2e7725ee},
         3,
         [] { return new CShaderParamLocalLightMatrix; },
         nullptr},
        {"CShaderParamLightSpinnerY",
         {0x7a0a3421, 0x20b6215b},
         3,
         [] { return new CShaderParamLightSpinnerY(1.f); },
         [] { return new CShaderParamLightSpinnerY(2.f); }},
        {"CShaderParamSinusLightColor",
         {0x1d572a40, 0x506745c0},
         1,
         [] { return new CShaderParamSinusLightColor(1, 0, 2, 0); },
         [] { return new CShaderParamSinusLightColor(1, 0, 2, 1); }},
        {"CShaderParamPulseLightColor",
         {0x1df406f2, 0x3c4163ad},
         1,
         [] { return new CShaderParamPulseLightColor(1, 0, 1, 0); },
         [] { return new CShaderParamPulseLightColor(2, 0, 1, 0); }},
        {"CShaderParamPulseColor",
         {0x3fbf0fc8, 0x1cd03fc1},
         1,
         [] { return new CShaderParamPulseColor(Util::CRGBA(1, 2, 3, 4), Util::CRGBA(5, 6, 7, 8), 1); },
         [] { return new CShaderParamPulseColor(Util::CRGBA(1, 2, 3, 4), Util::CRGBA(5, 6, 7, 9), 1); }},
        {"CShaderParamModelView3x4",
         {0x6aaa4de3, 0x039b4ef9},
         3,
         [] { return new CShaderParamModelView3x4; },
         nullptr},
        {"CShaderParamLocalVolumeFogGradient",
         {0x707a04de, 0x76a85a1a},
         1,
         [] { return new CShaderParamLocalVolumeFogGradient; },
         nullptr},
        {"CShaderParamInvSpotFarPlaneDist",
         {0x0a620b68, 0x377266f1},
         1,
         [] { return new CShaderParamInvSpotFarPlaneDist; },
         nullptr},
    };
    for (const Row& row : table)
    {
        SCOPED_TRACE(row.name);
        Util::CSmartPtr<CShaderParam> p(row.make());
        EXPECT_EQ(row.name, p->getClassName());
        EXPECT_TRUE(row.id == p->getClassId());
        EXPECT_EQ(row.rows, p->getNumRows());
        EXPECT_EQ(1, p->getMaxArraySize());
        EXPECT_FALSE(p->isVertexStreamValue(CVertexStreamSetup()));
        // Constructor arguments are not part of the stored form: the parameters made with
        // non-default fields still leave the stream empty, and the one class that writes anything
        // here writes four bytes.
        const std::vector<uint8_t> stored = serialBytes(*p);
        if (std::string(row.name) == "CShaderParamScreenProjectionScale")
            EXPECT_EQ((std::vector<uint8_t>{0x6D, 0x70, 0x68, 0x73}), stored);
        else
            EXPECT_TRUE(stored.empty());

        Util::CSmartPtr<CShaderParam> copy(p->clone());
        EXPECT_EQ(row.name, copy->getClassName());
        EXPECT_TRUE(p->isEqual(*copy)) << "clones are equal (the spinner's clone has speed 1)";
        if (row.different)
        {
            Util::CSmartPtr<CShaderParam> other(row.different());
            EXPECT_FALSE(p->isEqual(*other));
        }
        // Equality across classes has to be false. Row 0 is compared with row 1, and the other
        // rows with row 0. The choice compares addresses, so `row` must stay a reference into
        // `table`; a copy would never match and row 0 would meet its own class.
        Util::CSmartPtr<CShaderParam> foreign(table[&row == &table[0] ? 1 : 0].make());
        EXPECT_FALSE(p->isEqual(*foreign));

        Util::IStreamable* made = Util::createClassInstance(row.name);
        // A failed lookup ends the whole test here, so the rows after it are not checked.
        ASSERT_NE(nullptr, made);
        // If the registered name made something other than a shader parameter, the cast gives null
        // and the next check fails.
        Util::CSmartPtr<CShaderParam> hold(dynamic_cast<CShaderParam*>(made));
        EXPECT_TRUE(hold);
    }
}

// A clone does not carry the speed over: 2.5 becomes 1. The table test can still expect an equal
// clone because its spinner is built with speed 1.
TEST(EngineShaderParams, SpinnerCloneHasSpeedOne)
{
    Util::CSmartPtr<CShaderParam> p(new CShaderParamLightSpinnerY(2.5f));
    Util::CSmartPtr<CShaderParam> c(p->clone());
    EXPECT_EQ(1.f, static_cast<CShaderParamLightSpinnerY*>(c.get())->speed);
    EXPECT_FALSE(p->isEqual(*c));
}

TEST(EngineShaderParams, Frac)
{
    // Results run from 0 to 1 with both ends possible. A negative input ends up 1 above its
    // remainder: -0.25 gives 0.75, and -2.0, whose remainder is 0, gives 1.
    EXPECT_DOUBLE_EQ(0.75, shaderFrac(-0.25));
    EXPECT_DOUBLE_EQ(0.25, shaderFrac(2.25));
    EXPECT_DOUBLE_EQ(1.0, shaderFrac(-2.0)) << "a negative whole number gives 1";
    EXPECT_DOUBLE_EQ(0.0, shaderFrac(3.0));
}

TEST(EngineShaderParams, PannersAndScaler)
{
    CShadingContext ctx;
    // At time 1 the offset equals the speed passed in, so the expected fourth components can be
    // read straight from the arguments.
    ctx.time = 1.0;
    Util::CVector4 rows[3];
    // The last argument 1 wraps the offsets with the fraction rule: -0.25 becomes 0.75 and 1.5
    // becomes 0.5. With 0, as in the next call, they pass through unchanged.
    CShaderParamTexPanner(-0.25f, 1.5f, 1).getValue(ctx, rows);
    expectNear({1, 0, 0, 0.75f}, rows[0], "u row");
    expectNear({0, 1, 0, 0.5f}, rows[1], "v row");
    expectNear({0, 0, 1, 1}, rows[2], "third row");
    CShaderParamTexPanner(-0.25f, 1.5f, 0).getValue(ctx, rows);
    expectNear({1, 0, 0, -0.25f}, rows[0], "unwrapped u");
    expectNear({0, 1, 0, 1.5f}, rows[1], "unwrapped v");
    // The scales 2 and 3 go on the diagonal and the offsets stay in the fourth component, not
    // multiplied by the scale: speed 0.5 gives 0.5, not 1.
    CShaderParamTexPannerScaled(0.5f, 0.f, 2.f, 3.f, 1).getValue(ctx, rows);
    expectNear({2, 0, 0, 0.5f}, rows[0], "scaled u");
    expectNear({0, 3, 0, 0}, rows[1], "scaled v");
    // `rows` still holds the scaled panner's output, so the expected 0 at the end of the first row
    // also shows that the old 0.5 was overwritten.
    CShaderParamTexScaler(2, 3, 4).getValue(ctx, rows);
    expectNear({2, 0, 0, 0}, rows[0], "s1");
    expectNear({0, 0, 4, 0}, rows[2], "s3");
}

TEST(EngineShaderParams, LightColours)
{
    CShadingContext ctx;
    // Red, green and blue differ, so a swapped or dropped channel shows up in the comparisons.
    ctx.lightColor = Util::CVector4(0.5f, 1.f, 0.25f, 1.f);
    Util::CVector4 v;
    const CShaderParamPulseLightColor pulse(1, 0, 1, 0);
    // These parameters follow localTime, not time. With a period of 1 the first half gives factor
    // 0, which clears alpha as well.
    for (double t : {0.0, 0.25, 0.49})
    {
        ctx.localTime = t;
        pulse.getValue(ctx, &v);
        expectNear({0, 0, 0, 0}, v, "pulse low at " + std::to_string(t));
    }
    // The switch falls exactly on 0.5, which already belongs to the high half; the full light
    // colour comes through until the period ends.
    for (double t : {0.5, 0.75, 0.99})
    {
        ctx.localTime = t;
        pulse.getValue(ctx, &v);
        expectNear(ctx.lightColor, v, "pulse high at " + std::to_string(t));
    }
    ctx.localTime = 0.5;
    CShaderParamSinusLightColor(1, 0, 2, 0).getValue(ctx, &v);
    expectNear(ctx.lightColor, v, "sinus k = 1");

    // The fade in takes the first 0.25, so 0.125 is halfway: each channel is the mean of both
    // colours, alpha (1 + 0) / 2 = 0.5 included.
    ctx.localTime = 0.125;
    CShaderParamColorBlenderInOut({1, 0, 0, 1}, {0, 1, 0, 0}, 0.25f, 0.25f).getValue(ctx, &v);
    expectNear({0.5f, 0.5f, 0, 0.5f}, v, "blend midpoint");
    // Between 0.25 and 0.75 neither fade is active and the second colour stands alone.
    ctx.localTime = 0.5;
    CShaderParamColorBlenderInOut({1, 0, 0, 1}, {0, 1, 0, 0}, 0.25f, 0.25f).getValue(ctx, &v);
    expectNear({0, 1, 0, 0}, v, "blend plateau");
    // The fade out fills the last 0.25 of a cycle of length 1, from 0.75 on, so 0.875 is halfway
    // back to the first colour.
    ctx.localTime = 0.875;
    CShaderParamColorBlenderInOut({1, 0, 0, 1}, {0, 1, 0, 0}, 0.25f, 0.25f).getValue(ctx, &v);
    expectNear({0.5f, 0.5f, 0, 0.5f}, v, "blend fading out");

    // t = (sin(pi / 2) + 1) / 2 = 1 -> factor 255 of 256.
    ctx.localTime = 0.5;
    CShaderParamPulseColor(Util::CRGBA(0, 0, 0, 0), Util::CRGBA(255, 255, 255, 255), 1).getValue(ctx, &v);
    // The blend works on whole bytes with a shift by 8: 255 * 255 = 65025, shifted down to 254, so
    // full white comes out as 254 / 255, about 0.996. Expecting 1 would miss EPS by far.
    const float b = float((255 * 255) >> 8) / 255.f;
    expectNear({b, b, b, b}, v, "pulse colour");
}

TEST(EngineShaderParams, MatricesAndContextValues)
{
    CShadingContext ctx;
    // Both matrices turn and move, about different axes, so a wrong multiplication order or a
    // forgotten inverse changes the result.
    ctx.lightMatrix = Util::CMatrix34(Util::zRotation3(0.5f), Util::CVector(1, 2, 3));
    ctx.modelMatrix = Util::CMatrix34(Util::xRotation3(0.3f), Util::CVector(-1, 0, 4));
    ctx.time = 0.7;
    Util::CVector4 rows[3];
    // Read from right to left: object space to world space by the model matrix, then world space
    // to light space by the inverse light matrix.
    const Util::CMatrix34 local = ctx.lightMatrix.inverted() * ctx.modelMatrix;
    // Checks whatever the last getValue left in `rows`, which is captured by reference. Row i is
    // expected to hold row i of the rotation part followed by component i of the translation.
    auto expectRows = [&](const Util::CMatrix34& m, const std::string& what)
    {
        const float t[3] = {m.t.x, m.t.y, m.t.z};
        for (int i = 0; i < 3; ++i)
            expectNear({m.m(i, 0), m.m(i, 1), m.m(i, 2), t[i]}, rows[i], what + " row " + std::to_string(i));
    };
    CShaderParamLocalLightMatrix().getValue(ctx, rows);
    expectRows(local, "local light");
    // The angle is speed times time, 2 * 0.7 = 1.4 radians. The turn and the scale of 0.01 apply
    // after the object has been brought into light space.
    CShaderParamLightSpinnerY(2.f).getValue(ctx, rows);
    expectRows(Util::CMatrix34(Util::yRotation3(1.4f), Util::CVector()) * 0.01f * local, "spinner");
    const Util::CMatrix34 constant(Util::zRotation3(1.f), Util::CVector(5, 6, 7));
    CShaderParamConstantMatrix34(constant).getValue(ctx, rows);
    expectRows(constant, "constant");

    // The first component numbers the row, so rows delivered in the wrong order would be noticed.
    // The context has four rows and the parameter gives the first three.
    for (int i = 0; i < 4; ++i)
        ctx.worldViewRows[i] = Util::CVector4(float(i), 1, 2, 3);
    CShaderParamModelView3x4().getValue(ctx, rows);
    for (int i = 0; i < 3; ++i)
        expectNear(ctx.worldViewRows[i], rows[i], "world-view row");

    // The scalar goes into x. `rows[0]` still holds (0, 1, 2, 3) from the world-view check, so the
    // other three components must really be written as 0.
    ctx.invSpotFarPlaneDist = 0.125f;
    CShaderParamInvSpotFarPlaneDist().getValue(ctx, rows);
    expectNear({0.125f, 0, 0, 0}, rows[0], "inverse far distance");

    ctx.screenProjectionScale = Util::CVector4(2, 0.5f, 1, 1);
    CShaderParamScreenProjectionScale().getValue(ctx, rows);
    expectNear(ctx.screenProjectionScale, rows[0], "projection scale");
}

// The plane goes into object space through the device's world matrix as the
// context last read it (refreshWorldMatrix), not through the model matrix
// field: here the two differ, and only the device's counts.
TEST(EngineShaderParams, VolumeFogPlaneInObjectSpace)
{
    Driver3DTest::CRecordingDriver driver;
    CShadingContext ctx;
    ctx.driver = &driver;
    // World plane y = 2 (0, 1, 0, -2); the object is turned a quarter about z
    // and moved to (0, 5, 0).
    ctx.volumeFogPlane = Util::CVector4(0, 1, 0, -2);
    driver.world = Util::CMatrix34(Util::zRotation3(float(M_PI / 2)), Util::CVector(0, 5, 0));
    // A decoy: using this matrix instead of the device's would tilt the plane and fail the checks
    // below.
    ctx.modelMatrix = Util::CMatrix34(Util::xRotation3(0.3f), Util::CVector(-1, 0, 4));
    Util::CVector4 v;
    CShaderParamLocalVolumeFogGradient().getValue(ctx, &v);
    expectNear({0, 1, 0, -2}, v, "identity world matrix before the first refresh");

    ctx.refreshWorldMatrix();
    CShaderParamLocalVolumeFogGradient().getValue(ctx, &v);
    // By hand: an object point p lies at world R p + t, so the plane is
    // n.(R p + t) + d = (R^T n).p + (d + n.t); R^T (0, 1, 0) = (1, 0, 0) for
    // a quarter turn about z, and d + n.t = -2 + 5 = 3.
    expectNear({1, 0, 0, 3}, v, "object-space plane");
    // Any object point on the plane lands on the world plane.
    const Util::CVector p(-3.f, 7.f, 1.f);
    // With these numbers p turns to (-7, -3, 1) and moves to (-7, 2, 1), so its world y is exactly
    // 2. The object plane gives -3 + 3 = 0, and both sides agree on zero.
    const Util::CVector w = driver.world * p;
    EXPECT_NEAR(w.y - 2.f, v.x * p.x + v.y * p.y + v.z * p.z + v.w, EPS);

    // A later change of the device's matrix counts from the next refresh.
    driver.world = Util::CMatrix34(
        Util::CMatrix3(Util::CVector(2, 0, 0), Util::CVector(0, 2, 0), Util::CVector(0, 0, 2)),
        Util::CVector(0, 1, 0));
    // The driver's matrix has already changed, but the context still uses the copy from its last
    // refresh.
    CShaderParamLocalVolumeFogGradient().getValue(ctx, &v);
    expectNear({1, 0, 0, 3}, v, "before the refresh");
    // The resulting normal has length 2: the plane is carried over without being normalised, so
    // its value still equals the world-space distance.
    ctx.refreshWorldMatrix();
    CShaderParamLocalVolumeFogGradient().getValue(ctx, &v);
    // Scale 2, moved up 1: n.(2 p + (0, 1, 0)) - 2 = 2 y - 1.
    expectNear({0, 2, 0, -1}, v, "after the refresh");
}
