// Shade trees compiled by the device library (through the D3DX stand-in's
// compiler) and drawn: the worked example, the error trees under both pixel
// profiles, and a tree over the ps_2_0 limits.
#include "driver3d/texture_2d_bitmap.h"
#include "driver3d/vertex_format.h"
#include "sl/node.h"
#include "sl/shader.h"
#include "sl/shader_build.h"
#include "sl/shader_params.h"
#include "sl/shader_textures.h"
#include "sl/shading_context.h"
#include "sl/sl_util.h"
#include "util/rgba.h"

#include "log_capture.h"
#include "real_driver_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace SL;

namespace
{
// 8-bit channels may differ by 2: one rounding of a product of two 8-bit values.
const int TOLERANCE = 2;

// One vertex of the test quads: position, normal, then set 0 (the tangent,
// three floats) and set 1 (two texture coordinates).
struct CVertex
{
    float x, y, z;
    float nx, ny, nz;
    float tx, ty, tz;
    float u, v;
};

Driver3D::TVertexFormat quadFormat()
{
    Driver3D::TVertexFormat format = Driver3D::VF_POSITION | Driver3D::VF_NORMAL;
    Driver3D::setNumTexCoordSets(format, 2);
    Driver3D::setTexCoordDim(0, 3, format);
    Driver3D::setTexCoordDim(1, 2, format);
    return format;
}

// Sets up a pass of `shader` and draws the quad over the whole target.
class ProgramDevice : public RealDriverFixture
{
protected:
    ProgramDevice(int w = 64, int h = 64) : RealDriverFixture(w, h) {}

    void prepareContext(CShadingContext& ctx)
    {
        ctx.driver = driver.get();
        ctx.refreshWorldMatrix();
        const Util::CMatrix4& mvp = ctx.getMVP();
        for (int r = 0; r < 4; ++r)
            ctx.mvpRows[r] = Util::CVector4(mvp(r, 0), mvp(r, 1), mvp(r, 2), mvp(r, 3));
        // The viewer far in front of the quad, which faces -z.
        ctx.localViewer = Util::CVector(float(width) / 2, float(height) / 2, -100000.f);
    }

    void draw(CShader& shader, CShadingContext& ctx)
    {
        const float w = float(width), h = float(height);
        const CVertex corners[4] = {{0, 0, 0.5f, 0, 0, -1, 1, 0, 0, 0, 0},
                                    {w, 0, 0.5f, 0, 0, -1, 1, 0, 0, 1, 0},
                                    {w, h, 0.5f, 0, 0, -1, 1, 0, 0, 1, 1},
                                    {0, h, 0.5f, 0, 0, -1, 1, 0, 0, 0, 1}};
        std::unique_ptr<Driver3D::IVertexBuffer> buffer(
            driver->createVertexBuffer(quadFormat(), 0, Driver3D::BUFFER_STREAMED));
        ASSERT_TRUE(buffer);
        void* out = buffer->lock(4);
        ASSERT_NE(nullptr, out);
        std::memcpy(out, corners, sizeof corners);
        buffer->unlock();
        shader.prepare(driver.get());
        for (int noFog : {0, 1})
        {
            Driver3D::CStateBlock& block = shader.getStateBlock(noFog);
            block.enableDepthTest(false);
            block.enableDepthWrite(false);
            block.cullMode = Driver3D::CULL_NONE;
        }
        beginFrame();
        shader.setup(driver.get(), ctx);
        driver->setVertexBuffer(buffer.get());
        driver->drawQuads(0, 1);
        driver->endScene();
        driver->setVertexShader(nullptr);
    }

    CShaderBuildOptions options(bool ps20)
    {
        CShaderBuildOptions o;
        o.ps20 = ps20 ? 1 : 0;
        o.texCoordFormat = quadFormat();
        return o;
    }
};

class ErrorTreeDevice : public ProgramDevice
{
protected:
    ErrorTreeDevice() : ProgramDevice(640, 480) {}
};

uint32_t scaled(const Util::CRGBA& texel, const Util::CVector4& k)
{
    auto channel = [](uint8_t value, float factor) { return uint32_t(float(value) * factor + 0.5f); };
    return 0xFF000000u | channel(texel.R, k.x) << 16 | channel(texel.G, k.y) << 8 | channel(texel.B, k.z);
}
} // namespace

TEST_F(ProgramDevice, WorkedExampleDrawsTextureTimesParameter)
{
    const Util::CRGBA texels[4] = {
        {200, 40, 100, 255}, {20, 220, 60, 255}, {90, 90, 250, 255}, {255, 255, 255, 255}};
    Util::CSmartPtr<Driver3D::CTexture2DBitmap> texture(new Driver3D::CTexture2DBitmap);
    texture->bitmap().create(2, 2, Util::CBitmap::PixelRGBA);
    std::memcpy(texture->bitmap().getPixels(), texels, sizeof texels);
    texture->setPointFiltering();

    const Util::CVector4 k(0.5f, 1.f, 0.25f, 1.f);
    CNode* sample = new CNode;
    sample->kind = NODE_TEXTURE;
    sample->valueType = VALUE_RGBA;
    sample->texture = new CShaderTextureFromPtr(texture);
    sample->generator = new CTexCoordGenStd(1, 0);
    Util::CSmartPtr<CNode> root(mul(sample, param(new CShaderParamConstant(k))));

    Util::CSmartPtr<CShader> shader;
    ASSERT_TRUE(CNode::buildShader(root, shader, driver.get(), options(true)));
    CShadingContext ctx;
    prepareContext(ctx);
    draw(*shader, ctx);

    const std::vector<uint32_t> frame = readBack();
    ASSERT_EQ(size_t(width * height), frame.size());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int dy : {4, 27})
                for (int dx : {4, 27})
                    expectPixelNear(pixel(frame, 32 * x + dx, 32 * y + dy), scaled(texels[2 * y + x], k),
                                    TOLERANCE, "texel " + std::to_string(x) + "," + std::to_string(y));
}

// At time 0 the blend is colour A and the rim term is 0 over a quad facing the
// viewer: every pixel is a multiple of A (within 2), black and lit ones both
// occur. The pattern is filtered linearly at about two pixels a texel, so the
// isolated texels of the complex pattern peak near 0.8 A: lit means at least
// 160 in red.
TEST_F(ErrorTreeDevice, ErrorTreesCompileUnderBothProfilesAndShowColourA)
{
    struct
    {
        const char* name;
        CNode* (*build)();
        bool yellow; // else red
    } const trees[] = {{"null", &buildNullShadeTree, false}, {"complex", &buildComplexShadeTree, true}};
    for (const auto& t : trees)
        for (bool ps20 : {true, false})
        {
            SCOPED_TRACE(std::string(t.name) + (ps20 ? " ps_2_0" : " ps_1_4"));
            Util::CSmartPtr<CNode> root(t.build());
            Util::CSmartPtr<CShader> shader;
            ASSERT_TRUE(CNode::buildShader(root, shader, driver.get(), options(ps20)));
            CShadingContext ctx;
            prepareContext(ctx);
            draw(*shader, ctx);
            const std::vector<uint32_t> frame = readBack();
            ASSERT_EQ(size_t(width * height), frame.size());
            int dark = 0, lit = 0, other = 0, brightest = 0;
            for (uint32_t p : frame)
            {
                const int r = int((p >> 16) & 0xFF), g = int((p >> 8) & 0xFF), b = int(p & 0xFF);
                const bool multipleOfA =
                    b <= TOLERANCE && (t.yellow ? std::abs(r - g) <= TOLERANCE : g <= TOLERANCE);
                brightest = std::max(brightest, r);
                if (!multipleOfA)
                    ++other;
                else if (r <= TOLERANCE)
                    ++dark;
                else if (r >= 160)
                    ++lit;
            }
            EXPECT_EQ(0, other);
            EXPECT_GT(dark, 1000);
            EXPECT_GT(lit, 100) << "brightest red " << brightest;
        }
}

// 33 distinct constants cannot be held by ps_2_0: the stand-in's compiler
// says "error X5608" and the complex tree takes the pass.
TEST_F(ProgramDevice, TreeOverTheProfileLimitsGetsTheComplexTree)
{
    CNode* sum = constant(0, 0, 0, 0);
    for (int i = 1; i < 33; ++i)
        sum = add(sum, constant(float(i) / 64.f, 0, 0, 0));
    Util::CSmartPtr<CNode> root(sum);
    CShaderPass pass;
    LogCapture log;
    EXPECT_FALSE(CNode::compilePass(root, pass, driver.get(), false, options(true)));
    EXPECT_TRUE(pass.hasProgram());
    bool complexTexture = false;
    for (const auto& texture : pass.samplerTextures)
        if (auto* held = dynamic_cast<CShaderTextureFromPtr*>(texture.get()))
            complexTexture |= held->getHeldTexture()->getShareName() == "complex shader";
    EXPECT_TRUE(complexTexture);
    EXPECT_EQ(CShaderPass::ORIGIN_COMPLEX_TREE, pass.origin);
    EXPECT_EQ("", log.text()) << "nothing is said until the pass is drawn";
}

// Trees whose expression cannot be written within the compiler's nesting
// bound, or whose shared nodes would be written out a billion times, are
// refused before any text is written: the log names what the tree is for and
// the complex tree takes the pass.
TEST_F(ProgramDevice, TreesTooDeepOrTooLargeToWriteGetTheComplexTree)
{
    struct
    {
        const char* what;
        CNode* (*build)();
        const char* message;
    } cases[] = {
        {"2,000 products in a chain",
         []
         {
             CNode* x = constant(0.5f, 0.5f, 0.5f, 1);
             for (int i = 0; i < 2000; ++i)
                 x = mul(x, constant(1, 1, 1, 1));
             return x;
         },
         "Shade tree of the chain is nested too deeply to be written"},
        {"a node used twice by each of 40 levels",
         []
         {
             CNode* x = constant(0.5f, 0.5f, 0.5f, 1);
             for (int i = 0; i < 40; ++i)
                 x = add(x, x);
             return x;
         },
         "Shade tree of the chain is too large to be written"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Util::CSmartPtr<CNode> root(c.build());
        CShaderBuildOptions o = options(true);
        o.name = "the chain";
        CShaderPass pass;
        LogCapture log;
        EXPECT_FALSE(CNode::compilePass(root, pass, driver.get(), false, o));
        EXPECT_EQ(CShaderPass::ORIGIN_COMPLEX_TREE, pass.origin);
        EXPECT_TRUE(pass.hasProgram());
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
}

// The deepest tree of the heaviest nodes the generator writes (each a
// three-input operator with every modifier, read converted twice) stays
// within the compiler's nesting bound: its pixel program compiles.
TEST_F(ProgramDevice, DeepestWrittenTreeCompiles)
{
    Util::CSmartPtr<CNode> leaf(constant(0.5f, 0.25f, 0.125f, 1));
    auto chain = [&](int levels)
    {
        CNode* x = leaf;
        for (int i = 0; i < levels; ++i)
        {
            CNode* n = makeOp3(6, CNodeInput(leaf.get(), CHANNEL_AUTO), CNodeInput(leaf.get(), CHANNEL_AUTO),
                               CNodeInput(x, CHANNEL_RGB), true);
            n->valueType = VALUE_RGB;
            n->scale = 6;
            n->biasX2 = n->negate = n->complement = 1;
            x = n;
        }
        return Util::CSmartPtr<CNode>(x);
    };
    auto refused = [&](int levels)
    {
        Util::CSmartPtr<CNode> root = chain(levels);
        CShaderPass pass;
        LogCapture log;
        CNode::compilePass(root, pass, driver.get(), false, options(true));
        return log.text().find("nested too deeply") != std::string::npos;
    };
    int lo = 1, hi = 200; // lo is written, hi is refused
    ASSERT_FALSE(refused(lo));
    ASSERT_TRUE(refused(hi));
    while (hi - lo > 1)
    {
        const int mid = (lo + hi) / 2;
        (refused(mid) ? hi : lo) = mid;
    }
    EXPECT_GT(lo, 20);
    const std::string pixel = generatePrograms(chain(lo), true, options(true)).pixel;
    std::string error;
    EXPECT_TRUE(driver->compileShader(pixel, false, {}, "ps_3_0", error)) << error;
}

// The alpha-from-colour line compares a float3 with black, which HLSL (and the
// stand-in's compiler) reduces to the red component: the output alpha is 0
// exactly when red is 0. Seen through the pass's alpha test (reference 128).
TEST_F(ProgramDevice, AlphaFromColourFollowsRedOnly)
{
    struct
    {
        Util::CVector4 colour;
        uint32_t expected;
    } const cases[] = {
        {{0.f, 0.5f, 0.5f, 0.7f}, 0xFF000000u}, // green and blue but no red: alpha 0
        {{0.5f, 0.f, 0.f, 0.7f}, 0xFF800000u},  // red: alpha 1
        {{0.f, 0.f, 0.f, 0.7f}, 0xFF000000u},   // black
    };
    for (const auto& c : cases)
    {
        Util::CSmartPtr<CNode> root(param(new CShaderParamConstant(c.colour)));
        CShaderBuildOptions o = options(true);
        o.alphaFromColor = 1;
        o.alphaTest = 1; // alpha >= 128 passes
        Util::CSmartPtr<CShader> shader;
        ASSERT_TRUE(CNode::buildShader(root, shader, driver.get(), o));
        CShadingContext ctx;
        prepareContext(ctx);
        draw(*shader, ctx);
        const std::vector<uint32_t> frame = readBack();
        ASSERT_EQ(size_t(width * height), frame.size());
        expectPixelNear(pixel(frame, 32, 32) | 0xFF000000u, c.expected, TOLERANCE, "centre");
    }
}
