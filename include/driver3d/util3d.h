// Screen-space drawing object: screen rectangles with or without texture
// coordinates, wireframe debug shapes, a torus builder and the five-tap image
// filter behind bloom (blur and bright pass, ps.1.4 programs).
//
// The device library creates one, initialises it with the device and releases
// its buffers at shutdown; the executable calls the same non-virtual operations
// on it, compiled from this one definition into both deliverables, so the
// field order and layout are shared (pinned below).
//
// Draws go to the driver's current targets and transforms; the three buffers
// are streamed (kind 3): every draw locks only the vertices it needs.
#pragma once

#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "util/obs_ptr.h"
#include "util/rgba.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Util
{
class CAABBox;
class CVector;
class CVector2;
} // namespace Util

namespace Driver3D
{
class CDevicePrimitiveSet;
class CTexture;
class IDriver;
} // namespace Driver3D

class CUtil3D
{
public:
    // Vertex formats of the three buffers.
    static const uint32_t POSITION_FORMAT = 0x1;       // position
    static const uint32_t ONE_SET_FORMAT = 0x800081;   // position, one 2-float set
    static const uint32_t FIVE_SET_FORMAT = 0x280AA81; // position, five 2-float sets
    static const uint32_t TWO_SET_FORMAT = 0x1000281;  // position, two 2-float sets

    // ps.1.4 programs of the filter: c0 scales the five-tap sum; the bright
    // pass first maps each tap to saturate(8 (tap c1.x + c1.y)) and writes
    // alpha c1.z.
    static const char* const BLUR_SHADER_TEXT;
    static const char* const BRIGHT_PASS_SHADER_TEXT;

    // A textured screen rectangle of drawRects.
    struct CRectUV
    {
        float x, y, w, h;
        float u0, u1; // u at x and at x + w
        float v0, v1; // v at y and at y + h
    };

    CUtil3D();
    ~CUtil3D();
    CUtil3D(const CUtil3D&) = delete;
    CUtil3D& operator=(const CUtil3D&) = delete;

    // Creates the three streamed buffers (std::runtime_error "Couldn't create
    // CUtil3D vertex buffer(s)" when one cannot be made, after release), then
    // the filter programs and their state blocks.
    void init(Driver3D::IDriver* driver);
    // Deletes the buffers and forgets the driver.
    void release();

    // Screen rectangles at depth 0.1 as a two-triangle strip with the current
    // state block; corners (x+w, y), (x+w, y+h), (x, y), (x, y+h).
    void drawScreenRect(float x, float y, float w, float h); // no vertex shader
    // With the vertex shader the caller selected.
    void drawScreenRectUV(float x, float y, float w, float h, float u0, float u1, float v0, float v1);
    // Two sets (u at x, u at x+w, v at y, v at y+h for each), no vertex shader.
    void drawScreenRect2UV(float x, float y, float w, float h, float u0, float u1, float v0, float v1,
                           float u0b, float u1b, float v0b, float v1b);
    // Two triangles per rectangle at depth z, with the caller's vertex shader.
    void drawRects(const std::vector<CRectUV>& rects, float z);

    // Wireframe debug shapes in a constant colour, no culling, no vertex shader.
    void drawBox(const Util::CAABBox& box, Util::CRGBA color);
    void drawColoredRect(float x, float y, float w, float h, Util::CRGBA color);
    void drawLine(const Util::CVector& from, const Util::CVector& to, Util::CRGBA color);
    void drawLineLoop(const std::vector<Util::CVector>& points, Util::CRGBA color);
    void drawLine2D(float x0, float y0, float x1, float y1, Util::CRGBA color);
    void drawTriangle2D(const Util::CVector2& p0, const Util::CVector2& p1, const Util::CVector2& p2,
                        Util::CRGBA color);
    // Solid rectangle in a constant colour with a blend mode (setBlendMode).
    void drawFilledRect(float x, float y, float w, float h, Util::CRGBA color, int blendMode);

    // Fills `set` with one list range over a new index buffer it owns and
    // returns a new vertex buffer (owned by the caller). Format: position,
    // normal when asked, then a 3-float tangent set and/or a 2-float
    // texture-coordinate set.
    void buildTorus(float majorRadius, float minorRadius, int rings, int sides, bool withTangents,
                    bool withNormals, bool withTexCoords, Driver3D::CDevicePrimitiveSet& set,
                    Driver3D::IVertexBuffer*& vertexBuffer);

    // Five-tap filter of `source` into `target` (and `depthTarget`) over the
    // unit square; tap i is offset by (xOffsets[i], yOffsets[i]) texels of
    // size 1 / texelCount. Scale 1 and bias 0 blur (average); anything else is
    // the bright pass: 0.2 x sum of saturate(scale x tap + bias), alpha 0.
    void filter(Driver3D::CTexture* source, Driver3D::CTexture* target, int texelCount,
                Driver3D::CTexture* depthTarget, const int xOffsets[5], const int yOffsets[5], float scale,
                float bias);

    Driver3D::IDriver* getDriver() const; // null before init and after the driver died
    Driver3D::IVertexBuffer* getPositionBuffer() const { return m_positionBuffer; }
    Driver3D::IVertexBuffer* getOneSetBuffer() const { return m_oneSetBuffer; }
    Driver3D::IVertexBuffer* getFiveSetBuffer() const { return m_fiveSetBuffer; }
    const Driver3D::CStateBlock& getBlurBlock() const { return m_blurBlock; }
    const Driver3D::CStateBlock& getBrightPassBlock() const { return m_brightPassBlock; }

private:
    friend struct CUtil3DLayout;

    void applyDebugState(Util::CRGBA color);
    void drawTemporary(uint32_t format, const float* vertices, uint32_t count, bool strip,
                       uint32_t primitives);

    Util::CObsPtr<Driver3D::IDriver> m_driver;
    Driver3D::IVertexBuffer* m_positionBuffer; // owned
    Driver3D::IVertexBuffer* m_oneSetBuffer;   // owned
    Driver3D::IVertexBuffer* m_fiveSetBuffer;  // owned
    Driver3D::CStateBlock m_blurBlock;
    Driver3D::CStateBlock m_brightPassBlock;
};

// Layout shared by both deliverables (64-bit Linux).
struct CUtil3DLayout
{
    static_assert(offsetof(CUtil3D, m_driver) == 0, "CUtil3D layout");
    static_assert(offsetof(CUtil3D, m_positionBuffer) == 8, "CUtil3D layout");
    static_assert(offsetof(CUtil3D, m_oneSetBuffer) == 16, "CUtil3D layout");
    static_assert(offsetof(CUtil3D, m_fiveSetBuffer) == 24, "CUtil3D layout");
    static_assert(offsetof(CUtil3D, m_blurBlock) == 32, "CUtil3D layout");
    static_assert(offsetof(CUtil3D, m_brightPassBlock) == 280, "CUtil3D layout");
};
static_assert(sizeof(CUtil3D) == 528, "CUtil3D layout");
