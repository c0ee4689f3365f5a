// The shader-texture classes: identities, types, equality, read-back, what
// each binds per draw, and the specular cube maps.
#include "sl/register_classes.h"
#include "sl/shader_textures.h"
#include "sl/shading_context.h"
#include "sl/sl_util.h"
#include "driver3d/texture_2d_file.h"
#include "util/bitmap.h"
#include "util/class_registry.h"
#include "util/rgba.h"

#include "recording_driver.h"
#include "sl_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace SL;

namespace
{
// A table with one entry per shader-texture class drives the identity, stream and equality checks,
// and separate tests then cover where a texture comes from. CShaderTextureFromPtr holds its
// texture itself. The reflect, refract, spot and shadow-map classes look theirs up in the shading
// context at each getTexture, and the specular class fills a cache of cube maps kept in that
// context. Since the context is passed in, a test can change it between two calls on the same
// object and watch the result follow.
struct CTextureCase
{
    const char* name;
    uint32_t first, second;
    // A factory, not an object, so that the comparisons run between separate instances and cannot
    // succeed by identity of the pointer.
    std::function<CShaderTexture*()> make;
    int type;
};

// Returns a bare new object that the first smart pointer takes over. Two calls with one file name
// give two objects with the same share name.
Driver3D::CTexture* fileTexture(const char* file = "stone.tga")
{
    return new Driver3D::CTexture2DFile(file, Driver3D::CTexture2DFile::RGBA);
}

std::vector<CTextureCase> textureCases()
{
    // The ids are written out as literals, so a change to a class's id fails here. For reflect and
    // refract the constructor argument is also the type they must report: 2 in, 2 out.
    return {
        {"CShaderTextureFromPtr", 0x26ed2e8f, 0x66d744a2,
         [] { return new CShaderTextureFromPtr(fileTexture()); }, Driver3D::TEXTURE_2D},
        {"CShaderTextureReflect", 0x763c72ad, 0x564a0d14, [] { return new CShaderTextureReflect(2); }, 2},
        {"CShaderTextureRefract", 0x750f0e30, 0x7cce6b65, [] { return new CShaderTextureRefract(0); }, 0},
        {"CShaderTextureSpot", 0x2fb53dd8, 0x50fe7f8b, [] { return new CShaderTextureSpot; }, 2},
        {"CShaderTextureShadowMap", 0x0e371d76, 0x412440c9, [] { return new CShaderTextureShadowMap; }, 0},
        {"CShaderTextureSpecularCubeMap", 0x6858056b, 0x329d4b32,
         [] { return new CShaderTextureSpecularCubeMap; }, 2},
    };
}

class ShaderTextures : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerClasses(); }
};

// The share name of what the specular texture binds at `specularity`.
std::string specularShareName(CShadingContext& ctx, float specularity)
{
    // The new specularity stays in the caller's context, and so does a cube map made by the call.
    ctx.specularity = specularity;
    // The shader texture is a temporary, but the pointer it returns stays valid because the
    // context's cache holds the cube map.
    Driver3D::CTexture* texture = CShaderTextureSpecularCubeMap().getTexture(ctx);
    return texture ? texture->getShareName() : std::string("null");
}
} // namespace

TEST_F(ShaderTextures, EveryClassHasItsIdentityTypeAndEquality)
{
    const std::vector<CTextureCase> cases = textureCases();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const CTextureCase& c = cases[i];
        SCOPED_TRACE(c.name);
        Util::CSmartPtr<CShaderTexture> texture(c.make());
        EXPECT_EQ(c.name, texture->getClassName());
        EXPECT_EQ(CShaderClassId(c.first, c.second), texture->getClassId());
        EXPECT_EQ(c.type, texture->getTextureType());
        // None of the classes writes data of its own to a stream, which is why a held texture
        // cannot survive a round trip.
        EXPECT_TRUE(SLTest::serialBytes(*texture).empty());

        // Looks the class up by name in the registry filled by registerClasses, then checks that
        // the result really is a shader texture with the same id.
        std::unique_ptr<Util::IStreamable> made(Util::createClassInstance(c.name));
        CShaderTexture* byName = dynamic_cast<CShaderTexture*>(made.get());
        ASSERT_NE(nullptr, byName);
        EXPECT_EQ(texture->getClassId(), byName->getClassId());

        Util::CSmartPtr<CShaderTexture> copy = SLTest::streamedCopy(texture.get());
        ASSERT_TRUE(copy);
        // Only the id is compared. Full equality would fail for CShaderTextureFromPtr, whose copy
        // has lost its texture.
        EXPECT_EQ(texture->getClassId(), copy->getClassId());

        for (size_t j = 0; j < cases.size(); ++j)
        {
            Util::CSmartPtr<CShaderTexture> other(cases[j].make());
            // All pairs are tried, so equality must hold on the diagonal alone: two instances of
            // one class match, and no two classes do.
            EXPECT_EQ(i == j, texture->isEqual(*other)) << "against " << cases[j].name;
        }
    }

    // Reflection and refraction compare by class alone: a 2-D one equals a cube one.
    EXPECT_TRUE(CShaderTextureReflect(0).isEqual(CShaderTextureReflect(2)));
    EXPECT_TRUE(CShaderTextureRefract(2).isEqual(CShaderTextureRefract(0)));
    EXPECT_FALSE(CShaderTextureReflect(0).isEqual(CShaderTextureRefract(0)));
}

// Two file textures of one file and format share a name: equal until a
// sampler setting differs. The projected flag does not count.
TEST_F(ShaderTextures, FromPtrEqualityFollowsShareNameAndSamplerSettings)
{
    // Different objects for the same file, so equality cannot come from comparing the pointers.
    Util::CSmartPtr<Driver3D::CTexture> first(fileTexture()), second(fileTexture());
    CShaderTextureFromPtr a(first), b(second);
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_TRUE(a.isEqual(a));

    // Each entry alters one setting on a fresh texture, so a result can be blamed on that setting
    // alone. The flags are flipped rather than set, which makes them differ whatever their default
    // is.
    struct
    {
        const char* what;
        std::function<void(Driver3D::CTexture&)> change;
        bool equal;
    } const changes[] = {
        {"address U", [](Driver3D::CTexture& t) { t.addressU = Driver3D::TADDRESS_MIRROR; }, false},
        {"address V", [](Driver3D::CTexture& t) { t.addressV = Driver3D::TADDRESS_MIRROR; }, false},
        {"address W", [](Driver3D::CTexture& t) { t.addressW = Driver3D::TADDRESS_MIRROR; }, false},
        {"min filter", [](Driver3D::CTexture& t) { t.minFilter = Driver3D::TFILTER_POINT; }, false},
        {"mag filter", [](Driver3D::CTexture& t) { t.magFilter = Driver3D::TFILTER_POINT; }, false},
        {"mip filter", [](Driver3D::CTexture& t) { t.mipFilter = Driver3D::TFILTER_NONE; }, false},
        {"mipmaps", [](Driver3D::CTexture& t) { t.mipmaps = !t.mipmaps; }, false},
        {"projected", [](Driver3D::CTexture& t) { t.projected = !t.projected; }, true},
    };
    for (const auto& c : changes)
    {
        Util::CSmartPtr<Driver3D::CTexture> changed(fileTexture());
        c.change(*changed);
        EXPECT_EQ(c.equal, a.isEqual(CShaderTextureFromPtr(changed))) << c.what;
    }

    Util::CSmartPtr<Driver3D::CTexture> otherFile(fileTexture("other.tga"));
    EXPECT_FALSE(a.isEqual(CShaderTextureFromPtr(otherFile)));
    // Same file name as the first texture, but loaded as a normal map, which gives it another
    // share name.
    Util::CSmartPtr<Driver3D::CTexture> normalMap(
        new Driver3D::CTexture2DFile("stone.tga", Driver3D::CTexture2DFile::NormalMap));
    EXPECT_FALSE(a.isEqual(CShaderTextureFromPtr(normalMap))) << "another conversion";
}

TEST_F(ShaderTextures, FromPtrHoldsUploadsAndBindsItsTexture)
{
    Util::CSmartPtr<Driver3D::CTexture> texture(fileTexture());
    {
        // The inner block ends the shader texture's life early, so that the release of its
        // reference can be seen afterwards.
        Util::CSmartPtr<CShaderTextureFromPtr> shaderTexture(new CShaderTextureFromPtr(texture));
        // One reference belongs to the local smart pointer and one to the shader texture.
        EXPECT_EQ(2, texture->getRefCount());
        CShadingContext ctx;
        EXPECT_EQ(texture.get(), shaderTexture->getTexture(ctx));
        EXPECT_EQ(texture.get(), shaderTexture->getHeldTexture());
        Driver3DTest::CRecordingDriver driver;
        shaderTexture->prepare(&driver);
        EXPECT_EQ(std::vector<std::string>{"uploadTexture(p1)"}, driver.calls);
    }
    // Back to the local reference alone: the shader texture gave up its share and left the texture
    // alive.
    EXPECT_EQ(1, texture->getRefCount());
}

// Read back from a stream it holds no texture: nothing to bind or upload.
TEST_F(ShaderTextures, FromPtrReadBackHoldsNoTexture)
{
    Util::CSmartPtr<Driver3D::CTexture> texture(fileTexture());
    CShaderTextureFromPtr original(texture);
    Util::CSmartPtr<CShaderTexture> copy = SLTest::streamedCopy<CShaderTexture>(&original);
    ASSERT_TRUE(copy);
    CShadingContext ctx;
    EXPECT_EQ(nullptr, copy->getTexture(ctx));
    // With no texture to ask, the type falls back to 2-D.
    EXPECT_EQ(Driver3D::TEXTURE_2D, copy->getTextureType());
    Driver3DTest::CRecordingDriver driver;
    copy->prepare(&driver);
    EXPECT_TRUE(driver.calls.empty());
    // Both directions are tried, since the empty side may be either the object or the argument.
    EXPECT_FALSE(copy->isEqual(original));
    EXPECT_FALSE(original.isEqual(*copy));
}

TEST_F(ShaderTextures, ContextTexturesFollowTheirTargets)
{
    CShadingContext ctx;
    CShaderTextureReflect reflect(0);
    CShaderTextureRefract refract(0);
    CShaderTextureSpot spot;
    CShaderTextureShadowMap shadow;
    EXPECT_EQ(nullptr, reflect.getTexture(ctx));
    EXPECT_EQ(nullptr, refract.getTexture(ctx));
    EXPECT_EQ(nullptr, spot.getTexture(ctx));
    EXPECT_EQ(nullptr, shadow.getTexture(ctx)) << "no shadow map rendered yet";

    // These four smart pointers are the sole owners of the targets, which matters for the release
    // further down.
    Util::CSmartPtr<Driver3D::CTexture> r(new Driver3DTest::CFakeRenderTarget2D(1, 8, 8, "reflect")),
        f(new Driver3DTest::CFakeRenderTarget2D(1, 8, 8, "refract")),
        s(new Driver3DTest::CFakeRenderTargetCube(1, 8, "spot")),
        m(new Driver3DTest::CFakeRenderTarget2D(0, 8, 8, "shadow"));
    // The context only refers to the targets. Whoever renders them must keep them alive as long as
    // they are to be bound.
    ctx.reflectionTarget = r.get();
    ctx.refractionTarget = f.get();
    ctx.spotTexture = s.get();
    ctx.shadowMap = m.get();
    EXPECT_EQ(r.get(), reflect.getTexture(ctx));
    EXPECT_EQ(f.get(), refract.getTexture(ctx));
    EXPECT_EQ(s.get(), spot.getTexture(ctx));
    EXPECT_EQ(m.get(), shadow.getTexture(ctx));

    // Assigning null drops the last references. The context must then report null instead of a
    // dangling pointer, and the same shader-texture objects bind nothing.
    r = f = s = m = nullptr; // the targets destroyed
    EXPECT_EQ(nullptr, reflect.getTexture(ctx));
    EXPECT_EQ(nullptr, refract.getTexture(ctx));
    EXPECT_EQ(nullptr, spot.getTexture(ctx));
    EXPECT_EQ(nullptr, shadow.getTexture(ctx));
}

TEST_F(ShaderTextures, SpecularCubeMapsAreCachedBySpecularity)
{
    CShadingContext ctx;
    // Specularity is held to 0..1: 2.5 acts as 1 and -1 as 0. The expected entries fit 15 x
    // specularity cut to an integer, so 0.5 gives 7.5 and entry 7. The powers fit 16 + 240 x
    // specularity, so 0.5 gives 136. The order of the rows matters: 0.52 also lands in entry 7 and
    // would have given 140.8 had it come first.
    struct
    {
        float specularity;
        int entry;
        const char* shareName;
    } const cases[] = {
        {1.0f, 15, "SpecCubeMap128:256.000000"}, {0.5f, 7, "SpecCubeMap128:136.000000"},
        {0.52f, 7, "SpecCubeMap128:136.000000"}, // the entry keeps the power that filled it
        {2.5f, 15, "SpecCubeMap128:256.000000"}, {-1.f, 0, "SpecCubeMap128:16.000000"},
        {0.0f, 0, "SpecCubeMap128:16.000000"},
    };
    // One context runs through all the rows, so entries filled by earlier rows are still there for
    // later ones.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.specularity);
        EXPECT_EQ(c.shareName, specularShareName(ctx, c.specularity));
        ASSERT_TRUE(ctx.specularCubeMaps[c.entry]);
        EXPECT_EQ(c.shareName, ctx.specularCubeMaps[c.entry]->getShareName());
        EXPECT_EQ(128u, ctx.specularCubeMaps[c.entry]->getSize());
    }
    Driver3D::CTexture* kept = ctx.specularCubeMaps[7].get();
    ctx.specularity = 0.5f;
    // The same pointer, not just the same name, proves that the cached map was reused.
    EXPECT_EQ(kept, CShaderTextureSpecularCubeMap().getTexture(ctx)) << "made once";
    int filled = 0;
    for (const auto& map : ctx.specularCubeMaps)
        filled += map ? 1 : 0;
    // Six requests touched only entries 15, 7 and 0; the rest of the cache stays empty until
    // needed.
    EXPECT_EQ(3, filled);
}

TEST(SpecularCubeMapTest, LobeAlongPlusZAndNamesBySizeAndPower)
{
    // The pair a and b differs in nothing, c differs in power and d in size, so each part of the
    // share name is tested by itself.
    Util::CSmartPtr<Driver3D::CCubicTextureProc> a(specularCubeMap(16, 20.f)), b(specularCubeMap(16, 20.f)),
        c(specularCubeMap(16, 30.f)), d(specularCubeMap(32, 20.f));
    EXPECT_EQ("SpecCubeMap16:20.000000", a->getShareName());
    EXPECT_EQ(a->getShareName(), b->getShareName());
    EXPECT_NE(a->getShareName(), c->getShareName());
    EXPECT_NE(a->getShareName(), d->getShareName());
    EXPECT_FALSE(a->compressible);

    auto texel = [](Driver3D::CCubicTextureProc& cube, int face, uint32_t row, uint32_t column)
    {
        Util::CBitmap* bitmap = cube.getFaceBitmap(face);
        Util::CRGBA colour;
        // Pixels are 4 bytes, stored row by row: row 8, column 9 of a 16-wide face starts at byte
        // (8 x 16 + 9) x 4 = 548.
        std::memcpy(&colour, bitmap->getPixels() + (size_t(row) * bitmap->getWidth() + column) * 4, 4);
        return colour;
    };
    // Row 8, column 8 of the +Z face aims straight along +z.
    EXPECT_EQ(Util::CRGBA(255, 255, 255, 255), texel(*a, Driver3D::CUBE_FACE_POSITIVE_Z, 8, 8));
    // The whole -Z face and the far half of the side faces (z < 0) are opaque black.
    EXPECT_EQ(Util::CRGBA(0, 0, 0, 255), texel(*a, Driver3D::CUBE_FACE_NEGATIVE_Z, 8, 8));
    // Column 12 lies at 2 x 12 / 16 - 1 = 0.5 across the face, which on +X means z = -0.5. An even
    // power such as 20 would turn a negative n.z positive again, so black here and on -Z shows
    // that the lobe is cut off behind z = 0.
    EXPECT_EQ(Util::CRGBA(0, 0, 0, 255), texel(*a, Driver3D::CUBE_FACE_POSITIVE_X, 8, 12));
    // Off axis: corner of +Z at (-1, 1, 1): n.z = 1 / sqrt(3), v = truncate(n.z^20 x 255) = 0.
    EXPECT_EQ(Util::CRGBA(0, 0, 0, 255), texel(*a, Driver3D::CUBE_FACE_POSITIVE_Z, 0, 0));
    // Row 8, column 9 aims at (0.125, 0, 1): n.z^2 = 1 / 1.015625, v = truncate(255 / 1.015625^10).
    Util::CSmartPtr<Driver3D::CCubicTextureProc> wide(specularCubeMap(16, 20.f));
    // n.z^20 is (n.z^2)^10, hence the power of 10 here. 1.015625^10 is about 1.168, and 255 /
    // 1.168 truncates to 218.
    const int v = int(255.0 / std::pow(1.015625, 10.0));
    const Util::CRGBA near = texel(*wide, Driver3D::CUBE_FACE_POSITIVE_Z, 8, 9);
    // One step of slack, because truncation can fall either way when the two sides round their
    // arithmetic differently.
    EXPECT_NEAR(v, near.R, 1);
    EXPECT_EQ(near.R, near.G);
    EXPECT_EQ(near.R, near.B);
    // Alpha does not follow the lobe; it stays opaque while the colour falls off as grey.
    EXPECT_EQ(255, near.A);
}
