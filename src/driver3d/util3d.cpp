/*
 * Draws simple shapes, builds a torus mesh and runs five-sample image filters through the driver.
 * Before drawing, init must have stored the driver and created three streamed vertex buffers,
 * which many of the draw calls lock, fill and reuse. Shapes with another layout, and several of
 * the debug shapes, go through drawTemporary, which makes a buffer for one draw. The debug calls
 * set their own state block, whereas the screen rectangles use the state the caller has set.
 */
#include "driver3d/util3d.h"

#include "driver3d/driver.h"
#include "driver3d/index_buffer.h"
#include "driver3d/pixel_shader.h"
#include "driver3d/primitive_set.h"
#include "driver3d/texture.h"
#include "driver3d/vertex_format.h"
#include "util/aabbox.h"
#include "util/matrix34.h"
#include "util/vector.h"
#include "util/vector2.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <stdexcept>

using namespace Driver3D;

// Adds five samples of the source and multiplies the sum by c0. With the 0.2 that filter puts
// there, the result is their average.
const char* const CUtil3D::BLUR_SHADER_TEXT = "ps.1.4\n"
                                              "texld r0, t0\n"
                                              "texld r1, t1\n"
                                              "texld r2, t2\n"
                                              "texld r3, t3\n"
                                              "texld r4, t4\n"
                                              "add r0, r1, r0\n"
                                              "add r0, r2, r0\n"
                                              "add r0, r3, r0\n"
                                              "add r0, r4, r0\n"
                                              "mul r0, c0, r0\n";

// Applies scale and bias to each of the five samples before averaging them. The constants arrive
// divided by 8 and the x8 modifier restores them: for scale 4 and bias -2, c1 holds 0.5 and -0.25,
// so a sample of 0.75 gives 0.125, times 8 is 1. Each result is clamped to 0..1 before the sum,
// and alpha is taken from c1.z.
const char* const CUtil3D::BRIGHT_PASS_SHADER_TEXT = "ps.1.4\n"
                                                     "texld r0, t0\n"
                                                     "texld r1, t1\n"
                                                     "texld r2, t2\n"
                                                     "texld r3, t3\n"
                                                     "texld r4, t4\n"
                                                     "mad_x8_sat r0.rgb, r0, c1.x, c1.y\n"
                                                     "mad_x8_sat r1.rgb, r1, c1.x, c1.y\n"
                                                     "mad_x8_sat r2.rgb, r2, c1.x, c1.y\n"
                                                     "mad_x8_sat r3.rgb, r3, c1.x, c1.y\n"
                                                     "mad_x8_sat r4.rgb, r4, c1.x, c1.y\n"
                                                     "phase\n"
                                                     "add r0.rgb, r1, r0\n"
                                                     "add r0.rgb, r2, r0\n"
                                                     "add r0.rgb, r3, r0\n"
                                                     "add r0.rgb, r4, r0\n"
                                                     "mul r0.rgb, c0, r0\n"
                                                     "+mov r0.a, c1.z\n";

namespace
{
const float kScreenDepth = 0.1f;
const float kDebug2DDepth = 0.5f;

// Fills floats of consecutive position-only vertices.
struct CPositionWriter
{
    // Moves on by three floats with each vertex. There is no bounds check, so the buffer must have
    // been sized for every put.
    float* at;
    void put(float x, float y, float z)
    {
        at[0] = x;
        at[1] = y;
        at[2] = z;
        at += 3;
    }
    void put(const Util::CVector& p) { put(p.x, p.y, p.z); }
};

// The four corners of a screen rectangle in strip order.
void rectCorners(float x, float y, float w, float h, float corners[4][2])
{
    // Right side first, then left, each with its y corner before its y + h corner. Two strip
    // triangles over these four points cover the rectangle.
    const float c[4][2] = {{x + w, y}, {x + w, y + h}, {x, y}, {x, y + h}};
    std::memcpy(corners, c, sizeof c);
}

void setupFilterBlock(CStateBlock& block, CPixelShader* shader)
{
    // Starting from a fresh block drops whatever an earlier init or filter call left in it.
    block = CStateBlock();
    block.pixelShader = shader;
    block.cullMode = CULL_NONE;
    block.zFunc = CMP_ALWAYS;
    block.enableDepthWrite(false);
    block.enableDepthTest(false);
}
} // namespace

CUtil3D::CUtil3D() : m_positionBuffer(nullptr), m_oneSetBuffer(nullptr), m_fiveSetBuffer(nullptr) {}

CUtil3D::~CUtil3D()
{
    // The device layer calls release at shutdown. Buffers left over are freed
    // only while their driver lives: their destructors may reach it.
    if (m_driver.get())
        release();
    m_driver = nullptr;
}

IDriver* CUtil3D::getDriver() const
{
    return m_driver.get();
}

void CUtil3D::init(IDriver* driver)
{
    // A second init starts clean: the old buffers are freed before the new driver is stored.
    release();
    m_driver = driver;
    const char* failure = "Couldn't create CUtil3D vertex buffer(s)";
    try
    {
        // The buffers are created with a count of 0; the vertex count is given with each lock
        // instead.
        m_positionBuffer = driver->createVertexBuffer(POSITION_FORMAT, 0, BUFFER_STREAMED);
        m_oneSetBuffer = driver->createVertexBuffer(ONE_SET_FORMAT, 0, BUFFER_STREAMED);
        m_fiveSetBuffer = driver->createVertexBuffer(FIVE_SET_FORMAT, 0, BUFFER_STREAMED);
    }
    catch (const std::exception&)
    {
        // Buffers made before the failure are freed and the driver is dropped, so a failed init
        // leaves the object as it was before use.
        release();
        throw std::runtime_error(failure);
    }
    // Creation can also fail by returning null instead of throwing, and both ways end in the same
    // exception.
    if (!m_positionBuffer || !m_oneSetBuffer || !m_fiveSetBuffer)
    {
        release();
        throw std::runtime_error(failure);
    }
    setupFilterBlock(m_blurBlock, new CPixelShader(BLUR_SHADER_TEXT, false));
    setupFilterBlock(m_brightPassBlock, new CPixelShader(BRIGHT_PASS_SHADER_TEXT, false));
}

// May be called repeatedly, since the pointers are nulled after deletion. Dropping the driver as
// well makes later draw calls trip their assert.
void CUtil3D::release()
{
    delete m_positionBuffer;
    delete m_oneSetBuffer;
    delete m_fiveSetBuffer;
    m_positionBuffer = nullptr;
    m_oneSetBuffer = nullptr;
    m_fiveSetBuffer = nullptr;
    m_driver = nullptr;
}

// Draws with positions only, so the colour must come from the state and shader the caller has set.
// The projection is the caller's too.
void CUtil3D::drawScreenRect(float x, float y, float w, float h)
{
    IDriver* driver = m_driver.get();
    assert(driver && "CUtil3D used before init");
    float corners[4][2];
    rectCorners(x, y, w, h, corners);
    CPositionWriter out{static_cast<float*>(m_positionBuffer->lock(4))};
    for (auto& c : corners)
        out.put(c[0], c[1], kScreenDepth);
    m_positionBuffer->unlock();
    driver->setVertexBuffer(m_positionBuffer);
    driver->setVertexShader(nullptr);
    driver->drawTriStrip(0, 2);
}

// The corner (x, y) gets (u0, v0) and the opposite corner gets (u1, v1). The vertex shader is left
// as the caller set it, unlike in drawScreenRect and drawScreenRect2UV.
void CUtil3D::drawScreenRectUV(float x, float y, float w, float h, float u0, float u1, float v0, float v1)
{
    IDriver* driver = m_driver.get();
    assert(driver && "CUtil3D used before init");
    const float vertices[4][5] = {{x + w, y, kScreenDepth, u1, v0},
                                  {x + w, y + h, kScreenDepth, u1, v1},
                                  {x, y, kScreenDepth, u0, v0},
                                  {x, y + h, kScreenDepth, u0, v1}};
    std::memcpy(m_oneSetBuffer->lock(4), vertices, sizeof vertices);
    m_oneSetBuffer->unlock();
    driver->setVertexBuffer(m_oneSetBuffer);
    driver->drawTriStrip(0, 2);
}

void CUtil3D::drawScreenRect2UV(float x, float y, float w, float h, float u0, float u1, float v0, float v1,
                                float u0b, float u1b, float v0b, float v1b)
{
    const float vertices[4][7] = {{x + w, y, kScreenDepth, u1, v0, u1b, v0b},
                                  {x + w, y + h, kScreenDepth, u1, v1, u1b, v1b},
                                  {x, y, kScreenDepth, u0, v0, u0b, v0b},
                                  {x, y + h, kScreenDepth, u0, v1, u0b, v1b}};
    m_driver.get()->setVertexShader(nullptr);
    // None of the three streamed buffers has two texture coordinate sets, so this goes through a
    // temporary one.
    drawTemporary(TWO_SET_FORMAT, &vertices[0][0], 4, true, 2);
}

void CUtil3D::drawRects(const std::vector<CRectUV>& rects, float z)
{
    // An empty list returns before the buffer is locked or the driver is touched.
    if (rects.empty())
        return;
    IDriver* driver = m_driver.get();
    assert(driver && "CUtil3D used before init");
    // Each rectangle takes six vertices, because separate rectangles cannot share one strip. Ten
    // rectangles need 60 vertices and 20 triangles.
    float* out = static_cast<float*>(m_oneSetBuffer->lock(uint32_t(rects.size() * 6)));
    for (const CRectUV& r : rects)
    {
        const float vertices[6][5] = {{r.x, r.y, z, r.u0, r.v0},
                                      {r.x + r.w, r.y, z, r.u1, r.v0},
                                      {r.x + r.w, r.y + r.h, z, r.u1, r.v1},
                                      {r.x, r.y, z, r.u0, r.v0},
                                      {r.x + r.w, r.y + r.h, z, r.u1, r.v1},
                                      {r.x, r.y + r.h, z, r.u0, r.v1}};
        std::memcpy(out, vertices, sizeof vertices);
        // Six vertices of five floats each: position, then u and v.
        out += 30;
    }
    m_oneSetBuffer->unlock();
    driver->setVertexBuffer(m_oneSetBuffer);
    driver->drawTriList(0, uint32_t(rects.size() * 2));
}

// Every debug shape gets wireframe fill and no culling. The wireframe matters, because most lines
// are drawn as flat triangles that would have no area to fill.
void CUtil3D::applyDebugState(Util::CRGBA color)
{
    IDriver* driver = m_driver.get();
    assert(driver && "CUtil3D used before init");
    CStateBlock block;
    block.setConstantColor(color);
    block.fillMode = FILL_WIREFRAME;
    block.cullMode = CULL_NONE;
    driver->setStateBlock(block);
    driver->setVertexShader(nullptr);
}

// The vertices must be tightly packed in the layout of format, with count of them present. A
// buffer is created and deleted on every call, so this suits occasional drawing better than large
// numbers of shapes.
void CUtil3D::drawTemporary(uint32_t format, const float* vertices, uint32_t count, bool strip,
                            uint32_t primitives)
{
    IDriver* driver = m_driver.get();
    assert(driver && "CUtil3D used before init");
    IVertexBuffer* buffer = driver->createVertexBuffer(format, count, BUFFER_MANAGED);
    if (!buffer)
        return; // the device layer reports its own failures
    void* to = buffer->lockRange(0);
    if (to)
        std::memcpy(to, vertices, size_t(count) * getVertexSize(format));
    buffer->unlock();
    driver->setVertexBuffer(buffer);
    if (strip)
        driver->drawTriStrip(0, primitives);
    else
        driver->drawTriList(0, primitives);
    delete buffer;
}

void CUtil3D::drawBox(const Util::CAABBox& box, Util::CRGBA color)
{
    applyDebugState(color);
    const float x[2] = {box.min.x, box.max.x};
    const float y[2] = {box.min.y, box.max.y};
    const float z[2] = {box.min.z, box.max.z};
    // Edge order of each axis: (0,0), (1,0), (0,1), (1,1) over the other two.
    const int pairs[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // Three axes with four edges each make 12 edges, and each edge is a triangle of three
    // vertices, 36 in all.
    CPositionWriter out{static_cast<float*>(m_positionBuffer->lock(36))};
    for (auto& p : pairs) // along x at (y, z)
    {
        // Each pair picks min or max for the other two axes: {1, 0} gives the edge at max y and
        // min z, running from min x to max x.
        const Util::CVector a(x[0], y[p[0]], z[p[1]]), b(x[1], y[p[0]], z[p[1]]);
        // Going a, b and back to a gives a triangle without area, which wireframe shows as a line.
        out.put(a), out.put(b), out.put(a);
    }
    for (auto& p : pairs) // along y at (x, z)
    {
        const Util::CVector a(x[p[0]], y[0], z[p[1]]), b(x[p[0]], y[1], z[p[1]]);
        out.put(a), out.put(b), out.put(a);
    }
    for (auto& p : pairs) // along z at (x, y)
    {
        const Util::CVector a(x[p[0]], y[p[1]], z[0]), b(x[p[0]], y[p[1]], z[1]);
        out.put(a), out.put(b), out.put(a);
    }
    m_positionBuffer->unlock();
    m_driver.get()->setVertexBuffer(m_positionBuffer);
    m_driver.get()->drawTriList(0, 12);
}

void CUtil3D::drawColoredRect(float x, float y, float w, float h, Util::CRGBA color)
{
    applyDebugState(color);
    // The first corner is repeated at the end so that edge e can always run from corner e to e +
    // 1, including the closing one.
    const float corners[5][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}};
    // Four edges at three vertices each, drawn as flat triangles like the edges in drawBox.
    CPositionWriter out{static_cast<float*>(m_positionBuffer->lock(12))};
    for (int e = 0; e < 4; ++e)
    {
        out.put(corners[e][0], corners[e][1], kScreenDepth);
        out.put(corners[e + 1][0], corners[e + 1][1], kScreenDepth);
        out.put(corners[e][0], corners[e][1], kScreenDepth);
    }
    m_positionBuffer->unlock();
    m_driver.get()->setVertexBuffer(m_positionBuffer);
    m_driver.get()->drawTriList(0, 4);
}

void CUtil3D::drawLine(const Util::CVector& from, const Util::CVector& to, Util::CRGBA color)
{
    applyDebugState(color);
    // This one uses a real line list, so two vertices are enough and no flat triangle is needed.
    CPositionWriter out{static_cast<float*>(m_positionBuffer->lock(2))};
    out.put(from);
    out.put(to);
    m_positionBuffer->unlock();
    m_driver.get()->setVertexBuffer(m_positionBuffer);
    m_driver.get()->drawLineList(0, 1);
}

void CUtil3D::drawLineLoop(const std::vector<Util::CVector>& points, Util::CRGBA color)
{
    if (points.empty())
        return;
    applyDebugState(color);
    const size_t n = points.size();
    // Each point starts one edge, which takes three vertices of three floats.
    std::vector<float> vertices(n * 9);
    CPositionWriter out{vertices.data()};
    for (size_t i = 0; i < n; ++i)
    {
        const Util::CVector& a = points[i];
        // The modulo closes the loop: with four points, the edge from point 3 runs back to point
        // 0. A single point yields one edge from itself to itself.
        const Util::CVector& b = points[(i + 1) % n];
        out.put(a), out.put(b), out.put(a);
    }
    drawTemporary(POSITION_FORMAT, vertices.data(), uint32_t(n * 3), false, uint32_t(n));
}

void CUtil3D::drawLine2D(float x0, float y0, float x1, float y1, Util::CRGBA color)
{
    applyDebugState(color);
    // The first point is repeated to turn the line into a flat triangle.
    const float vertices[9] = {x0, y0, kDebug2DDepth, x1, y1, kDebug2DDepth, x0, y0, kDebug2DDepth};
    drawTemporary(POSITION_FORMAT, vertices, 3, false, 1);
}

// Shows an outline, not a filled triangle, because applyDebugState selects wireframe.
void CUtil3D::drawTriangle2D(const Util::CVector2& p0, const Util::CVector2& p1, const Util::CVector2& p2,
                             Util::CRGBA color)
{
    applyDebugState(color);
    const float vertices[9] = {p0.x,          p0.y, kDebug2DDepth, p1.x,         p1.y,
                               kDebug2DDepth, p2.x, p2.y,          kDebug2DDepth};
    drawTemporary(POSITION_FORMAT, vertices, 3, false, 1);
}

void CUtil3D::drawFilledRect(float x, float y, float w, float h, Util::CRGBA color, int blendMode)
{
    IDriver* driver = m_driver.get();
    assert(driver && "CUtil3D used before init");
    // Builds its own block instead of calling applyDebugState, since the default solid fill is
    // wanted here.
    CStateBlock block;
    block.setConstantColor(color);
    block.cullMode = CULL_NONE;
    // Mode 0 is opaque, 1 blends by source alpha and 2 adds. Another value keeps the block's
    // default blending.
    setBlendMode(blendMode, block);
    driver->setStateBlock(block);
    driver->setVertexShader(nullptr);
    float corners[4][2];
    rectCorners(x, y, w, h, corners);
    float vertices[12];
    CPositionWriter out{vertices};
    for (auto& c : corners)
        out.put(c[0], c[1], kScreenDepth);
    drawTemporary(POSITION_FORMAT, vertices, 4, true, 2);
}

// Builds a torus around the z axis, with rings counting steps around the axis and sides counting
// steps around the tube. The caller receives the vertex buffer through the reference, and the
// index buffer is handed to the set.
void CUtil3D::buildTorus(float majorRadius, float minorRadius, int rings, int sides, bool withTangents,
                         bool withNormals, bool withTexCoords, CDevicePrimitiveSet& set,
                         IVertexBuffer*& vertexBuffer)
{
    assert(rings > 0 && sides > 0);
    // One extra row and column are included: 255 rings by 255 sides gives 256 * 256 = 65536
    // vertices, the most that 16-bit indices can reach.
    assert(uint64_t(rings + 1) * uint64_t(sides + 1) <= 65536); // 16-bit indices
    IDriver* driver = m_driver.get();
    assert(driver && "CUtil3D used before init");

    uint32_t format = VF_POSITION;
    if (withNormals)
        format |= VF_NORMAL;
    if (withTangents && withTexCoords)
        format |= 0x1000300; // set 0: 3 floats, set 1: 2 floats
    else if (withTangents)
        format |= 0x800100; // one 3-float set
    else if (withTexCoords)
        format |= 0x800080; // one 2-float set

    int offsets[VC_COUNT];
    const uint32_t stride = getVertexComponentOffsets(format, offsets);
    // Tangents take the first texture coordinate set and push the texture coordinates to the
    // second; without tangents these move down to the first. A value of -1 means the data is not
    // written. This must agree with the format bits chosen above.
    const int tangentSet = withTangents ? VC_TEXCOORD0 : -1;
    const int uvSet = withTexCoords ? (withTangents ? VC_TEXCOORD0 + 1 : VC_TEXCOORD0) : -1;

    const uint32_t vertexCount = uint32_t((rings + 1) * (sides + 1));
    vertexBuffer = driver->createVertexBuffer(format, vertexCount, BUFFER_MANAGED);
    uint8_t* vertices = static_cast<uint8_t*>(vertexBuffer->lockRange(0));
    const float twoPi = 6.28318530717958647692f;
    // Both loops run one step past the full turn. The vertices at the seam share a place with the
    // first ones but carry a texture coordinate of 1 instead of 0, so the texture does not run
    // backwards across the last strip.
    for (int h = 0; h <= rings; ++h)
    {
        const float t = twoPi * float(h) / float(rings);
        for (int j = 0; j <= sides; ++j)
        {
            const float p = twoPi * float(j) / float(sides);
            uint8_t* v = vertices + size_t(h * (sides + 1) + j) * stride;
            // Distance from the z axis: radii of 2 and 0.5 give 2.5 on the outside, where p is 0,
            // and 1.5 on the inside, half a turn later.
            const float ring = majorRadius + minorRadius * std::cos(p);
            const float position[3] = {ring * std::cos(t), ring * std::sin(t), minorRadius * std::sin(p)};
            std::memcpy(v + offsets[VC_POSITION], position, sizeof position);
            if (withNormals)
            {
                // Points from the centre of the tube to the surface and already has length one, so
                // it needs no normalizing.
                const float normal[3] = {std::cos(t) * std::cos(p), std::sin(t) * std::cos(p), std::sin(p)};
                std::memcpy(v + offsets[VC_NORMAL], normal, sizeof normal);
            }
            if (tangentSet >= 0)
            {
                // The direction in which the position moves as t grows, which is also the
                // direction of increasing u.
                const float tangent[3] = {-std::sin(t), std::cos(t), 0.0f};
                std::memcpy(v + offsets[tangentSet], tangent, sizeof tangent);
            }
            if (uvSet >= 0)
            {
                const float uv[2] = {float(h) / float(rings), float(j) / float(sides)};
                std::memcpy(v + offsets[uvSet], uv, sizeof uv);
            }
        }
    }
    vertexBuffer->unlock();

    const uint32_t indexCount = uint32_t(rings * sides * 6);
    IIndexBuffer* indexBuffer = driver->createIndexBuffer(indexCount, BUFFER_MANAGED);
    uint16_t* out = indexBuffer->lockRange(0);
    for (int i = 0; i < rings; ++i)
    {
        for (int j = 0; j < sides; ++j)
        {
            // Here a is vertex j of ring i and c is the first vertex of the next ring. With 3
            // sides, i = 1 and j = 2, a is 6 and c is 8, giving the triangles 6, 11, 7 and 6, 10,
            // 11. The extra seam vertices mean that no index has to wrap around.
            const int a = j + (sides + 1) * i;
            const int c = (sides + 1) * (i + 1);
            const int triangles[6] = {a, j + 1 + c, a + 1, a, j + c, j + 1 + c};
            for (int k : triangles)
                *out++ = uint16_t(k);
        }
    }
    indexBuffer->unlock();

    set.setIndexBuffer(indexBuffer, true);
    set.strips.clear();
    // The range counts triangles, two for each quad, where indexCount counts six indices for each.
    // Strips are cleared so that the set holds this mesh alone.
    set.triLists.assign(1, CIndexRange{0, rings * sides * 2});
}

// Draws a rectangle over the whole target, each pixel combining five samples of the source. The
// offsets are in texels. A scale of 1 with a bias of 0 gives a plain average; other values select
// the bright pass shader.
void CUtil3D::filter(CTexture* source, CTexture* target, int texelCount, CTexture* depthTarget,
                     const int xOffsets[5], const int yOffsets[5], float scale, float bias)
{
    IDriver* driver = m_driver.get();
    assert(driver && "CUtil3D used before init");
    // One texel step in texture coordinates, used for both axes: with texelCount 256, an offset of
    // 2 moves the sample by 2/256, or 0.0078125.
    const float d = 1.0f / float(texelCount);
    const float corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    // Each of the six vertices takes 13 floats: a position and five coordinate pairs.
    float* out = static_cast<float*>(m_fiveSetBuffer->lock(6));
    for (auto& c : corners)
    {
        *out++ = c[0];
        *out++ = c[1];
        *out++ = 0.5f;
        for (int i = 0; i < 5; ++i)
        {
            *out++ = c[0] + d * float(xOffsets[i]);
            *out++ = c[1] + d * float(yOffsets[i]);
        }
    }
    m_fiveSetBuffer->unlock();

    // Clamping makes samples beyond the border repeat the edge texels instead of wrapping to the
    // far side. These settings stay on the source after the call.
    source->addressU = TADDRESS_CLAMP;
    source->addressV = TADDRESS_CLAMP;
    source->minFilter = TFILTER_POINT;
    source->magFilter = TFILTER_POINT;
    source->mipFilter = TFILTER_POINT;
    // The flags mark the new sampler settings as changed, as CTexture does for its own changes.
    source->filterChanged = true;
    source->addressChanged = true;

    driver->setRenderTarget(target, depthTarget, 0);
    driver->beginScene();
    driver->setVertexBuffer(m_fiveSetBuffer);
    // A view of 1 by 1 makes the unit corners above cover the target whatever its size in pixels.
    driver->setScreenOrthographic(1.0f, 1.0f, true);
    driver->setWorldMatrix(Util::CMatrix34::Identity);
    driver->setViewMatrix(Util::CMatrix34::Identity);
    driver->setVertexShader(nullptr);
    // Register c0 holds the averaging weight, one fifth for each sample, and both shaders read it.
    driver->setPixelShaderConstant4f(0, 0.2f, 0.2f, 0.2f, 0.2f);

    CStateBlock* block = &m_blurBlock;
    if (scale != 1.0f || bias != 0.0f)
    {
        // Dividing by 8 matches the x8 in the bright pass shader. The third value is c1.z, so this
        // pass writes an alpha of 0.
        driver->setPixelShaderConstant4f(1, scale / 8.0f, bias / 8.0f, 0.0f, 0.0f);
        block = &m_brightPassBlock;
    }
    // The shader samples t0 to t4 from five separate stages, so the same texture is bound to each
    // of them.
    for (int i = 0; i < 5; ++i)
        block->textures[i] = source;
    driver->setStateBlock(*block);
    driver->drawTriList(0, 2);
    driver->endScene();
    // The block must not keep the source alive: a pooled target would then
    // outlive its pool and die with this object inside the device's
    // destructor, after the device forgot its targets.
    for (int i = 0; i < 5; ++i)
        block->textures[i] = nullptr;
}
