// The shader-parameter classes: their identities, shapes, serial forms,
// equality, clones and read-back, in one table; then the values each class
// computes from the shading context.
#include "sl/light_params.h"
#include "sl/register_classes.h"
#include "sl/shader_params.h"
#include "sl/shading_context.h"
#include "util/class_registry.h"
#include "util/matrix3.h"

#include "recording_driver.h"
#include "sl_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace SL;
using SLTest::expectVectorNear;

namespace
{
// Values computed in single precision from exact inputs.
const float EPS = 1e-6f;

// The complete stored form expected of the viewer, local light and indirect light parameters.
// These rows also expect to read back equal, so the four bytes carry no field that could differ.
const std::vector<uint8_t> TAG = {0x6D, 0x70, 0x68, 0x73};
const std::vector<uint8_t> NONE;

// The length passed on is four bytes per value, so floats({1, 2, 3, 4}) describes 16 bytes: the
// whole stored form of the constant parameter, with nothing before or after it.
std::vector<uint8_t> floats(std::initializer_list<float> values)
{
    std::vector<float> v(values);
    return SLTest::bytesOf(v.data(), v.size() * 4);
}

// One row per parameter class. A row holds a factory and not an object, so that a test can make as
// many separate instances as it needs.
struct CParamCase
{
    const char* name;
    uint32_t first, second;
    // Each call returns a new object that nobody holds yet; the caller must put it in a smart
    // pointer at once.
    std::function<CShaderParam*()> make; // with non-default fields where it has any
    // A value takes rows vectors for each array element. maxSize is the limit on elements, not the
    // number in use: the bone array allows 40 but reports the bones the context has.
    int rows, maxSize;
    std::vector<uint8_t> serial;
    // Where this is false the row uses field values unlike the defaults, so the copy read back
    // must differ from the original and match a default object instead.
    bool readsBackEqual; // the stored form keeps every field
};

// A context that holds three bones.
struct CContextWithBones : CShadingContext
{
    // The number of bones is what getArraySize reports for the bone array, so three tells it apart
    // both from the 1 of the other classes and from the limit of 40.
    CContextWithBones() { boneMatrices.assign(3, Util::CMatrix34::Identity); }
};

std::vector<CParamCase> paramCases()
{
    // Used by the constant's own row and as an operand of the multiply. The multiply's factory
    // captures it by value because the returned table outlives this function's locals.
    auto constant = [] { return new CShaderParamConstant(Util::CVector4(1, 2, 3, 4)); };
    return {
        {"CShaderParamConstant", 0x035d7c76, 0x212b007c, constant, 1, 1, floats({1, 2, 3, 4}), true},
        {"CShaderParamNormalModelRow",
         0x3ce90cbb,
         0x00e25a06,
         [] { return new CShaderParamNormalModelRow(2); },
         1,
         1,
         {2, 0, 0, 0},
         true},
        {"CShaderParamNormalModelViewRow",
         0x1c7b7c61,
         0x7ebb127a,
         [] { return new CShaderParamNormalModelViewRow(2); },
         1,
         1,
         {2, 0, 0, 0},
         true},
        {"CShaderParamMVPRow",
         0x3a3611a1,
         0x62a06f14,
         [] { return new CShaderParamMVPRow(2); },
         1,
         1,
         {2, 0, 0, 0},
         true},
        {"CShaderParamLocalViewer", 0x07b17dd3, 0x22f256f4, [] { return new CShaderParamLocalViewer; }, 1, 1,
         TAG, true},
        {"CShaderParamLightPos", 0x20bd324d, 0x67510258, [] { return new CShaderParamLightPos; }, 1, 1, NONE,
         true},
        {"CShaderParamLightAtten", 0x46391820, 0x23d8705a,
         [] { return new CShaderParamLightAtten(1.f, 0.f); }, 1, 1, NONE, false},
        {"CShaderParamColorBlender", 0x4177572d, 0x288b6023,
         []
         {
             return new CShaderParamColorBlender(1.f, 2.f, Util::CVector4(1, 0, 0, 1),
                                                 Util::CVector4(0, 1, 0, 1), 1, 1, 0);
         },
         1, 1, NONE, false},
        {"CShaderParamMultiply", 0x4981639a, 0x0eb3602f,
         [constant] { return new CShaderParamMultiply(constant(), new CShaderParamLocalViewer); }, 1, 1, NONE,
         false},
        {"CShaderParamBoneArray", 0x27c81283, 0x0d000b6b, [] { return new CShaderParamBoneArray; }, 3, 40,
         NONE, true},
        {"CShaderParamLocalToSpotCubeMap", 0x0b180aca, 0x15985533,
         [] { return new CShaderParamLocalToSpotCubeMap; }, 3, 1, NONE, true},
        {"CShaderParamLocalToSpotShadowMapRGB", 0x25122c5a, 0x45b41c84,
         [] { return new CShaderParamLocalToSpotShadowMapRGB; }, 4, 1, NONE, true},
        {"CShaderParamLocalToSpotShadowMapHW", 0x40386867, 0x5e750b6c,
         [] { return new CShaderParamLocalToSpotShadowMapHW; }, 4, 1, NONE, true},
        {"CShadowMapOffset", 0x7837364a, 0x08bc3019, [] { return new CShadowMapOffset(1, 2); }, 1, 1, NONE,
         false},
        {"CShaderParamLocalLight", 0x6da32ad8, 0x0eb94cc3, [] { return new CShaderParamLocalLight; }, 1, 1,
         TAG, true},
        {"CShaderParamBiasedProjection", 0x0d973e7e, 0x16175954,
         [] { return new CShaderParamBiasedProjection; }, 1, 1, NONE, true},
        {"CShaderParamIndirectLightXPos", 0x42a95c34, 0x0f0e5d81,
         [] { return new CShaderParamIndirectLightXPos; }, 1, 1, TAG, true},
        {"CShaderParamIndirectLightXNeg", 0x53b97491, 0x670b6705,
         [] { return new CShaderParamIndirectLightXNeg; }, 1, 1, TAG, true},
        {"CShaderParamIndirectLightYPos", 0x23714f21, 0x4f9c4478,
         [] { return new CShaderParamIndirectLightYPos; }, 1, 1, TAG, true},
        {"CShaderParamIndirectLightYNeg", 0x23976e1b, 0x34c76d8a,
         [] { return new CShaderParamIndirectLightYNeg; }, 1, 1, TAG, true},
        {"CShaderParamIndirectLightZPos", 0x12a21de9, 0x10633434,
         [] { return new CShaderParamIndirectLightZPos; }, 1, 1, TAG, true},
        {"CShaderParamIndirectLightZNeg", 0x07d604ef, 0x14ab5392,
         [] { return new CShaderParamIndirectLightZNeg; }, 1, 1, TAG, true},
        {"CShaderParamIndirectLightFactor", 0x15bb0f50, 0x45b80ab6,
         [] { return new CShaderParamIndirectLightFactor; }, 1, 1, TAG, true},
    };
}

class ShaderParams : public ::testing::Test
{
protected:
    // Runs once before the first test of the fixture. Creating an object by its class name needs
    // the registry filled, which is why the class id test below can do with a plain TEST.
    static void SetUpTestSuite() { registerClasses(); }
};
} // namespace

TEST(ShaderClassIdTest, OrderedBySecondWordThenFirst)
{
    // The first words alone would order these two the other way round, so the check fails if the
    // first word is compared first.
    EXPECT_TRUE(CShaderClassId(7, 1) < CShaderClassId(1, 2)) << "second word first";
    EXPECT_TRUE(CShaderClassId(1, 5) < CShaderClassId(2, 5));
    // As signed numbers 0x80000000 would be negative and come before 1, which would turn the
    // result round.
    EXPECT_TRUE(CShaderClassId(0xffffffffu, 1) < CShaderClassId(0, 0x80000000u)) << "unsigned";
    // The order is strict: an id is not less than itself, as a key of a sorted container requires.
    EXPECT_FALSE(CShaderClassId(1, 2) < CShaderClassId(1, 2));
    EXPECT_EQ(CShaderClassId(1, 2), CShaderClassId(1, 2));
    EXPECT_NE(CShaderClassId(1, 2), CShaderClassId(2, 1));
}

// Takes every row of the table through the same steps: compare the fixed properties, make the
// class by name, then write it and read it back.
TEST_F(ShaderParams, EveryClassHasItsIdentityShapeAndSerialForm)
{
    CContextWithBones ctx;
    for (const CParamCase& c : paramCases())
    {
        SCOPED_TRACE(c.name);
        Util::CSmartPtr<CShaderParam> param(c.make());
        EXPECT_EQ(c.name, param->getClassName());
        EXPECT_EQ(CShaderClassId(c.first, c.second), param->getClassId());
        EXPECT_EQ(c.rows, param->getNumRows());
        EXPECT_EQ(c.maxSize, param->getMaxArraySize());
        // The limit of 40 serves to pick out the bone array, the one row with that value; the
        // other classes have a single element whatever the context holds.
        EXPECT_EQ(c.maxSize == 40 ? 3 : 1, param->getArraySize(ctx)) << "three bones in the context";
        EXPECT_EQ(c.serial, SLTest::serialBytes(*param));
        CVertexStreamSetup stream;
        stream.enabled = 1;
        stream.lightPosSet = 2;
        // Only the light position and the attenuation can be taken from vertex data. For the other
        // classes the query must be false and the expression empty, even with the stream enabled.
        const bool streamed = param->getClassId() == CShaderParamLightPos::CLASS_ID ||
                              param->getClassId() == CShaderParamLightAtten::CLASS_ID;
        EXPECT_EQ(streamed, param->isVertexStreamValue(stream));
        EXPECT_EQ(streamed, !param->getVertexStreamExpression(stream, 1).empty());

        // Made by name, as streams make it.
        std::unique_ptr<Util::IStreamable> made(Util::createClassInstance(c.name));
        CShaderParam* byName = dynamic_cast<CShaderParam*>(made.get());
        ASSERT_NE(nullptr, byName);
        EXPECT_EQ(param->getClassId(), byName->getClassId());
        // A new object starts with no references, and here the unique_ptr alone owns it. The first
        // smart pointer given such an object brings the count to one.
        EXPECT_EQ(0, byName->getRefCount());

        // Read back: equal when the stored form keeps every field, else equal
        // to what the registry makes (the multiply only to itself).
        Util::CSmartPtr<CShaderParam> copy = SLTest::streamedCopy(param.get());
        ASSERT_TRUE(copy);
        EXPECT_NE(param.get(), copy.get());
        EXPECT_EQ(param->getClassId(), copy->getClassId());
        EXPECT_EQ(c.readsBackEqual, copy->isEqual(*param));
        // The multiply is left out because its read-back copy has no operands, and two multiplies
        // without operands are not equal. The other classes that lose their fields must come back
        // with the defaults.
        if (!c.readsBackEqual && param->getClassId() != CShaderParamMultiply::CLASS_ID)
        {
            EXPECT_TRUE(copy->isEqual(*byName));
        }
        // Holds for the multiply too, so identity has to count as equality even when there are no
        // operands to compare.
        EXPECT_TRUE(copy->isEqual(*copy));
    }
}

TEST_F(ShaderParams, EqualWithinAClassNeverAcross)
{
    const std::vector<CParamCase> cases = paramCases();
    // Runs over both orders of each pair, so isEqual must give the same answer from either side.
    // On the diagonal the two objects come from separate factory calls, which makes equality a
    // matter of fields and not of addresses.
    for (size_t i = 0; i < cases.size(); ++i)
        for (size_t j = 0; j < cases.size(); ++j)
        {
            Util::CSmartPtr<CShaderParam> a(cases[i].make()), b(cases[j].make());
            EXPECT_EQ(i == j, a->isEqual(*b)) << cases[i].name << " vs " << cases[j].name;
        }

    // Fields that differ make two of one class different.
    struct
    {
        // Plain pointers without an owner; the loop below takes each pair into smart pointers,
        // which release them at the end of its pass.
        CShaderParam *a, *b;
    } const differing[] = {
        {new CShaderParamConstant(Util::CVector4(1, 2, 3, 4)),
         new CShaderParamConstant(Util::CVector4(1, 2, 3, 5))},
        {new CShaderParamNormalModelRow(0), new CShaderParamNormalModelRow(1)},
        {new CShaderParamNormalModelViewRow(0), new CShaderParamNormalModelViewRow(1)},
        {new CShaderParamMVPRow(3), new CShaderParamMVPRow(2)},
        {new CShaderParamLightAtten(1, 0), new CShaderParamLightAtten(1, 0.25f)},
        {new CShaderParamColorBlender(1, 2, {}, {}, 0, 0, 0),
         new CShaderParamColorBlender(1, 3, {}, {}, 0, 0, 0)},
        {new CShaderParamColorBlender(1, 2, {}, {}, 0, 0, 0),
         new CShaderParamColorBlender(1, 2, {}, {}, 0, 0, 1)},
        {new CShadowMapOffset(1, 2), new CShadowMapOffset(2, 1)},
    };
    // Each pair differs in one respect, such as the last component of the constant or the final
    // flag of the blender. The shadow-map offsets hold the same two numbers swapped, so their
    // order counts.
    for (const auto& d : differing)
    {
        Util::CSmartPtr<CShaderParam> a(d.a), b(d.b);
        EXPECT_FALSE(a->isEqual(*b)) << a->getClassName();
    }
}

TEST_F(ShaderParams, ClonesCopyTheirFieldsExceptTheAttenuation)
{
    for (const CParamCase& c : paramCases())
    {
        SCOPED_TRACE(c.name);
        Util::CSmartPtr<CShaderParam> param(c.make());
        Util::CSmartPtr<CShaderParam> copy(param->clone());
        EXPECT_NE(param.get(), copy.get());
        EXPECT_EQ(1, copy->getRefCount()) << "new, held only here";
        EXPECT_EQ(c.name, copy->getClassName());
        // The table's attenuation has scale 1 and bias 0, while its clone comes out with 0.5 and
        // 0.5, so this is the one class whose clone must compare unequal.
        EXPECT_EQ(param->getClassId() != CShaderParamLightAtten::CLASS_ID, copy->isEqual(*param));
    }

    // Lives on the stack, so it must never be put in a smart pointer; only its clone is
    // reference-counted.
    CShaderParamLightAtten atten(1.f, 0.f);
    Util::CSmartPtr<CShaderParam> attenCopy(atten.clone());
    const auto* copied = dynamic_cast<CShaderParamLightAtten*>(attenCopy.get());
    ASSERT_NE(nullptr, copied);
    EXPECT_EQ(0.5f, copied->scale);
    EXPECT_EQ(0.5f, copied->bias);

    // A multiply's clone shares its operands.
    Util::CSmartPtr<CShaderParam> a(new CShaderParamLocalViewer), b(new CShaderParamLightPos);
    Util::CSmartPtr<CShaderParamMultiply> product(new CShaderParamMultiply(a, b));
    Util::CSmartPtr<CShaderParam> productCopy(product->clone());
    const auto* multiplied = dynamic_cast<CShaderParamMultiply*>(productCopy.get());
    ASSERT_NE(nullptr, multiplied);
    EXPECT_EQ(a.get(), multiplied->a.get());
    EXPECT_EQ(b.get(), multiplied->b.get());
    // The three holders are the local pointer a, the product and the product's clone. A clone that
    // copied its operands would leave the count at two.
    EXPECT_EQ(3, a->getRefCount());
}

TEST_F(ShaderParams, CloneParamListReplacesEveryEntry)
{
    // The empty entry in the middle has to survive as an empty entry, at the same index, without
    // being cloned.
    TParamList source = {new CShaderParamMVPRow(1), nullptr,
                         new CShaderParamConstant(Util::CVector4(1, 2, 3, 4))};
    Util::CSmartPtr<CShaderParam> previous(new CShaderParamLocalViewer);
    // Longer than the source on purpose: the list must shrink from five entries to three. The five
    // copies raise the count of previous to six, and it must fall back to one.
    TParamList destination = {previous, previous, previous, previous, previous};
    cloneParamList(source, destination);
    ASSERT_EQ(3u, destination.size());
    EXPECT_EQ(1, previous->getRefCount()) << "every earlier reference released";
    // The entries are new objects with equal fields, so a later change to one list's parameters
    // does not reach the other's.
    EXPECT_NE(source[0].get(), destination[0].get());
    EXPECT_TRUE(destination[0]->isEqual(*source[0]));
    EXPECT_EQ(nullptr, destination[1].get());
    EXPECT_TRUE(destination[2]->isEqual(*source[2]));
}

// Multiply: the operands' equality in either order.
TEST_F(ShaderParams, MultiplyEqualityIgnoresOperandOrder)
{
    // aAgain equals a but is another object, so the comparison below passes only if operands are
    // compared by their fields and not by their pointers.
    Util::CSmartPtr<CShaderParam> a(new CShaderParamMVPRow(0)), b(new CShaderParamMVPRow(1)),
        c(new CShaderParamMVPRow(2)), aAgain(new CShaderParamMVPRow(0));
    Util::CSmartPtr<CShaderParam> ab(new CShaderParamMultiply(a, b)), ba(new CShaderParamMultiply(b, aAgain)),
        ac(new CShaderParamMultiply(a, c));
    EXPECT_TRUE(ab->isEqual(*ba));
    EXPECT_TRUE(ba->isEqual(*ab));
    // One shared operand is not enough: ab and ac both hold a, but rows 1 and 2 differ.
    EXPECT_FALSE(ab->isEqual(*ac));

    CShadingContext ctx;
    ctx.mvpRows[0] = Util::CVector4(1, 2, 3, 4);
    ctx.mvpRows[1] = Util::CVector4(2, 0.5f, -1, 0);
    Util::CVector4 value;
    // The product is taken component by component: 1 x 2 = 2, 2 x 0.5 = 1, 3 x -1 = -3 and 4 x 0 =
    // 0.
    ab->getValue(ctx, &value);
    expectVectorNear(Util::CVector4(2, 1, -3, 0), value, EPS);
}

// Read back from a stream, a multiply has no operands: it gives zero and
// equals nothing but itself.
TEST_F(ShaderParams, MultiplyWithoutOperandsIsZeroAndUnique)
{
    // The operands are valid here, but the multiply's stored form is empty, so both copies read
    // from it come back without them.
    Util::CSmartPtr<CShaderParam> product(
        new CShaderParamMultiply(new CShaderParamMVPRow(0), new CShaderParamMVPRow(1)));
    Util::CSmartPtr<CShaderParam> first = SLTest::streamedCopy(product.get());
    Util::CSmartPtr<CShaderParam> second = SLTest::streamedCopy(product.get());
    ASSERT_TRUE(first && second);
    CShadingContext ctx;
    // With both rows at one, operands that had survived would give one in every component and not
    // the expected zero.
    ctx.mvpRows[0] = ctx.mvpRows[1] = Util::CVector4(1, 1, 1, 1);
    // Starts at nine so that the zeros must have been written; a getValue that returned early
    // would leave the nines in place.
    Util::CVector4 value(9, 9, 9, 9);
    first->getValue(ctx, &value);
    EXPECT_EQ(Util::CVector4(0, 0, 0, 0), value);
    EXPECT_TRUE(first->isEqual(*first));
    EXPECT_FALSE(first->isEqual(*second));
    EXPECT_FALSE(first->isEqual(*product));
    EXPECT_FALSE(product->isEqual(*first));
    // Cloning must cope with missing operands as well, and the clone keeps giving zero.
    Util::CSmartPtr<CShaderParam> copy(first->clone());
    copy->getValue(ctx, &value);
    EXPECT_EQ(Util::CVector4(0, 0, 0, 0), value);
}

TEST_F(ShaderParams, ColorBlenderOverTime)
{
    // The two colours differ in all four components, so a wrong weight shows in each of them.
    const Util::CVector4 A(1, 0, 0, 1), B(0, 1, 0.5f, 0);
    struct
    {
        // With both flags set the weight rises and falls over a period of 2, so time 1.5 gives
        // 0.5. With repeat alone it is the fraction above the next lower whole number: 1.25 gives
        // 0.25 and -0.25 gives 0.75. The rows without repeat expect 1 at times 1, 3 and 7.
        uint8_t pingPong, repeat;
        double time;
        float d; // weight of B
    } const cases[] = {
        {1, 1, 0.0, 0.f},   {1, 1, 1.0, 1.f},    {1, 1, 2.0, 0.f},     {1, 1, 0.25, 0.25f}, {1, 1, 1.5, 0.5f},
        {1, 1, -0.5, 0.5f}, {1, 0, 0.5, 0.5f},   {1, 0, 1.0, 1.f},     {1, 0, 3.0, 1.f},    {0, 0, 7.0, 1.f},
        {0, 1, 0.0, 0.f},   {0, 1, 1.25, 0.25f}, {0, 1, -0.25, 0.75f}, {0, 1, -1.0, 0.f},
    };
    for (const auto& c : cases)
    {
        // The speed is 1 and the second argument 0, so the time from the table goes into the blend
        // unchanged.
        CShaderParamColorBlender blender(1.f, 0.f, A, B, c.pingPong, c.repeat, 0);
        CShadingContext ctx;
        ctx.time = c.time;
        ctx.localTime = 100.25; // not read without the local-time byte
        Util::CVector4 value;
        blender.getValue(ctx, &value);
        expectVectorNear(Util::lerp(A, B, c.d), value, EPS,
                         "ping-pong " + std::to_string(c.pingPong) + " repeat " + std::to_string(c.repeat) +
                             " t " + std::to_string(c.time));
    }

    // The local time, scaled by the speed.
    CShaderParamColorBlender local(0.5f, 0.f, A, B, 0, 1, 1);
    CShadingContext ctx;
    // Zero here would give a weight of 0, so a blender that read the wrong clock would return
    // plain A and not the mix at 0.75.
    ctx.time = 0.0;
    ctx.localTime = 1.5; // 0.75 after the speed
    Util::CVector4 value;
    local.getValue(ctx, &value);
    expectVectorNear(Util::lerp(A, B, 0.75f), value, EPS, "local time");
}

TEST_F(ShaderParams, ShadowMapOffsetInTexels)
{
    CShadingContext ctx;
    Util::CVector4 value(9, 9, 9, 9);
    CShadowMapOffset offset(1, 2);
    offset.getValue(ctx, &value);
    // Without a map there is no size to divide by, so the result is defined as zero and must
    // overwrite the nines.
    EXPECT_EQ(Util::CVector4(0, 0, 0, 0), value) << "no shadow map";

    Util::CSmartPtr<Driver3D::CTexture> map(new Driver3DTest::CFakeRenderTarget2D(1, 512, 256, "shadow"));
    ctx.shadowMap = map.get();
    offset.getValue(ctx, &value);
    // Each offset is divided by the map's size along its own axis; the unequal sides of 512 and
    // 256 would reveal a swap.
    expectVectorNear(Util::CVector4(1.f / 512, 2.f / 256, 0, 0), value, EPS);

    // The local pointer was the map's only owner. The context's pointer is not reset by hand: it
    // must neither keep the texture alive nor go on pointing at it, so the offset falls back to
    // zero.
    map = nullptr; // destroyed
    offset.getValue(ctx, &value);
    EXPECT_EQ(Util::CVector4(0, 0, 0, 0), value);
}

// A model matrix (scale 2, then a turn of 90 degrees about z, then a move) and
// a spot matrix; both shadow-map rows against products worked out by hand.
TEST_F(ShaderParams, SpotAndShadowMapRows)
{
    CShadingContext ctx;
    // The three vectors are the columns of the matrix: the x axis goes to (0, 2, 0), which makes
    // the first row (0, -2, 0).
    ctx.modelMatrix = Util::CMatrix34(Util::CMatrix3({0, 2, 0}, {-2, 0, 0}, {0, 0, 2}), {1, 2, 3});
    // The spot matrix only moves by -4 along z, so the product keeps the model's rotation and its
    // translation becomes (1, 2, 3 - 4) = (1, 2, -1).
    ctx.spotMatrix = Util::CMatrix34(Util::CMatrix3({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), {0, 0, -4});
    // spot x model: rows (0 -2 0 | 1), (2 0 0 | 2), (0 0 2 | -1).
    Util::CVector4 rows[4];
    CShaderParamLocalToSpotCubeMap cube;
    cube.getValue(ctx, rows);
    expectVectorNear({0, -2, 0, 1}, rows[0], EPS, "cube row 0");
    expectVectorNear({2, 0, 0, 2}, rows[1], EPS, "cube row 1");
    expectVectorNear({0, 0, 2, -1}, rows[2], EPS, "cube row 2");

    // Colour shadow map of 4 x 2 texels: dx = 0.9 / 4 + 1 = 1.225, dy = 0.9 / 2 + 1 = 1.45.
    Util::CSmartPtr<Driver3D::CTexture> map(new Driver3DTest::CFakeRenderTarget2D(1, 4, 2, "shadow"));
    ctx.shadowMap = map.get();
    CShaderParamLocalToSpotShadowMapRGB rgb;
    rgb.getValue(ctx, rows);
    // r0 + dx r2 = (0, -2, 2.45), t.x + t.z = 0; dy r2 - r1 = (-2, 0, 2.9), t.z - t.y = -3;
    // 2 r2 = (0, 0, 4), 2 t.z = -2; the third row again.
    expectVectorNear({0, -2, 2.45f, 0}, rows[0], EPS, "rgb row 0");
    expectVectorNear({-2, 0, 2.9f, -3}, rows[1], EPS, "rgb row 1");
    expectVectorNear({0, 0, 4, -2}, rows[2], EPS, "rgb row 2");
    expectVectorNear({0, 0, 4, -2}, rows[3], EPS, "rgb row 3");

    // Without a map the size counts as 1 x 1: dx = dy = 1.9.
    ctx.shadowMap = nullptr;
    rgb.getValue(ctx, rows);
    // The third row's 2 times 1.9 gives 3.8 in both rows. The last components stay at 0 and -3,
    // since the map's size does not enter them.
    expectVectorNear({0, -2, 3.8f, 0}, rows[0], EPS, "rgb row 0 without a map");
    expectVectorNear({-2, 0, 3.8f, -3}, rows[1], EPS, "rgb row 1 without a map");

    // Hardware shadow map: H x model in column-vector form, H on the left.
    Util::CMatrix4 h;
    // Four rows of four, with the last one (0 0 2 1), so the result's fourth row is twice the
    // model's third plus its fourth: (0 0 4 6) + (0 0 0 1) = (0 0 4 7).
    const float hv[16] = {1, 0, 0, 0.5f, 0, -1, 0, 0.5f, 0, 0, 1, 0, 0, 0, 2, 1};
    std::copy(hv, hv + 16, h.m);
    ctx.shadowMapMatrixHW = h;
    // model (column form): rows (0 -2 0 1), (2 0 0 2), (0 0 2 3), (0 0 0 1).
    CShaderParamLocalToSpotShadowMapHW hw;
    // The context still has no shadow map, and these rows do not need one. Nor does the spot
    // matrix take part: row 2 ends in the model's own 3, not in the -1 of the product above.
    hw.getValue(ctx, rows);
    expectVectorNear({0, -2, 0, 1.5f}, rows[0], EPS, "hw row 0");
    expectVectorNear({-2, 0, 0, -1.5f}, rows[1], EPS, "hw row 1");
    expectVectorNear({0, 0, 2, 3}, rows[2], EPS, "hw row 2");
    expectVectorNear({0, 0, 4, 7}, rows[3], EPS, "hw row 3");
}

TEST_F(ShaderParams, BoneArrayWritesThreeRowsPerBone)
{
    CShadingContext ctx;
    CShaderParamBoneArray bones;
    // An empty bone list gives a size of zero, not one, so a caller must be ready to upload
    // nothing.
    EXPECT_EQ(0, bones.getArraySize(ctx)) << "no bones";
    for (int i = 0; i < 3; ++i)
        ctx.boneMatrices.push_back(
            Util::CMatrix34(Util::CMatrix3({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), {float(i), 10.f + i, 20.f + i}));
    EXPECT_EQ(3, bones.getArraySize(ctx));
    // getValue is given no length, so the buffer must hold three vectors for each bone in the
    // context. Three bones fill rows 0 to 8, and the tenth stands guard against writing too far.
    Util::CVector4 rows[10];
    rows[9] = Util::CVector4(-7, -7, -7, -7);
    bones.getValue(ctx, rows);
    // Bone i starts at row 3 * i, with its translation in the last components. These differ for
    // every bone and row: bone 2 has 2, 12 and 22 in rows 6 to 8.
    for (int i = 0; i < 3; ++i)
    {
        expectVectorNear({1, 0, 0, float(i)}, rows[3 * i], EPS, "bone " + std::to_string(i) + " row 0");
        expectVectorNear({0, 1, 0, 10.f + i}, rows[3 * i + 1], EPS, "bone " + std::to_string(i) + " row 1");
        expectVectorNear({0, 0, 1, 20.f + i}, rows[3 * i + 2], EPS, "bone " + std::to_string(i) + " row 2");
    }
    EXPECT_EQ(Util::CVector4(-7, -7, -7, -7), rows[9]) << "nine rows only";
}

TEST_F(ShaderParams, VertexStreamForms)
{
    CVertexStreamSetup setup;
    setup.enabled = 1;
    // The coordinate set in the text is this number less the second argument: 5 - 1 = 4 below, and
    // 5 - 3 = 2 for the last expression.
    setup.lightPosSet = 5;
    CShaderParamLightPos position;
    CShaderParamLightAtten atten(0.5f, 0.5f);
    EXPECT_TRUE(position.isVertexStreamValue(setup));
    EXPECT_TRUE(atten.isVertexStreamValue(setup));
    EXPECT_EQ("float4(vertex.TexCoord4.x, vertex.TexCoord4.y, vertex.TexCoord4.z, 1.f)",
              position.getVertexStreamExpression(setup, 1));
    // The text is compared exactly, so scale and bias must be printed with six decimals. The
    // attenuation reads the w component of the same coordinate set whose x, y and z hold the light
    // position.
    EXPECT_EQ("float4(0.500000 * vertex.TexCoord4.w, 0.500000, 1.0, 0.0)",
              atten.getVertexStreamExpression(setup, 1));
    CShaderParamLightAtten other(2.25f, -0.125f);
    EXPECT_EQ("float4(2.250000 * vertex.TexCoord2.w, -0.125000, 1.0, 0.0)",
              other.getVertexStreamExpression(setup, 3));

    // The set number stays at 5, so the enabled flag alone must turn the stream form off.
    setup.enabled = 0;
    EXPECT_FALSE(position.isVertexStreamValue(setup));
    EXPECT_FALSE(atten.isVertexStreamValue(setup));
}

TEST_F(ShaderParams, ContextValues)
{
    CShadingContext ctx;
    ctx.localViewer = Util::CVector(1, 2, 3);
    ctx.localLight = Util::CVector(4, 5, 6);
    // For a scale of 2 the attenuation below expects 2 / 4 = 0.5 in x, with the bias passed
    // through to y.
    ctx.lightRadius = 4.f;
    // The two sizes show in the biased projection's last components: 0.9 / 800 + 1 = 1.001125 and
    // 0.9 / 600 + 1 = 1.0015.
    ctx.backBufferWidth = 800;
    ctx.backBufferHeight = 600;
    // The first component holds the row's own number, so a parameter that picked the wrong row
    // would show which one it took.
    for (int i = 0; i < 4; ++i)
        ctx.mvpRows[i] = Util::CVector4(float(i), 1, 2, 3);
    // Each axis gets its own tenth in x, so the table below also fixes the order of the slots:
    // positive before negative, and x before y before z.
    for (int i = 0; i < INDIRECT_AXIS_COUNT; ++i)
        ctx.indirectLight[i] = Util::CVector4(0.1f * float(i + 1), 0.f, 0.f, 1.f);
    ctx.indirectLightFactor = Util::CVector4(0.f, 0.f, 0.7f, 1.f);

    struct
    {
        // Without an owner until the loop wraps it in a smart pointer, which frees it after its
        // check.
        CShaderParam* param;
        Util::CVector4 expected;
    } const cases[] = {
        {new CShaderParamLocalViewer, {1, 2, 3, 1}},
        {new CShaderParamLightPos, {4, 5, 6, 1}},
        {new CShaderParamLocalLight, {4, 5, 6, 1}},
        {new CShaderParamLightAtten(2.f, 0.25f), {0.5f, 0.25f, 1, 0}},
        {new CShaderParamMVPRow(2), {2, 1, 2, 3}},
        {new CShaderParamMVPRow(4), {0, 0, 0, 0}}, // rows read from files may be anything
        {new CShaderParamMVPRow(-1), {0, 0, 0, 0}},
        {new CShaderParamBiasedProjection, {2, 1, 1.001125f, 1.0015f}},
        {new CShaderParamConstant({1, -2, 3, -4}), {1, -2, 3, -4}},
        {new CShaderParamIndirectLightXPos, {0.1f, 0, 0, 1}},
        {new CShaderParamIndirectLightXNeg, {0.2f, 0, 0, 1}},
        {new CShaderParamIndirectLightYPos, {0.3f, 0, 0, 1}},
        {new CShaderParamIndirectLightYNeg, {0.4f, 0, 0, 1}},
        {new CShaderParamIndirectLightZPos, {0.5f, 0, 0, 1}},
        {new CShaderParamIndirectLightZNeg, {0.6f, 0, 0, 1}},
        {new CShaderParamIndirectLightFactor, {0, 0, 0.7f, 1}},
    };
    for (const auto& c : cases)
    {
        Util::CSmartPtr<CShaderParam> param(c.param);
        // The nines make sure that all four components are written, also for the rows out of
        // range, which must give zero and not leave the buffer alone.
        Util::CVector4 value(9, 9, 9, 9);
        param->getValue(ctx, &value);
        expectVectorNear(c.expected, value, EPS, param->getClassName());
    }
}
