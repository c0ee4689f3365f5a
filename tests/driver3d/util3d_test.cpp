/*
 * Runs the drawing helpers against a driver that records calls, vertex data and state blocks, then
 * compares the records with exact expectations. The fixture initialises the helper object, clears
 * the records of that setup and releases the object afterwards, so a test sees just the calls it
 * caused. Three vertex buffers live from init to release and show up in the call strings as p1, p2
 * and p3; some helpers create a further buffer and delete it before they return. Call order,
 * vertex order and vertex format numbers are all part of what is checked.
 */
#include "driver3d/primitive_set.h"
#include "driver3d/vertex_format.h"
#include "driver3d/util3d.h"
#include "recording_driver.h"
#include "util/aabbox.h"
#include "util/vector2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace Driver3D;
using Driver3DTest::CDrawCall;
using Driver3DTest::CFakeIndexBuffer;
using Driver3DTest::CFakeRenderTarget2D;
using Driver3DTest::CFakeVertexBuffer;
using Driver3DTest::CRecordingDriver;

namespace
{
class CUtil3DTest : public ::testing::Test
{
protected:
    CUtil3DTest()
    {
        util.init(&driver);
        // Drops the buffer creations made by init. Buffer numbering goes on, which is why the next
        // one created is p4.
        driver.clearRecords();
    }
    ~CUtil3DTest() override { util.release(); }

    // Positions of the last draw's vertices (first three floats of each).
    std::vector<Util::CVector> positions(const CDrawCall& draw)
    {
        std::vector<Util::CVector> result;
        // The record holds raw bytes, so 48 bytes in the 12-byte position-only format give 4
        // vertices.
        const uint32_t n = uint32_t(draw.vertices.size() / getVertexSize(draw.format));
        for (uint32_t v = 0; v < n; ++v)
            result.emplace_back(draw.vertexFloat(v, 0), draw.vertexFloat(v, 1), draw.vertexFloat(v, 2));
        return result;
    }

    // Declared before the helper object so that it is destroyed after it; the pointer given to
    // init then stays valid for the helper's whole life.
    CRecordingDriver driver;
    CUtil3D util;
};

// Checks the state shared by the outline helpers. Their vertices hold positions alone, so the
// colour comes from the texture factor. Wireframe fill makes a triangle with two equal corners
// show as a line, and culling is off because such a triangle has no facing.
void expectDebugBlock(const CStateBlock& block, Util::CRGBA colour)
{
    EXPECT_EQ(colour, block.textureFactor);
    EXPECT_EQ(FILL_WIREFRAME, block.fillMode);
    EXPECT_EQ(CULL_NONE, block.cullMode);
    EXPECT_EQ(TOP_SELECTARG1, block.getColorOp(0));
    EXPECT_EQ(TA_TFACTOR, block.getColorArg1(0));
    EXPECT_EQ(TA_TFACTOR, block.getAlphaArg1(0));
}
} // namespace

TEST(Util3D, InitCreatesThreeStreamedBuffersAndTheFilterBlocks)
{
    CRecordingDriver driver;
    CUtil3D util;
    util.init(&driver);
    // The first argument is the vertex format in decimal: 8388737 is 0x800081, a position and one
    // texture coordinate pair, and 41986689 is 0x280AA81, a position and five pairs, used by the
    // filter.
    EXPECT_EQ((std::vector<std::string>{"createVertexBuffer(1, 0, 3) -> p1",
                                        "createVertexBuffer(8388737, 0, 3) -> p2",
                                        "createVertexBuffer(41986689, 0, 3) -> p3"}),
              driver.calls);
    for (const CStateBlock* block : {&util.getBlurBlock(), &util.getBrightPassBlock()})
    {
        ASSERT_NE(nullptr, block->pixelShader.get());
        EXPECT_EQ(SHADER_LANGUAGE_ASM, block->pixelShader->getDesc().language);
        EXPECT_FALSE(block->pixelShader->getDesc().isFile);
        EXPECT_EQ(CULL_NONE, block->cullMode);
        EXPECT_EQ(CMP_ALWAYS, block->zFunc);
        EXPECT_FALSE(block->isDepthWriteEnabled());
        EXPECT_FALSE(block->isDepthTestEnabled());
        // The rest is the default block.
        EXPECT_EQ(CStateBlock().blend, block->blend);
        EXPECT_EQ(CStateBlock().stages[0], block->stages[0]);
    }
    EXPECT_EQ(CUtil3D::BLUR_SHADER_TEXT, util.getBlurBlock().pixelShader->getDesc().source);
    EXPECT_EQ(CUtil3D::BRIGHT_PASS_SHADER_TEXT, util.getBrightPassBlock().pixelShader->getDesc().source);

    util.release();
    EXPECT_EQ(0, driver.liveVertexBuffers);
    EXPECT_EQ(nullptr, util.getDriver());
}

TEST(Util3D, InitFailureReleasesAndReports)
{
    // Moves the failure through the three creations, with and without an exception from the
    // driver. The caller gets the same message either way, and init itself must delete the buffers
    // made before the failure, since nothing here calls release.
    for (int after : {0, 1, 2})
    {
        for (bool throws : {false, true})
        {
            CRecordingDriver driver;
            driver.failVertexBufferAfter = after;
            driver.throwOnBufferFailure = throws;
            CUtil3D util;
            try
            {
                util.init(&driver);
                FAIL() << "expected a failure";
            }
            catch (const std::exception& e)
            {
                EXPECT_STREQ("Couldn't create CUtil3D vertex buffer(s)", e.what());
            }
            EXPECT_EQ(0, driver.liveVertexBuffers) << after;
            EXPECT_EQ(nullptr, util.getPositionBuffer());
            EXPECT_EQ(nullptr, util.getDriver());
        }
    }
}

TEST_F(CUtil3DTest, ScreenRectangles)
{
    util.drawScreenRect(0, 0, 1, 1);
    EXPECT_EQ(
        (std::vector<std::string>{"setVertexBuffer(p1)", "setVertexShader(null)", "drawTriStrip(0, 2)"}),
        driver.calls);
    ASSERT_EQ(1u, driver.draws.size());
    EXPECT_EQ(0x1u, driver.draws[0].format);
    // The corners run (x + w, y), (x + w, y + h), (x, y), (x, y + h), so a strip of 2 triangles
    // covers the rectangle.
    EXPECT_EQ((std::vector<Util::CVector>{{1, 0, 0.1f}, {1, 1, 0.1f}, {0, 0, 0.1f}, {0, 1, 0.1f}}),
              positions(driver.draws[0]));

    driver.clearRecords();
    // The arguments are x, y, width, height, both u values, then both v values. Vertex 1 is
    // therefore (10 + 30, 20 + 40) = (40, 60) with u = 0.9 and v = 0.8. Unlike the plain
    // rectangle, this helper leaves the caller's vertex shader bound.
    util.drawScreenRectUV(10, 20, 30, 40, 0.1f, 0.9f, 0.2f, 0.8f);
    EXPECT_EQ((std::vector<std::string>{"setVertexBuffer(p2)", "drawTriStrip(0, 2)"}), driver.calls);
    const CDrawCall& uv = driver.draws[0];
    const float expected[4][5] = {{40, 20, 0.1f, 0.9f, 0.2f},
                                  {40, 60, 0.1f, 0.9f, 0.8f},
                                  {10, 20, 0.1f, 0.1f, 0.2f},
                                  {10, 60, 0.1f, 0.1f, 0.8f}};
    for (uint32_t v = 0; v < 4; ++v)
        for (uint32_t i = 0; i < 5; ++i)
            EXPECT_EQ(expected[v][i], uv.vertexFloat(v, i)) << v << "," << i;

    driver.clearRecords();
    // None of the buffers from init has two coordinate pairs, so p4 is created in format 0x1000281
    // (16777857) and deleted after the draw.
    util.drawScreenRect2UV(0, 0, 2, 2, 0, 1, 0, 1, 0.5f, 0.25f, 0.75f, 0.125f);
    EXPECT_EQ(
        (std::vector<std::string>{"setVertexShader(null)", "createVertexBuffer(16777857, 4, 2) -> p4",
                                  "setVertexBuffer(p4)", "drawTriStrip(0, 2)", "deleteVertexBuffer(p4)"}),
        driver.calls);
    const CDrawCall& two = driver.draws[0];
    EXPECT_EQ(0x1000281u, two.format);
    // Vertex 1 is (x + w, y + h): u at x + w and v at y + h of both sets.
    EXPECT_EQ(1.0f, two.vertexFloat(1, 3));
    EXPECT_EQ(1.0f, two.vertexFloat(1, 4));
    EXPECT_EQ(0.25f, two.vertexFloat(1, 5));
    EXPECT_EQ(0.125f, two.vertexFloat(1, 6));
    EXPECT_EQ(3, driver.liveVertexBuffers);
}

TEST_F(CUtil3DTest, RectangleLists)
{
    // An empty list must return before touching the driver.
    util.drawRects({}, 0.5f);
    EXPECT_TRUE(driver.calls.empty());

    // One draw covers the whole list: 2 rectangles of 2 triangles make 12 vertices. Corners are
    // taken as (0, 1, 2) and (0, 2, 3), so vertex 11 is (x, y + h) of the second rectangle, with y
    // = 5 + 1 = 6.
    util.drawRects({{0, 0, 1, 2, 0.0f, 0.5f, 0.25f, 1.0f}, {5, 5, 1, 1, 0, 1, 0, 1}}, 0.3f);
    EXPECT_EQ((std::vector<std::string>{"setVertexBuffer(p2)", "drawTriList(0, 4)"}), driver.calls);
    const CDrawCall& draw = driver.draws[0];
    const float first[6][5] = {{0, 0, 0.3f, 0.0f, 0.25f}, {1, 0, 0.3f, 0.5f, 0.25f},
                               {1, 2, 0.3f, 0.5f, 1.0f},  {0, 0, 0.3f, 0.0f, 0.25f},
                               {1, 2, 0.3f, 0.5f, 1.0f},  {0, 2, 0.3f, 0.0f, 1.0f}};
    for (uint32_t v = 0; v < 6; ++v)
        for (uint32_t i = 0; i < 5; ++i)
            EXPECT_EQ(first[v][i], draw.vertexFloat(v, i)) << v << "," << i;
    EXPECT_EQ(6.0f, draw.vertexFloat(11, 1)); // last corner of the second rectangle
}

TEST_F(CUtil3DTest, DebugShapes)
{
    const Util::CRGBA colour(1, 2, 3, 4);
    // The count is in primitives. Edges drawn as triangles use the corners (a, b, a), so the
    // rectangle's 4 edges need 4 triangles and 12 vertices. The last field tells whether the
    // helper creates and deletes its own buffer instead of using one from init.
    const struct
    {
        const char* name;
        std::function<void()> draw;
        const char* primitive;
        uint32_t count;
        std::vector<Util::CVector> vertices;
        bool temporary;
    } cases[] = {
        {"colored rect",
         [&] { util.drawColoredRect(1, 2, 3, 4, colour); },
         "drawTriList",
         4,
         {{1, 2, .1f},
          {4, 2, .1f},
          {1, 2, .1f},
          {4, 2, .1f},
          {4, 6, .1f},
          {4, 2, .1f},
          {4, 6, .1f},
          {1, 6, .1f},
          {4, 6, .1f},
          {1, 6, .1f},
          {1, 2, .1f},
          {1, 6, .1f}},
         false},
        {"line",
         [&] {
             util.drawLine({1, 2, 3}, {4, 5, 6}, colour);
         },
         "drawLineList",
         1,
         {{1, 2, 3}, {4, 5, 6}},
         false},
        {"line loop",
         [&] {
             // Three points give three edges, the last one closing the loop from (1, 1, 0) back to
             // (0, 0, 0).
             util.drawLineLoop({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, colour);
         },
         "drawTriList",
         3,
         {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}},
         true},
        {"line 2D",
         [&] { util.drawLine2D(1, 2, 3, 4, colour); },
         "drawTriList",
         1,
         {{1, 2, .5f}, {3, 4, .5f}, {1, 2, .5f}},
         true},
        {"triangle 2D",
         [&] {
             util.drawTriangle2D({1, 2}, {3, 4}, {5, 6}, colour);
         },
         "drawTriList",
         1,
         {{1, 2, .5f}, {3, 4, .5f}, {5, 6, .5f}},
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        driver.clearRecords();
        c.draw();
        ASSERT_EQ(1u, driver.stateBlocks.size());
        expectDebugBlock(driver.stateBlocks[0], colour);
        EXPECT_EQ(0, driver.indexOf("setStateBlock"));
        EXPECT_EQ("setVertexShader(null)", driver.calls[1]);
        ASSERT_EQ(1u, driver.draws.size());
        EXPECT_EQ(c.primitive, driver.draws[0].name);
        EXPECT_EQ(c.count, driver.draws[0].count);
        EXPECT_EQ(0x1u, driver.draws[0].format);
        EXPECT_EQ(c.vertices, positions(driver.draws[0]));
        // Compares two booleans: shapes marked temporary must show exactly one deletion.
        EXPECT_EQ(c.temporary, driver.count("deleteVertexBuffer") == 1);
        EXPECT_EQ(3, driver.liveVertexBuffers);
    }

    driver.clearRecords();
    util.drawLineLoop({}, colour);
    EXPECT_TRUE(driver.calls.empty());
}

TEST_F(CUtil3DTest, BoxOutline)
{
    Util::CAABBox box;
    box.min = Util::CVector(0, 0, 0);
    box.max = Util::CVector(1, 2, 3);
    util.drawBox(box, Util::CRGBA(9, 9, 9, 9));
    expectDebugBlock(driver.stateBlocks.at(0), Util::CRGBA(9, 9, 9, 9));
    ASSERT_EQ(1u, driver.draws.size());
    EXPECT_EQ("drawTriList", driver.draws[0].name);
    EXPECT_EQ(12u, driver.draws[0].count);
    const std::vector<Util::CVector> v = positions(driver.draws[0]);
    ASSERT_EQ(36u, v.size());
    // Every triangle is (a, b, a) with a and b differing along one axis:
    // edges 0-3 along x, 4-7 along y, 8-11 along z.
    const Util::CVector expectedStarts[12] = {{0, 0, 0}, {0, 2, 0}, {0, 0, 3}, {0, 2, 3},
                                              {0, 0, 0}, {1, 0, 0}, {0, 0, 3}, {1, 0, 3},
                                              {0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {1, 2, 0}};
    const Util::CVector extent[3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
    // e / 4 selects the axis. For e = 5 the start is (1, 0, 0) and the extent (0, 2, 0), so
    // vertices 15 to 17 are (1, 0, 0), (1, 2, 0) and (1, 0, 0).
    for (int e = 0; e < 12; ++e)
    {
        EXPECT_EQ(expectedStarts[e], v[3 * e]) << e;
        EXPECT_EQ(expectedStarts[e] + extent[e / 4], v[3 * e + 1]) << e;
        EXPECT_EQ(v[3 * e], v[3 * e + 2]) << e;
    }
}

TEST_F(CUtil3DTest, FilledRectangle)
{
    for (int mode : {0, 1, 2})
    {
        driver.clearRecords();
        util.drawFilledRect(0, 0, 2, 1, Util::CRGBA(5, 6, 7, 8), mode);
        ASSERT_EQ(1u, driver.stateBlocks.size());
        const CStateBlock& block = driver.stateBlocks[0];
        // The expected blending comes from setBlendMode on a default block, so this proves that
        // the mode is passed through, not what a mode means.
        CStateBlock expected;
        setBlendMode(mode, expected);
        EXPECT_EQ(expected.blend, block.blend) << mode;
        EXPECT_EQ(FILL_SOLID, block.fillMode);
        EXPECT_EQ(CULL_NONE, block.cullMode);
        EXPECT_EQ(Util::CRGBA(5, 6, 7, 8), block.textureFactor);
        EXPECT_EQ("drawTriStrip", driver.draws.at(0).name);
        EXPECT_EQ((std::vector<Util::CVector>{{2, 0, .1f}, {2, 1, .1f}, {0, 0, .1f}, {0, 1, .1f}}),
                  positions(driver.draws[0]));
        EXPECT_EQ(1, driver.count("deleteVertexBuffer"));
    }
}

TEST_F(CUtil3DTest, TorusFormatsAndGeometry)
{
    const struct
    {
        bool tangents, normals, uvs;
        uint32_t format;
    } formats[] = {
        {false, false, false, 0x1},     {false, true, false, 0x11},    {true, false, false, 0x800101},
        {false, false, true, 0x800081}, {true, true, true, 0x1000311},
    };
    for (const auto& f : formats)
    {
        CDevicePrimitiveSet set;
        IVertexBuffer* vertices = nullptr;
        // 3 rings and 4 sides give (3 + 1) * (4 + 1) = 20 vertices, because the first ring and
        // side are stored again at the seam, and 3 * 4 * 2 = 24 triangles with 72 indices. The
        // list count below is in triangles.
        util.buildTorus(2.0f, 0.5f, 3, 4, f.tangents, f.normals, f.uvs, set, vertices);
        // The vertex buffer comes back through the reference and belongs to the caller.
        std::unique_ptr<IVertexBuffer> owned(vertices);
        ASSERT_NE(nullptr, vertices);
        EXPECT_EQ(f.format, vertices->getVertexFormat());
        EXPECT_EQ(20u, vertices->getNumVertices());
        ASSERT_NE(nullptr, set.getIndexBuffer());
        EXPECT_EQ(72u, set.getIndexBuffer()->getNumIndices());
        ASSERT_EQ(1u, set.triLists.size());
        EXPECT_EQ(0, set.triLists[0].first);
        EXPECT_EQ(24, set.triLists[0].count);
        EXPECT_TRUE(set.strips.empty());
    }

    // Full format: check ring 1, side 1 (t = 2 pi / 3, p = pi / 2) and the
    // first quad's indices.
    CDevicePrimitiveSet set;
    IVertexBuffer* vertices = nullptr;
    util.buildTorus(2.0f, 0.5f, 3, 4, true, true, true, set, vertices);
    std::unique_ptr<IVertexBuffer> owned(vertices);
    auto* fake = static_cast<CFakeVertexBuffer*>(vertices);
    const uint32_t stride = vertices->getStride();
    ASSERT_EQ(12u + 12 + 12 + 8, stride);
    // A ring holds 4 + 1 = 5 vertices, so ring 1, side 1 is vertex 6, at byte 6 * 44 = 264. Its
    // floats 0-2 are the position, 3-5 the normal, 6-8 the tangent and 9-10 the texture
    // coordinates.
    const float* v = reinterpret_cast<const float*>(fake->data.data() + (1 * 5 + 1) * stride);
    const float t = 2.0f * float(M_PI) / 3.0f;
    const float eps = 1e-5f;
    EXPECT_NEAR(2.0f * std::cos(t), v[0], eps); // (R + r cos p) cos t with cos p = 0
    EXPECT_NEAR(2.0f * std::sin(t), v[1], eps);
    EXPECT_NEAR(0.5f, v[2], eps);
    EXPECT_NEAR(0.0f, v[3], eps); // normal (cos t cos p, sin t cos p, sin p)
    EXPECT_NEAR(0.0f, v[4], eps);
    EXPECT_NEAR(1.0f, v[5], eps);
    EXPECT_NEAR(-std::sin(t), v[6], eps); // tangent
    EXPECT_NEAR(std::cos(t), v[7], eps);
    EXPECT_NEAR(0.0f, v[8], eps);
    EXPECT_NEAR(1.0f / 3.0f, v[9], eps); // (h / rings, j / sides)
    EXPECT_NEAR(0.25f, v[10], eps);
    auto* indices = static_cast<CFakeIndexBuffer*>(set.getIndexBuffer());
    // The quad joins vertices 0 and 1 of ring 0 with 5 and 6 of ring 1, cut along the diagonal
    // 0-6. The largest index, 19, is the last of the 20 vertices.
    EXPECT_EQ((std::vector<uint16_t>{0, 6, 1, 0, 5, 6}),
              std::vector<uint16_t>(indices->data.begin(), indices->data.begin() + 6));
    EXPECT_EQ(19, *std::max_element(indices->data.begin(), indices->data.end()));
}

TEST_F(CUtil3DTest, FilterBlurAndBrightPass)
{
    Util::CSmartPtr<CTexture> source = new CFakeRenderTarget2D(1, 64, 64, "src");
    Util::CSmartPtr<CTexture> target = new CFakeRenderTarget2D(1, 64, 64, "dst");
    Util::CSmartPtr<CTexture> depth = new CFakeRenderTarget2D(0, 64, 64, "depth");
    // Tap offsets in texels: the centre, one texel either way in x and two either way in y.
    const int xo[5] = {0, -1, 1, 0, 0};
    const int yo[5] = {0, 0, 0, -2, 2};

    // Scale 1 with bias 0 selects the blur shader, and constant 0 holds 1 / 5 = 0.2 for the five
    // taps. The target is set before the scene begins, and the constant goes in before the state
    // block.
    util.filter(source, target, 64, depth, xo, yo, 1.0f, 0.0f);
    const std::string src = driver.name(source.get());
    EXPECT_EQ((std::vector<std::string>{
                  "setRenderTarget(" + driver.name(target.get()) + ", " + driver.name(depth.get()) + ", 0)",
                  "beginScene()", "setVertexBuffer(p3)", "setScreenOrthographic(1, 1, true)",
                  "setWorldMatrix()", "setViewMatrix()", "setVertexShader(null)",
                  "setPixelShaderConstant4f(0, 0.2, 0.2, 0.2, 0.2)", "setStateBlock(0)",
                  "createPixelShaderDrvInfo(" + driver.name(util.getBlurBlock().pixelShader.get()) + ")",
                  "drawTriList(0, 2)", "endScene()"}),
              driver.calls);
    EXPECT_EQ(util.getBlurBlock().pixelShader.get(), driver.stateBlocks[0].pixelShader.get());
    // The first five samplers hold the same source, one per tap; the rest must be empty.
    for (int i = 0; i < MAX_TEXTURE_SAMPLERS; ++i)
        EXPECT_EQ(i < 5 ? source.get() : nullptr, driver.stateBlocks[0].textures[i].get()) << i;
    EXPECT_TRUE(driver.world == Util::CMatrix34::Identity);
    EXPECT_TRUE(driver.view == Util::CMatrix34::Identity);

    // Source sampling: clamped, point, with both changed flags raised.
    EXPECT_EQ(TADDRESS_CLAMP, source->addressU);
    EXPECT_EQ(TADDRESS_CLAMP, source->addressV);
    EXPECT_EQ(TADDRESS_WRAP, source->addressW);
    EXPECT_EQ(TFILTER_POINT, source->minFilter);
    EXPECT_EQ(TFILTER_POINT, source->magFilter);
    EXPECT_EQ(TFILTER_POINT, source->mipFilter);
    EXPECT_TRUE(source->filterChanged);
    EXPECT_TRUE(source->addressChanged);

    // Six vertices over the unit square at depth 0.5, each tap offset by
    // whole texels of 1/64.
    const CDrawCall& draw = driver.draws.at(0);
    EXPECT_EQ(0x280AA81u, draw.format);
    const float corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (uint32_t v = 0; v < 6; ++v)
    {
        EXPECT_EQ(corners[v][0], draw.vertexFloat(v, 0));
        EXPECT_EQ(corners[v][1], draw.vertexFloat(v, 1));
        EXPECT_EQ(0.5f, draw.vertexFloat(v, 2));
        // Tap i sits at floats 3 + 2i and 4 + 2i, after the position. For tap 3, yo = -2 shifts v
        // by -2 / 64 = -0.03125, so v runs below 0 at the edge, where clamping applies.
        for (uint32_t i = 0; i < 5; ++i)
        {
            EXPECT_FLOAT_EQ(corners[v][0] + xo[i] / 64.0f, draw.vertexFloat(v, 3 + 2 * i)) << v << "," << i;
            EXPECT_FLOAT_EQ(corners[v][1] + yo[i] / 64.0f, draw.vertexFloat(v, 4 + 2 * i)) << v << "," << i;
        }
    }

    // Scale or bias other than (1, 0) selects the bright pass with c1.
    const struct
    {
        // The rows change the bias alone, the scale alone and then both, since one difference is
        // enough to switch shaders.
        float scale, bias;
    } brights[] = {{1.0f, -0.5f}, {2.0f, 0.0f}, {4.0f, -1.0f}};
    for (const auto& b : brights)
    {
        driver.clearRecords();
        util.filter(source, target, 64, nullptr, xo, yo, b.scale, b.bias);
        // The inner search finds the write of constant 0 and the outer one starts just after it,
        // giving the position of the second write.
        const int c1 =
            driver.indexOf("setPixelShaderConstant4f", driver.indexOf("setPixelShaderConstant4f") + 1);
        ASSERT_GT(c1, 0);
        EXPECT_LT(c1, driver.indexOf("setStateBlock"));
        // Scale and bias are stored divided by 8: 4 and -1 become 0.5 and -0.125.
        EXPECT_EQ(Util::CVector4(b.scale / 8, b.bias / 8, 0, 0), driver.pixelConstants[1]);
        EXPECT_EQ(util.getBrightPassBlock().pixelShader.get(), driver.stateBlocks.at(0).pixelShader.get());
        EXPECT_EQ(source.get(), driver.stateBlocks[0].textures[4].get());
    }
}
