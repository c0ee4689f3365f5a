// Transforms, clip planes, scissor, draws, the draw-call limit and the
// statistics, counted through the proxy.
#include "kestrel_fixture.h"

#include "driver3d/vertex_shader.h"

#include "util/matrix34.h"
#include "util/matrix4.h"

#include <algorithm>
#include <cmath>

using namespace KestrelTest;

namespace
{
// Builds the text the proxy records for a transform call, for example "SetTransform 256" for
// D3DTS_WORLD.
std::string transform(D3DTRANSFORMSTATETYPE state)
{
    return "SetTransform " + std::to_string(state);
}

// Gives each test a settled device: a large vertex buffer is bound, one draw has flushed the
// pending state, and the call log is cleared. What is recorded afterwards comes from the test
// itself.
class DrawTest : public CDriverTest
{
protected:
    void SetUp() override
    {
        CDriverTest::SetUp();
        init();
        // 100000 vertices are exactly the 25000 quads of the batch test at four vertices each.
        vertices = driver->createVertexBuffer(0x1, 100000, Driver3D::BUFFER_MANAGED);
        driver->setVertexBuffer(vertices);
        driver->drawTriList(0, 1); // everything pending is sent
        clearCalls();
    }
    void TearDown() override
    {
        delete vertices;
        CDriverTest::TearDown();
    }
    size_t count(const std::string& call)
    {
        // Compares whole entries, so a call recorded with arguments is found only when they are
        // part of the text.
        const auto& calls = device()->calls;
        return size_t(std::count(calls.begin(), calls.end(), call));
    }
    // Any non-null shader selects the programmable path of the draws.
    Driver3D::CVertexShader* someShader() { return &m_shader; }

    Driver3D::IVertexBuffer* vertices = nullptr;

private:
    Driver3D::CVertexShader m_shader{"vs_1_1\ndcl_position v0\nmov oPos, v0\n", false};
};
} // namespace

TEST_F(DrawTest, TransformsAreSentOnlyWhenChangedAndOnlyWithoutAVertexShader)
{
    Util::CMatrix34 world = Util::CMatrix34::Identity;
    world.setTrans(1.f, 2.f, 3.f);
    driver->setWorldMatrix(world);
    // Setters only store the matrix and the draw sends it, so each count is taken after a draw.
    driver->drawTriList(0, 1);
    EXPECT_EQ(count(transform(D3DTS_WORLD)), 1u);
    clearCalls();
    driver->setWorldMatrix(world);
    driver->drawTriList(0, 1);
    EXPECT_EQ(count(transform(D3DTS_WORLD)), 0u);

    clearCalls();
    driver->setVertexShader(someShader());
    // View and projection both change here, yet nothing may be sent while a vertex shader is set.
    driver->setViewMatrix(world);
    driver->setPerspectiveOffCenter(1.f, 1.f, 1.f, 10.f);
    driver->drawTriList(0, 1);
    EXPECT_TRUE(callsStartingWith("SetTransform").empty());
    driver->setVertexShader(nullptr);
}

TEST_F(DrawTest, QuadsGoInBatchesOfTenThousand)
{
    driver->enableStats(true);
    driver->drawQuads(0, 25000);
    const std::vector<std::string> draws = callsStartingWith("DrawIndexedPrimitive");
    const std::string list = std::to_string(D3DPT_TRIANGLELIST);
    ASSERT_EQ(draws.size(), 3u);
    // The fields are type, base vertex, lowest index, vertex count, start index and triangle
    // count. 10000 quads make 40000 vertices and 20000 triangles. Each batch starts at index 0
    // again and moves the base vertex by 40000, and the last 5000 quads make 20000 vertices and
    // 10000 triangles.
    EXPECT_EQ(draws[0], "DrawIndexedPrimitive " + list + ":0:0:40000:0:20000");
    EXPECT_EQ(draws[1], "DrawIndexedPrimitive " + list + ":40000:0:40000:0:20000");
    EXPECT_EQ(draws[2], "DrawIndexedPrimitive " + list + ":80000:0:20000:0:10000");
    Driver3D::CDriverStats stats;
    driver->getStats(stats);
    EXPECT_EQ(stats.drawCalls, 3u);
    EXPECT_EQ(stats.primitives, 50000u);
}

TEST_F(DrawTest, DrawLimitSkipsOnlyWhileCounting)
{
    driver->setMaxDrawCalls(10);
    for (bool stats : {true, false})
    {
        driver->enableStats(stats);
        clearCalls();
        // Eleven strips of two triangles against a limit of 10: with statistics on, ten are sent
        // and 20 primitives counted. With statistics off the counter stays at 0, so the limit is
        // never reached and all eleven go out.
        for (int i = 0; i < 11; ++i)
            driver->drawTriStrip(0, 2);
        EXPECT_EQ(callsStartingWith("DrawPrimitive").size(), stats ? 10u : 11u);
        Driver3D::CDriverStats record;
        driver->getStats(record);
        EXPECT_EQ(record.drawCalls, stats ? 10u : 0u);
        EXPECT_EQ(record.primitives, stats ? 20u : 0u);
        // Present sets the counters back to 0, so the next pass does not begin at the limit.
        driver->present();
    }
}

TEST_F(DrawTest, ScissorIsScaledToTheTarget)
{
    // The arguments are x, y, width and height as fractions of the 800 x 600 target, while the
    // device gets edges: left 200, top 150, right (0.25 + 0.5) x 800 = 600, bottom 450.
    driver->setScissor(0.25f, 0.25f, 0.5f, 0.5f);
    EXPECT_EQ(callsStartingWith("SetScissorRect"),
              std::vector<std::string>{"SetScissorRect 200:150:600:450"});
    clearCalls();
    driver->setScissor(0.25f, 0.25f, 0.5f, 0.5f);
    EXPECT_TRUE(callsStartingWith("SetScissorRect").empty());
    const Util::CVector4 s = driver->getScissor();
    EXPECT_EQ(s.x, 0.25f);
    EXPECT_EQ(s.w, 0.5f);
}

TEST_F(DrawTest, ProjectionsRoundTripAndMapTheScreen)
{
    Util::CMatrix4 given;
    // Sixteen different values, so a transposed or swapped element would be noticed.
    for (int i = 0; i < 16; ++i)
        given.m[i] = float(i + 1);
    driver->setProjectionMatrix(given);
    Util::CMatrix4 back;
    driver->getProjectionMatrix(back);
    EXPECT_EQ(back, given);

    // The screen's top left corner maps to (-1, 1) and its bottom right to (1, -1): y points down
    // on the screen and up in clip space.
    driver->setScreenOrthographic(800.f, 600.f, true);
    const struct
    {
        Util::CVector in;
        float x, y;
    } cases[] = {
        {{0.f, 0.f, 0.5f}, -1.f, 1.f}, {{800.f, 600.f, 0.5f}, 1.f, -1.f}, {{400.f, 300.f, 0.f}, 0.f, 0.f}};
    for (const auto& c : cases)
    {
        Util::CVector out;
        driver->projectPoint(c.in, out);
        EXPECT_NEAR(out.x, c.x, 1e-6f);
        EXPECT_NEAR(out.y, c.y, 1e-6f);
    }
    // Perspective: a point on the near plane at depth 0, on the far plane at 1.
    driver->setPerspectiveOffCenter(0.5f, 0.5f, 1.f, 10.f);
    Util::CVector nearPoint, farPoint;
    driver->projectPoint(Util::CVector(0.5f, 0.f, 1.f), nearPoint);
    driver->projectPoint(Util::CVector(0.f, 0.f, 10.f), farPoint);
    EXPECT_NEAR(nearPoint.x, 1.f, 1e-6f);
    EXPECT_NEAR(nearPoint.z, 0.f, 1e-6f);
    EXPECT_NEAR(farPoint.z, 1.f, 1e-6f);
}

// Clip planes are given in world space: a switch between the pipelines, or a
// new view under a vertex shader, sends them again although no plane changed.
TEST_F(DrawTest, ClipPlanesFollowThePipeline)
{
    // The plane y = 1, written as 0x + 1y + 0z - 1 = 0.
    const float plane[4] = {0.f, 1.f, 0.f, -1.f};
    driver->setClipPlane(0, plane);
    driver->enableClipPlane(0, true);
    driver->drawTriList(0, 1);
    EXPECT_EQ(count("SetClipPlane 0"), 1u);
    clearCalls();
    driver->drawTriList(0, 1);
    EXPECT_EQ(count("SetClipPlane 0"), 0u);

    // The steps build on each other: each starts from the pipeline and view the one before left
    // behind, so their order matters.
    const struct
    {
        const char* step;
        bool shader;
        bool newView;
        size_t sent;
    } steps[] = {
        {"to the vertex shader", true, false, 1},
        {"same again", true, false, 0},
        {"new view", true, true, 1},
        {"back to fixed function", false, false, 1},
        {"new view in fixed function", false, true, 0},
    };
    float shift = 0.f;
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.step);
        clearCalls();
        driver->setVertexShader(s.shader ? someShader() : nullptr);
        if (s.newView)
        {
            Util::CMatrix34 view = Util::CMatrix34::Identity;
            // The shift grows with each use, giving 1 and then 2, so every new view really differs
            // from the last.
            view.setTrans(0.f, shift += 1.f, 0.f);
            driver->setViewMatrix(view);
        }
        driver->drawTriList(0, 1);
        EXPECT_EQ(count("SetClipPlane 0"), s.sent);
    }
}

TEST_F(DrawTest, FailedIndexedDrawNamesTheOffendingVertices)
{
    Driver3D::IVertexBuffer* small = driver->createVertexBuffer(0x1, 4, Driver3D::BUFFER_MANAGED);
    Driver3D::IIndexBuffer* indices = driver->createIndexBuffer(6, Driver3D::BUFFER_MANAGED);
    uint16_t* data = indices->lockRange(0);
    ASSERT_NE(data, nullptr);
    // The small buffer has four vertices, so indices 0 to 3 are valid. Of these six only 7 and 9
    // are too big, and each gets its own line.
    const uint16_t values[6] = {0, 1, 2, 2, 7, 9};
    std::copy(values, values + 6, data);
    indices->unlock();
    driver->setVertexBuffer(small);
    CStderrCapture log;
    driver->drawIndexedTriList(indices, 0, 2, 0);
    const std::vector<std::string> lines = log.lines();
    const std::vector<std::string> expected = {
        "Base vertex = 0",         "Vertex buffer range = [0, 4]", "Index buffer range = [0, 6]",
        "First index in IB = 0",   "Num tri = 2, numVertices = 6", "Index too big found : 7",
        "Index too big found : 9",
    };
    EXPECT_EQ(lines, expected);
    // The fixture's buffer is bound again before the small one is deleted, so the driver is not
    // left with a deleted buffer.
    driver->setVertexBuffer(vertices);
    delete small;
    delete indices;
}

TEST_F(DrawTest, FixedFunctionInputLayoutFollowsTheFormat)
{
    const struct
    {
        // The number of texture sets starts at bit 23, and each set has two bits from bit 7 on,
        // holding its float count less one. In 0x1000081 | (2u << 9) that is two sets, the first
        // with 1 + 1 = 2 floats and the second with 2 + 1 = 3.
        uint32_t format;
        DWORD fvf;
    } cases[] = {
        {0x1, D3DFVF_XYZ},
        {0x1 | 0x10 | 0x20, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE},
        {0x2 | 0x40, D3DFVF_XYZRHW | D3DFVF_SPECULAR},
        {0x800081, D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE2(0)}, // one 2-float set
        {0x1000081 | (2u << 9), D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE2(0) | D3DFVF_TEXCOORDSIZE3(1)},
        {0x1 | 0x4 | 0x8, D3DFVF_XYZB5 | D3DFVF_LASTBETA_UBYTE4},
        {0x1 | (1u << 23), D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0)},
    };
    for (const auto& c : cases)
    {
        Driver3D::IVertexBuffer* buffer = driver->createVertexBuffer(c.format, 3, Driver3D::BUFFER_MANAGED);
        driver->setVertexBuffer(buffer);
        // Cleared after the buffer is bound, so the SetFVF expected below has to come from the
        // draw.
        clearCalls();
        driver->drawPointList(0, 1);
        EXPECT_EQ(callsStartingWith("SetFVF"), std::vector<std::string>{"SetFVF " + std::to_string(c.fvf)})
            << std::hex << c.format;
        driver->setVertexBuffer(vertices);
        delete buffer;
    }
}
