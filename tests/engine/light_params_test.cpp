// The lights' shader parameters and the shadow-buffer shader texture:
// identity, stored forms, equality, clones, creation by name and values.
#include "driver3d/texture_2d_proc.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "sl/light_params.h"
#include "sl/shader_textures.h"
#include "sl/shading_context.h"
#include "util/class_registry.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace SL;
using Util::CVector4;

namespace
{
// Returns what serial writes into a fresh stream, so a test can compare a stored form byte for
// byte. The stream is built with true for writing; the reading tests build theirs with false and
// hand it a buffer.
std::vector<uint8_t> serialBytes(Util::IStreamable& object)
{
    Util::CMemoryStream out(true);
    object.serial(out);
    return out.getBuffer();
}

struct ParamRow
{
    // Serves as the expected class name, the key for creation by name and the mark that tells rows
    // apart in the equality loop, so two rows must not share a name.
    const char* name;
    CShaderClassId id;
    // Makes a new object on each call and hands over a raw pointer, so every caller puts it into a
    // smart pointer at once.
    std::function<CShaderParam*()> make;
    CVector4 expected; // with the context filled by fillContext
};

// Gives each source its own numbers, so a parameter that reads the wrong field or row shows other
// values. The fourth matrix row, 13 to 16, belongs to no parameter in the table and would expose a
// row index that is one too high.
void fillContext(CShadingContext& ctx)
{
    ctx.lightColor = CVector4(0.25f, 0.5f, 0.75f, 1.f);
    ctx.worldViewRows[0] = CVector4(1, 2, 3, 4);
    ctx.worldViewRows[1] = CVector4(5, 6, 7, 8);
    ctx.worldViewRows[2] = CVector4(9, 10, 11, 12);
    ctx.worldViewRows[3] = CVector4(13, 14, 15, 16);
    ctx.shadowDepthPlane = CVector4(0.f, 0.f, -0.01f, 1.5f);
    ctx.specularity = 0.625f;
}

// Uses EXPECT for each component, so one failure still reports the other three.
void expectEqual(const CVector4& a, const CVector4& b, const std::string& what)
{
    // Copies of stored floats: exact.
    EXPECT_EQ(a.x, b.x) << what;
    EXPECT_EQ(a.y, b.y) << what;
    EXPECT_EQ(a.z, b.z) << what;
    EXPECT_EQ(a.w, b.w) << what;
}
} // namespace

TEST(LightShaderParams, IdentitySerialEqualityClonesAndValues)
{
    Engine::registerClasses();
    const ParamRow table[] = {
        {"CShaderParamLightColor",
         {0x04d06ca8, 0x4a065468},
         [] { return new CShaderParamLightColor; },
         CVector4(0.25f, 0.5f, 0.75f, 1.f)},
        {"CShaderParamModelViewRow0",
         {0x17661bf8, 0x6b937340},
         [] { return new CShaderParamModelViewRow0; },
         CVector4(1, 2, 3, 4)},
        {"CShaderParamModelViewRow1",
         {0x265a6b39, 0x0e76499c},
         [] { return new CShaderParamModelViewRow1; },
         CVector4(5, 6, 7, 8)},
        {"CShaderParamModelViewRow2",
         {0x34277f77, 0x23a13403},
         [] { return new CShaderParamModelViewRow2; },
         CVector4(9, 10, 11, 12)},
        {"CShadowMapViewSpaceGradient",
         {0x02ab6615, 0x1c085dc7},
         [] { return new CShadowMapViewSpaceGradient; },
         CVector4(0.f, 0.f, -0.01f, 1.5f)},
        {"CShaderParamSpecularity",
         {0x10227797, 0x7bbd7c2d},
         [] { return new CShaderParamSpecularity; },
         CVector4(0.625f, 0.625f, 0.625f, 0.625f)},
    };
    CShadingContext ctx;
    fillContext(ctx);
    for (const ParamRow& row : table)
    {
        SCOPED_TRACE(row.name);
        // Holds a reference for the whole row, which keeps param alive while it is cloned and
        // compared.
        Util::CSmartPtr<CShaderParam> param(row.make());
        EXPECT_EQ(param->getClassName(), row.name);
        EXPECT_EQ(param->getClassId(), row.id);
        EXPECT_EQ(param->getNumRows(), 1);
        EXPECT_EQ(param->getMaxArraySize(), 1);
        EXPECT_EQ(param->getArraySize(ctx), 1);
        EXPECT_FALSE(param->isVertexStreamValue(CVertexStreamSetup()));
        EXPECT_EQ(param->getVertexStreamExpression(CVertexStreamSetup(), 0), "");
        // All six classes must write these same four bytes, so the value taken from the context is
        // not stored and the bytes do not tell the classes apart.
        EXPECT_EQ(serialBytes(*param), (std::vector<uint8_t>{0x6D, 0x70, 0x68, 0x73}));

        // The buffer has room for the largest parameter, but only the first entry is checked,
        // because getNumRows is 1 for these classes.
        CVector4 value[CShaderParam::MAX_VALUE_ROWS];
        param->getValue(ctx, value);
        expectEqual(value[0], row.expected, row.name);

        // A clone starts with a reference count of zero and belongs to nobody until held takes it.
        // Only EXPECT checks stand in between: a failing ASSERT would leave the test early and
        // leak the copy.
        CShaderParam* copy = param->clone();
        EXPECT_EQ(copy->getRefCount(), 0);
        EXPECT_EQ(copy->getClassName(), row.name);
        Util::CSmartPtr<CShaderParam> held(copy);
        EXPECT_TRUE(param->isEqual(*copy));
        // Compares with a fresh object of every row, its own included. Over six rows that makes 36
        // comparisons, of which 6 must be equal and 30 must not.
        for (const ParamRow& other : table)
        {
            Util::CSmartPtr<CShaderParam> second(other.make());
            EXPECT_EQ(param->isEqual(*second), std::string(other.name) == row.name) << other.name;
        }

        // The unique_ptr is the only owner here and deletes the object itself. byName merely
        // borrows it and must not go into a CSmartPtr, which would be a second owner.
        std::unique_ptr<Util::IStreamable> created(Util::createClassInstance(row.name));
        ASSERT_TRUE(created);
        auto* byName = dynamic_cast<CShaderParam*>(created.get());
        ASSERT_NE(byName, nullptr);
        EXPECT_EQ(byName->getClassId(), row.id);
    }
}

TEST(LightShaderParams, ShadowBufferShaderTexture)
{
    using Texture = Engine::COmniLight::CVBufferShaderTexture;
    Util::CSmartPtr<CShaderTexture> texture(new Texture);
    EXPECT_EQ(texture->getClassName(), "");
    EXPECT_EQ(texture->getClassId(), CShaderClassId(0x6e17532e, 0x2ef51d6c));
    EXPECT_EQ(texture->getTextureType(), 0);
    EXPECT_TRUE(serialBytes(*texture).empty());
    Util::CSmartPtr<CShaderTexture> same(new Texture);
    Util::CSmartPtr<CShaderTexture> spot(new CShaderTextureSpot);
    EXPECT_TRUE(texture->isEqual(*same));
    // Inequality is asked from both sides, since each class brings its own side of the comparison
    // and one could accept what the other refuses.
    EXPECT_FALSE(texture->isEqual(*spot));
    EXPECT_FALSE(spot->isEqual(*texture));

    CShadingContext ctx;
    EXPECT_EQ(texture->getTexture(ctx), nullptr);
    {
        // target is the only owner of the texture, so the texture dies at the closing brace. The
        // context is given a plain pointer and does not keep it alive.
        Util::CSmartPtr<Driver3D::CTexture> target(new Driver3D::CTexture2DProc(nullptr, 4, 4, "vbuffer"));
        ctx.vBufferTarget = target.get();
        EXPECT_EQ(texture->getTexture(ctx), target.get());
    }
    // The context observes the target: gone, it reads null.
    EXPECT_EQ(texture->getTexture(ctx), nullptr);
}
