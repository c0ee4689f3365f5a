// The draw path of the device: Clear, the Draw* calls with their range checks,
// program selection and linking, and the flush of dirty state to GL through
// the GL-side cache (see device.h for the conventions kept here).
#include "device.h"

#include "d3d_values.h"

#include "ffp_generator.h"
#include "gl_cache.h"
#include "shaders.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace D3D9Impl
{
namespace
{
// Turns Direct3D state and draw calls into GL calls, sending for the most part what differs from
// the copy of GL's state kept in m_gl. A draw call makes the context current, gathers the vertex
// elements, checks its ranges and ends in draw, which picks a linked program, binds the
// framebuffer, then brings constants, raster state, samplers and vertex inputs up to date before
// the GL draw. Dirty flags decide which of these steps run, and their order matters because
// binding the framebuffer can raise flags that later steps read. The switches at the top map
// Direct3D enumerants to GL ones.
GLenum compareFunc(DWORD f)
{
    switch (f)
    {
    case D3DCMP_NEVER:
        return GL_NEVER;
    case D3DCMP_LESS:
        return GL_LESS;
    case D3DCMP_EQUAL:
        return GL_EQUAL;
    case D3DCMP_LESSEQUAL:
        return GL_LEQUAL;
    case D3DCMP_GREATER:
        return GL_GREATER;
    case D3DCMP_NOTEQUAL:
        return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL:
        return GL_GEQUAL;
    default:
        return GL_ALWAYS;
    }
}

// The names cross over: GL_INCR and GL_DECR clamp, so they stand for the SAT forms, while
// Direct3D's plain INCR and DECR wrap and need the _WRAP enumerants. With 8 stencil bits, 255
// stays 255 under INCRSAT and becomes 0 under INCR. KEEP and unknown values land in the default.
GLenum stencilOp(DWORD op)
{
    switch (op)
    {
    case D3DSTENCILOP_ZERO:
        return GL_ZERO;
    case D3DSTENCILOP_REPLACE:
        return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT:
        return GL_INCR;
    case D3DSTENCILOP_DECRSAT:
        return GL_DECR;
    case D3DSTENCILOP_INVERT:
        return GL_INVERT;
    case D3DSTENCILOP_INCR:
        return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR:
        return GL_DECR_WRAP;
    default:
        return GL_KEEP;
    }
}

// Unknown values fall back to GL_ONE, and so would D3DBLEND_BOTHSRCALPHA and
// D3DBLEND_BOTHINVSRCALPHA, which name a pair of factors; blendPair has to catch them before it
// calls this. The BLENDFACTOR forms read the constant that applyRasterState sets with
// glBlendColor.
GLenum blendFactor(DWORD b)
{
    switch (b)
    {
    case D3DBLEND_ZERO:
        return GL_ZERO;
    case D3DBLEND_ONE:
        return GL_ONE;
    case D3DBLEND_SRCCOLOR:
        return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR:
        return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA:
        return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
        return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA:
        return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA:
        return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR:
        return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR:
        return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT:
        return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR:
        return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR:
        return GL_ONE_MINUS_CONSTANT_COLOR;
    default:
        return GL_ONE;
    }
}

// Source and destination factors, with the two "both" forms that set both.
void blendPair(DWORD src, DWORD dst, GLenum& s, GLenum& d)
{
    // The pair forms are looked for in the source state alone, and once one matches the
    // destination state is ignored: BOTHSRCALPHA with a destination of ZERO still gives source
    // alpha and one minus source alpha.
    if (src == D3DBLEND_BOTHSRCALPHA)
    {
        s = GL_SRC_ALPHA;
        d = GL_ONE_MINUS_SRC_ALPHA;
        return;
    }
    if (src == D3DBLEND_BOTHINVSRCALPHA)
    {
        s = GL_ONE_MINUS_SRC_ALPHA;
        d = GL_SRC_ALPHA;
        return;
    }
    s = blendFactor(src);
    d = blendFactor(dst);
}

// ADD and unknown values share the default. GL_MIN and GL_MAX ignore the blend factors, so the
// factors sent along with them have no effect on the result.
GLenum blendEquation(DWORD op)
{
    switch (op)
    {
    case D3DBLENDOP_SUBTRACT:
        return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT:
        return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN:
        return GL_MIN;
    case D3DBLENDOP_MAX:
        return GL_MAX;
    default:
        return GL_FUNC_ADD;
    }
}

// WRAP and unknown values give GL_REPEAT. CLAMP becomes GL_CLAMP_TO_EDGE, which does not blend in
// the border colour; that colour is reached through BORDER. MIRRORONCE mirrors once around zero
// and clamps to the edge beyond that.
GLenum addressMode(DWORD a)
{
    switch (a)
    {
    case D3DTADDRESS_MIRROR:
        return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP:
        return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER:
        return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE:
        return GL_MIRROR_CLAMP_TO_EDGE;
    default:
        return GL_REPEAT;
    }
}

// The GL mode of a primitive type; false for an unknown type (GL_POINTS is 0,
// so the mode itself cannot say so).
bool primitiveMode(D3DPRIMITIVETYPE type, GLenum& mode)
{
    // mode is left untouched when the result is false, so a caller has to test the result before
    // using it.
    switch (type)
    {
    case D3DPT_POINTLIST:
        mode = GL_POINTS;
        return true;
    case D3DPT_LINELIST:
        mode = GL_LINES;
        return true;
    case D3DPT_LINESTRIP:
        mode = GL_LINE_STRIP;
        return true;
    case D3DPT_TRIANGLELIST:
        mode = GL_TRIANGLES;
        return true;
    case D3DPT_TRIANGLESTRIP:
        mode = GL_TRIANGLE_STRIP;
        return true;
    case D3DPT_TRIANGLEFAN:
        mode = GL_TRIANGLE_FAN;
        return true;
    default:
        return false;
    }
}

// Vertices (or indices) used by `count` primitives; 0 for an unknown type.
UINT elementsFor(D3DPRIMITIVETYPE type, UINT count)
{
    // Strips and fans share vertices between neighbours: a count of 4 needs 12 vertices as a
    // triangle list, 6 as a triangle strip or fan and 5 as a line strip. A count of 0 still gives
    // 1 or 2 for the strip and fan forms, which is why draw tests the count itself and does not
    // rely on a zero from here.
    switch (type)
    {
    case D3DPT_POINTLIST:
        return count;
    case D3DPT_LINELIST:
        return count * 2;
    case D3DPT_LINESTRIP:
        return count + 1;
    case D3DPT_TRIANGLELIST:
        return count * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return count + 2;
    default:
        return 0;
    }
}

// The size, type and normalize arguments of glVertexArrayAttribFormat. size is a component count
// or the token GL_BGRA, which GL accepts in its place to swap red and blue on reading.
struct AttribFormat
{
    GLint size;
    GLenum type;
    GLboolean normalized;
};

// Normalized types reach a float input scaled to 0..1 or -1..1, the others as plain converted
// numbers: a byte of 255 reads as 1.0 through UBYTE4N and as 255.0 through UBYTE4. Unknown types
// are taken as four floats.
AttribFormat attribFormat(unsigned declType)
{
    switch (declType)
    {
    case D3DDECLTYPE_FLOAT1:
        return {1, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT2:
        return {2, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT3:
        return {3, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT4:
        return {4, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_D3DCOLOR: // B,G,R,A bytes read as (R,G,B,A)
        return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};
    case D3DDECLTYPE_UBYTE4:
        return {4, GL_UNSIGNED_BYTE, GL_FALSE};
    case D3DDECLTYPE_SHORT2:
        return {2, GL_SHORT, GL_FALSE};
    case D3DDECLTYPE_SHORT4:
        return {4, GL_SHORT, GL_FALSE};
    case D3DDECLTYPE_UBYTE4N:
        return {4, GL_UNSIGNED_BYTE, GL_TRUE};
    case D3DDECLTYPE_SHORT2N:
        return {2, GL_SHORT, GL_TRUE};
    case D3DDECLTYPE_SHORT4N:
        return {4, GL_SHORT, GL_TRUE};
    case D3DDECLTYPE_USHORT2N:
        return {2, GL_UNSIGNED_SHORT, GL_TRUE};
    case D3DDECLTYPE_USHORT4N:
        return {4, GL_UNSIGNED_SHORT, GL_TRUE};
    // GL takes the packed 2_10_10_10 types with a size of 4 or GL_BGRA, hence the 4 here although
    // the Direct3D type names three components.
    case D3DDECLTYPE_UDEC3:
        return {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE};
    case D3DDECLTYPE_DEC3N:
        return {4, GL_INT_2_10_10_10_REV, GL_TRUE};
    case D3DDECLTYPE_FLOAT16_2:
        return {2, GL_HALF_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT16_4:
        return {4, GL_HALF_FLOAT, GL_FALSE};
    default:
        return {4, GL_FLOAT, GL_FALSE};
    }
}

// 4x4 inverse (row-major, Direct3D layout); false when singular.
bool invert(const D3DMATRIX& in, D3DMATRIX& out)
{
    // The sixteen expressions form the adjugate, and the inverse is the adjugate divided by the
    // determinant. The inverse of a transpose is the transpose of the inverse, so the same index
    // formulas serve row-major and column-major storage. The result is built in a local array,
    // which lets in and out be the same matrix.
    const float* m = &in.m[0][0];
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expands the determinant along the first row of m, reusing the cofactors already computed as
    // the first column of inv.
    float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // Only an exact zero counts as singular, and out is then left unwritten. A tiny nonzero
    // determinant passes and yields very large entries.
    if (det == 0.f)
        return false;
    det = 1.f / det;
    for (int i = 0; i < 16; ++i)
        (&out.m[0][0])[i] = inv[i] * det;
    return true;
}
} // namespace

// Hands out the live counters, not a copy: later draws change what the reference shows, so a
// caller that wants the calls made in between has to copy the struct first and subtract.
const GLBindingCalls& CDevice::bindingCalls() const
{
    return m_gl->calls;
}

// ---------------------------------------------------------------- framebuffer
void CDevice::forgetDeletedObjects()
{
    GLBindings& bound = m_gl->bound;
    // The cache remembers the deletion count it was last brought in line with, so a draw with no
    // deletions since then pays for one comparison here.
    if (bound.deletions == glObjectsDeleted)
        return;
    // A deleted object's name may come back (and a texture deleted while the
    // framebuffer was not bound stays attached): forget every name held.
    bound.textures.fill(~0u);
    // ~0u stands for unknown. Zero would not do, because zero is a genuine value meaning nothing
    // is bound, and a stage or slot that wants nothing would then be taken as up to date.
    for (auto& stream : bound.streams)
        stream.buffer = ~0u;
    bound.indices = ~0u;
    for (auto& attachment : bound.colour)
        attachment.texture = ~0u;
    bound.depth.texture = ~0u;
    bound.deletions = glObjectsDeleted;
    // Forgetting the names is not enough: bindStreams and the attachment pass of bindFramebuffer
    // run only when these flags are set. Textures need no flag, since applySamplers compares their
    // names on each draw for the units in use.
    m_streamsDirty = true;
    m_framebufferDirty = true;
}

// Brings the attachments of m_framebuffer in line with the render targets and depth surface set on
// the device, then makes it the draw framebuffer. The attachments are edited through GL's named
// calls, so the object need not be bound while they change. Clear and draw both come through here
// before they do anything that depends on the targets.
void CDevice::bindFramebuffer()
{
    forgetDeletedObjects();
    GLBindings& bound = m_gl->bound;
    unsigned& calls = m_gl->calls.framebuffer;
    if (m_framebufferDirty)
    {
        GLenum buffers[kMaxRenderTargets];
        for (unsigned i = 0; i < kMaxRenderTargets; ++i)
        {
            CSurface* rt = m_renderTargets[i];
            const GLenum attachment = GL_COLOR_ATTACHMENT0 + i;
            GLBindings::Attachment want;
            if (rt)
            {
                want.texture = rt->image().texture();
                want.level = GLint(rt->level());
                // A cube face is attached as a single layer, because glNamedFramebufferTexture on
                // a cube map would attach all six faces as a layered target. -1 marks an image
                // that is attached without a layer, and the sign picks the GL call below.
                want.layer = rt->image().kind() == CImage::Kind::Cube ? GLint(rt->face()) : -1;
                want.point = attachment;
            }
            if (bound.colour[i] != want)
            {
                if (want.layer >= 0)
                    glNamedFramebufferTextureLayer(m_framebuffer, attachment, want.texture, want.level,
                                                   want.layer);
                else
                    glNamedFramebufferTexture(m_framebuffer, attachment, want.texture, want.level);
                bound.colour[i] = want;
                ++calls;
            }
            // The draw buffer list follows the slots, so colour output i of the pixel program goes
            // to target i, and an empty slot discards its output. With targets in slots 0 and 2
            // the list starts GL_COLOR_ATTACHMENT0, GL_NONE, GL_COLOR_ATTACHMENT2.
            buffers[i] = rt ? attachment : GL_NONE;
        }
        if (!std::equal(buffers, buffers + kMaxRenderTargets, bound.drawBuffers.begin()))
        {
            glNamedFramebufferDrawBuffers(m_framebuffer, GLsizei(kMaxRenderTargets), buffers);
            std::copy(buffers, buffers + kMaxRenderTargets, bound.drawBuffers.begin());
            ++calls;
        }
        GLBindings::Attachment depth;
        if (m_depthStencil)
        {
            // Any depth format other than D16 is treated as carrying stencil bits and goes to the
            // combined attachment point. Clear and applyRasterState make the same test, so the
            // three have to change together when a format is added.
            depth.texture = m_depthStencil->image().texture();
            depth.point =
                m_depthStencil->format() != D3DFMT_D16 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        }
        if (bound.depth != depth)
        {
            // Detaching the combined point clears both depth and stencil; a
            // texture attached there replaces both itself, one attached to the
            // depth point alone would leave an old stencil behind.
            if (!depth.texture || depth.point != GL_DEPTH_STENCIL_ATTACHMENT)
            {
                glNamedFramebufferTexture(m_framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
                ++calls;
            }
            if (depth.texture)
            {
                glNamedFramebufferTexture(m_framebuffer, depth.point, depth.texture, 0);
                ++calls;
            }
            bound.depth = depth;
        }
        m_framebufferDirty = false;
        m_rasterDirty = true; // depth test depends on the depth buffer being there
    }
    // Only ColorFill binds another draw framebuffer, and it says so in the cache.
    if (bound.drawFramebuffer != m_framebuffer)
    {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_framebuffer);
        bound.drawFramebuffer = m_framebuffer;
        ++calls;
    }
}

// Marks by binding and not by effect: a bound target counts as written even when a colour mask or
// the depth state kept GL from changing it.
void CDevice::markTargetsWritten()
{
    for (CSurface* rt : m_renderTargets)
        if (rt)
            rt->image().markGpuWritten(rt->sub());
    if (m_depthStencil)
        m_depthStencil->image().markGpuWritten(m_depthStencil->sub());
}

// The arguments are checked before GL is touched: a nonzero count needs rectangles, a depth or
// stencil clear needs a depth surface, and at least one known flag must be set. A null pointer
// clears the whole viewport area, while a count of 0 with a rectangle pointer is accepted and
// clears no area.
HRESULT CDevice::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
    if ((count != 0) != (rects != nullptr) && !(count == 0 && rects))
        return D3DERR_INVALIDCALL;
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !m_depthStencil)
        return D3DERR_INVALIDCALL;
    if (!(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
        return D3DERR_INVALIDCALL;
    makeCurrent();
    bindFramebuffer();
    // The cleared area is the viewport, cut by the scissor when it is on, then
    // by each rectangle.
    LONG left = LONG(m_viewport.X), top = LONG(m_viewport.Y);
    LONG right = left + LONG(m_viewport.Width), bottom = top + LONG(m_viewport.Height);
    if (m_renderStates[D3DRS_SCISSORTESTENABLE])
    {
        // Intersects in place: a viewport from 0,0 to 640,480 with a scissor from 100,100 to
        // 800,200 leaves 100,100 to 640,200. Disjoint areas end with left at or beyond right, or
        // top at or beyond bottom, which the loop below skips.
        left = std::max(left, m_scissor.left);
        top = std::max(top, m_scissor.top);
        right = std::min(right, m_scissor.right);
        bottom = std::min(bottom, m_scissor.bottom);
    }
    // Clears write every channel; masks GL already holds are not sent again
    // (each change makes the driver validate its state at the next draw).
    GLRaster& raster = m_gl->raster;
    // Until the cache is valid its raster fields say nothing about GL, so the masks are sent
    // regardless. The valid flag itself is not raised here, because applyRasterState still has to
    // send the full state once.
    const bool known = m_gl->valid;
    if (!known || raster.colorMask != std::array<unsigned, 4>{15, 15, 15, 15})
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (!known || !raster.depthWrite)
        glDepthMask(GL_TRUE);
    if (!known || (raster.stencilWriteMask & 0xFF) != 0xFF)
    {
        glStencilMask(0xFF);
        raster.stencilWriteMask = 0xFF;
    }
    raster.allColourWritten();
    raster.depthWrite = true;
    // The masks were opened without regard to the render states, so the next draw has to compare
    // again and put the application's own masks back.
    m_rasterDirty = true;
    // GL's framebuffer is as large as its smallest attachment.
    unsigned fbWidth = ~0u, fbHeight = ~0u;
    for (CSurface* rt : m_renderTargets)
        if (rt)
        {
            fbWidth = std::min(fbWidth, rt->width());
            fbHeight = std::min(fbHeight, rt->height());
        }
    if (m_depthStencil)
    {
        fbWidth = std::min(fbWidth, m_depthStencil->width());
        fbHeight = std::min(fbHeight, m_depthStencil->height());
    }
    const std::array<float, 4> c = colourOf(color);
    // Depth is clamped to 0..1, so a z of 1.5 clears to 1 and a negative one to 0.
    const float depth = std::min(1.f, std::max(0.f, z));
    const D3DRECT whole = {left, top, right, bottom};
    const DWORD n = rects ? count : 1;
    for (DWORD i = 0; i < n; ++i)
    {
        const D3DRECT& r = rects ? rects[i] : whole;
        const LONG x0 = std::max(left, r.x1), y0 = std::max(top, r.y1);
        const LONG x1 = std::min(right, r.x2), y1 = std::min(bottom, r.y2);
        // Empty intersections are skipped, including rectangles whose x1 is not below x2.
        // glScissor raises an error on a negative width or height, and the clear would then run
        // with the previous scissor.
        if (x0 >= x1 || y0 >= y1)
            continue;
        // A clear of the whole framebuffer goes without the scissor: with it on,
        // llvmpipe clears through a slower path even when it covers everything.
        if (x0 == 0 && y0 == 0 && LONG(x1) >= LONG(fbWidth) && LONG(y1) >= LONG(fbHeight))
        {
            if (!known || raster.scissor)
                glDisable(GL_SCISSOR_TEST);
            // The scissor goes off in GL and in the cache alike. m_rasterDirty, set above, makes
            // the next draw turn it on again if the render state asks for it.
            raster.scissorSet(false);
        }
        else
        {
            glEnable(GL_SCISSOR_TEST);
            glScissor(x0, y0, x1 - x0, y1 - y0);
            raster.scissorSet(x0, y0, x1 - x0, y1 - y0);
        }
        // glClearBufferfv names a draw buffer by index, and that index equals the target slot
        // because bindFramebuffer puts attachment t at position t of the draw buffer list. The
        // bound targets all take the same colour.
        if (flags & D3DCLEAR_TARGET)
            for (unsigned t = 0; t < kMaxRenderTargets; ++t)
                if (m_renderTargets[t])
                    glClearBufferfv(GL_COLOR, GLint(t), c.data());
        const bool clearDepth = (flags & D3DCLEAR_ZBUFFER) != 0;
        // A stencil request on a D16 surface is dropped without an error. The pointer can be
        // followed here, since a stencil flag without a depth surface was turned away at the top.
        const bool clearStencil = (flags & D3DCLEAR_STENCIL) != 0 && m_depthStencil->format() != D3DFMT_D16;
        if (clearDepth && clearStencil)
            glClearBufferfi(GL_DEPTH_STENCIL, 0, depth, GLint(stencil & 0xFF));
        else if (clearDepth)
            glClearBufferfv(GL_DEPTH, 0, &depth);
        else if (clearStencil)
        {
            const GLint s = GLint(stencil & 0xFF);
            glClearBufferiv(GL_STENCIL, 0, &s);
        }
    }
    markTargetsWritten();
    return D3D_OK;
}

// ---------------------------------------------------------------- raster state
void CDevice::applyRasterState(GLenum mode)
{
    // Builds the complete state for the draw in want, compares it group by group with what GL
    // holds, sends the differences and then records want as held. want is filled even for features
    // that are switched off, so the record describes what GL was really sent.
    const auto& rs = m_renderStates;
    GLRaster want;
    const bool hasDepth = m_depthStencil != nullptr;
    const bool hasStencil = hasDepth && m_depthStencil->format() != D3DFMT_D16;
    // Without a depth surface the depth and stencil tests are off whatever the render states say.
    // This is why bindFramebuffer raises m_rasterDirty after it has gone through the attachments.
    want.depthTest = hasDepth && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
    want.depthWrite = rs[D3DRS_ZWRITEENABLE] != 0;
    want.depthFunc = compareFunc(rs[D3DRS_ZFUNC]);
    // Cull modes name the winding on screen (y down). GL's front face is
    // declared clockwise in window space, which with the top-left origin is
    // clockwise on screen: CULL_CW culls GL front faces, CULL_CCW back faces.
    want.frontFace = GL_CW;
    want.cull = rs[D3DRS_CULLMODE] == D3DCULL_CW || rs[D3DRS_CULLMODE] == D3DCULL_CCW;
    want.cullFace = rs[D3DRS_CULLMODE] == D3DCULL_CW ? GL_FRONT : GL_BACK;
    want.polygonMode = rs[D3DRS_FILLMODE] == D3DFILL_POINT
                           ? GL_POINT
                           : (rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
    want.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
    blendPair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], want.srcRgb, want.dstRgb);
    want.eqRgb = blendEquation(rs[D3DRS_BLENDOP]);
    // Without separate alpha blending the alpha channel follows the colour factors and equation,
    // so the same separate GL calls serve both cases.
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE])
    {
        blendPair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], want.srcAlpha, want.dstAlpha);
        want.eqAlpha = blendEquation(rs[D3DRS_BLENDOPALPHA]);
    }
    else
    {
        want.srcAlpha = want.srcRgb;
        want.dstAlpha = want.dstRgb;
        want.eqAlpha = want.eqRgb;
    }
    want.blendColor = colourOf(rs[D3DRS_BLENDFACTOR]);
    want.stencil = hasStencil && rs[D3DRS_STENCILENABLE] != 0;
    // Front (clockwise on screen) faces use the plain stencil states; with
    // two-sided stencil, counter-clockwise faces use the CCW_ ones.
    const bool twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
    want.frontFunc = compareFunc(rs[D3DRS_STENCILFUNC]);
    want.backFunc = compareFunc(twoSided ? rs[D3DRS_CCW_STENCILFUNC] : rs[D3DRS_STENCILFUNC]);
    // One reference and one compare mask serve both faces, as Direct3D has no CCW_ forms of them.
    // GL holds them per face, so the cache carries back-side copies as well.
    want.stencilRef = GLint(rs[D3DRS_STENCILREF] & 0xFF);
    want.stencilMask = rs[D3DRS_STENCILMASK];
    want.stencilWriteMask = rs[D3DRS_STENCILWRITEMASK];
    // The order is that of glStencilOp: stencil test fails, depth test fails, both pass.
    want.frontOps = {stencilOp(rs[D3DRS_STENCILFAIL]), stencilOp(rs[D3DRS_STENCILZFAIL]),
                     stencilOp(rs[D3DRS_STENCILPASS])};
    want.backOps = twoSided ? std::array<GLenum, 3>{stencilOp(rs[D3DRS_CCW_STENCILFAIL]),
                                                    stencilOp(rs[D3DRS_CCW_STENCILZFAIL]),
                                                    stencilOp(rs[D3DRS_CCW_STENCILPASS])}
                            : want.frontOps;
    want.colorMask = {unsigned(rs[D3DRS_COLORWRITEENABLE] & 15), unsigned(rs[D3DRS_COLORWRITEENABLE1] & 15),
                      unsigned(rs[D3DRS_COLORWRITEENABLE2] & 15), unsigned(rs[D3DRS_COLORWRITEENABLE3] & 15)};
    want.scissor = rs[D3DRS_SCISSORTESTENABLE] != 0;
    // Direct3D gives the edges of the rectangle and GL wants origin and size: 10,20 to 110,70
    // becomes 10, 20, 100, 50. No y flip is applied.
    want.scissorRect = {int(m_scissor.left), int(m_scissor.top), int(m_scissor.right - m_scissor.left),
                        int(m_scissor.bottom - m_scissor.top)};
    want.viewport = {float(m_viewport.X), float(m_viewport.Y), float(m_viewport.Width),
                     float(m_viewport.Height)};
    want.depthRange = {m_viewport.MinZ, m_viewport.MaxZ};
    // Depth bias is in depth units (a float in the DWORD's bits); GL counts in
    // steps of the depth buffer's resolution.
    const float depthSteps = m_depthStencil && m_depthStencil->format() == D3DFMT_D16 ? 65535.f : 16777215.f;
    // A bias of 0.0001 becomes about 6.55 units on a D16 buffer and about 1678 units on the
    // others.
    want.offsetUnits = asFloat(rs[D3DRS_DEPTHBIAS]) * depthSteps;
    want.offsetFactor = asFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    // The size is a float kept in the DWORD's bits, and anything below one pixel is raised to one.
    want.pointSize = std::max(1.f, asFloat(rs[D3DRS_POINTSIZE]));
    // The low six bits pick the planes: a mask of 0x05 enables GL_CLIP_DISTANCE0 and
    // GL_CLIP_DISTANCE2 in the loop further down. With D3DRS_CLIPPING off, no plane is enabled
    // whatever the mask holds.
    want.clipMask = rs[D3DRS_CLIPPING] ? unsigned(rs[D3DRS_CLIPPLANEENABLE] & 0x3F) : 0;
    want.dither = rs[D3DRS_DITHERENABLE] != 0;

    GLRaster& have = m_gl->raster;
    // The first flush knows nothing about GL, so all forces every group to be sent, equal or not.
    const bool all = !m_gl->valid;
    auto toggle = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
    if (all || have.depthTest != want.depthTest)
        toggle(GL_DEPTH_TEST, want.depthTest);
    if (all || have.depthWrite != want.depthWrite)
        glDepthMask(want.depthWrite ? GL_TRUE : GL_FALSE);
    if (all || have.depthFunc != want.depthFunc)
        glDepthFunc(want.depthFunc);
    if (all || have.cull != want.cull)
        toggle(GL_CULL_FACE, want.cull);
    if (all || have.cullFace != want.cullFace)
        glCullFace(want.cullFace);
    if (all || have.frontFace != want.frontFace)
        glFrontFace(want.frontFace);
    if (all || have.polygonMode != want.polygonMode)
        glPolygonMode(GL_FRONT_AND_BACK, want.polygonMode);
    if (all || have.blend != want.blend)
        toggle(GL_BLEND, want.blend);
    if (all || have.srcRgb != want.srcRgb || have.dstRgb != want.dstRgb || have.srcAlpha != want.srcAlpha ||
        have.dstAlpha != want.dstAlpha)
        glBlendFuncSeparate(want.srcRgb, want.dstRgb, want.srcAlpha, want.dstAlpha);
    if (all || have.eqRgb != want.eqRgb || have.eqAlpha != want.eqAlpha)
        glBlendEquationSeparate(want.eqRgb, want.eqAlpha);
    if (all || have.blendColor != want.blendColor)
        glBlendColor(want.blendColor[0], want.blendColor[1], want.blendColor[2], want.blendColor[3]);
    if (all || have.stencil != want.stencil)
        toggle(GL_STENCIL_TEST, want.stencil);
    if (all || have.stencilWriteMask != want.stencilWriteMask)
        glStencilMask(want.stencilWriteMask);
    // Stencil functions and operations take a path of their own because a draw may leave one face
    // unsent. That function edits the cache directly, and the end of this one has to preserve what
    // it wrote there.
    applyStencilTests(want, all, stencilFaces(want, mode));
    // Bits 1, 2, 4 and 8 of a write mask are red, green, blue and alpha, so a mask of 7 writes the
    // colour and keeps the destination's alpha. Each render target has its own mask, hence the
    // indexed call.
    for (unsigned i = 0; i < kMaxRenderTargets; ++i)
        if (all || have.colorMask[i] != want.colorMask[i])
        {
            const unsigned m = want.colorMask[i];
            glColorMaski(i, (m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
        }
    if (all || have.scissor != want.scissor)
        toggle(GL_SCISSOR_TEST, want.scissor);
    if (all || have.scissorRect != want.scissorRect)
        glScissor(want.scissorRect[0], want.scissorRect[1], want.scissorRect[2], want.scissorRect[3]);
    if (all || have.viewport != want.viewport)
        glViewportIndexedf(0, want.viewport[0], want.viewport[1], want.viewport[2], want.viewport[3]);
    if (all || have.depthRange != want.depthRange)
        glDepthRangef(want.depthRange[0], want.depthRange[1]);
    // The enables depend on nothing but these two values, so one comparison covers them as well.
    // All three offset modes are switched together, because the fill mode decides which of them
    // applies to a polygon.
    if (all || have.offsetUnits != want.offsetUnits || have.offsetFactor != want.offsetFactor)
    {
        const bool on = want.offsetUnits != 0.f || want.offsetFactor != 0.f;
        toggle(GL_POLYGON_OFFSET_FILL, on);
        toggle(GL_POLYGON_OFFSET_LINE, on);
        toggle(GL_POLYGON_OFFSET_POINT, on);
        glPolygonOffset(want.offsetFactor, want.offsetUnits);
    }
    if (all || have.pointSize != want.pointSize)
        glPointSize(want.pointSize);
    if (all || have.clipMask != want.clipMask)
        for (unsigned i = 0; i < kMaxClipPlanes; ++i)
            toggle(GL_CLIP_DISTANCE0 + i, (want.clipMask >> i) & 1);
    if (all || have.dither != want.dither)
        toggle(GL_DITHER, want.dither);
    // The stencil function and operations of each face were brought up to
    // date (or left behind) by applyStencilTests.
    const GLenum frontFunc = have.frontFunc, backFunc = have.backFunc;
    const GLint backRef = have.backStencilRef;
    const GLuint backMask = have.backStencilMask;
    const GLint frontRef = have.stencilRef;
    const GLuint frontMask = have.stencilMask;
    const std::array<GLenum, 3> frontOps = have.frontOps, backOps = have.backOps;
    // The struct copy would replace the stencil fields with wanted values that GL may not have
    // received for a skipped face. The held ones are therefore saved first and put back
    // afterwards; losing them would make a stale face look up to date.
    have = want;
    have.frontFunc = frontFunc, have.backFunc = backFunc;
    have.stencilRef = frontRef, have.stencilMask = frontMask;
    have.backStencilRef = backRef, have.backStencilMask = backMask;
    have.frontOps = frontOps, have.backOps = backOps;
    m_gl->valid = true;
    m_rasterDirty = false;
}

// Returns the faces that a draw of this mode can rasterise while stencil is on, and 0 when it is
// off. A face that is both in this set and in m_staleStencilFaces makes draw flush the raster
// state. Culling front faces leaves the back bit, culling back faces the front bit.
unsigned CDevice::stencilFaces(const GLRaster& raster, GLenum mode)
{
    if (!raster.stencil)
        return 0;
    // Points and lines are front-facing; polygons (in any fill mode) are
    // culled by the side they show.
    const bool polygons = mode == GL_TRIANGLES || mode == GL_TRIANGLE_STRIP || mode == GL_TRIANGLE_FAN;
    if (!polygons)
        return kStencilFront;
    if (!raster.cull)
        return kStencilFront | kStencilBack;
    return raster.cullFace == GL_FRONT ? kStencilBack : kStencilFront;
}

// faces names the sides this draw shows, and all overrides it on the first flush. Functions and
// operations are handled as two independent groups, each choosing between one shared GL call and
// calls per face. The cache is updated with every send, so it mirrors GL at each step.
void CDevice::applyStencilTests(const GLRaster& want, bool all, unsigned faces)
{
    // A face the draw does not rasterise keeps whatever GL holds: the
    // shadow-volume passes alternate the culled side with each face's own
    // operations, and a face left behind is brought up to date by the first
    // draw that shows it (m_staleStencilFaces, checked in draw). One call for
    // both faces when they are both sent with equal values, a separate call
    // per face otherwise.
    GLRaster& have = m_gl->raster;
    const bool front = all || (faces & kStencilFront);
    const bool back = all || (faces & kStencilBack);
    // One call serves both faces when they want the same and either both are
    // sent or the other one already holds it.
    auto oneCall = [](bool agree, bool sendFront, bool sendBack, bool frontHolds, bool backHolds)
    { return agree && ((sendFront && sendBack) || (sendFront && backHolds) || (sendBack && frontHolds)); };

    auto frontFuncHolds = [&]
    {
        return have.frontFunc == want.frontFunc && have.stencilRef == want.stencilRef &&
               have.stencilMask == want.stencilMask;
    };
    auto backFuncHolds = [&]
    {
        return have.backFunc == want.backFunc && have.backStencilRef == want.stencilRef &&
               have.backStencilMask == want.stencilMask;
    };
    // Both answers are taken before anything is sent, since the calls below change the cache and
    // with it what the lambdas return.
    const bool frontFuncHeld = frontFuncHolds(), backFuncHeld = backFuncHolds();
    const bool sendFrontFunc = front && (all || !frontFuncHeld);
    const bool sendBackFunc = back && (all || !backFuncHeld);
    // Suppose both faces want the same function, the front already holds it and the back does not.
    // sendFrontFunc is false, sendBackFunc and frontFuncHeld are true, so a single glStencilFunc
    // is chosen; it merely gives the front its present values again.
    if (oneCall(want.frontFunc == want.backFunc, sendFrontFunc, sendBackFunc, frontFuncHeld, backFuncHeld))
    {
        glStencilFunc(want.frontFunc, want.stencilRef, want.stencilMask);
        m_gl->calls.stencilState += 1;
        have.frontFunc = have.backFunc = want.frontFunc;
        have.stencilRef = have.backStencilRef = want.stencilRef;
        have.stencilMask = have.backStencilMask = want.stencilMask;
    }
    else
    {
        // One face's function, reference and compare mask, and what GL now holds.
        auto funcSeparate = [&](GLenum face, GLenum func, GLenum& heldFunc, GLint& heldRef, GLuint& heldMask)
        {
            glStencilFuncSeparate(face, func, want.stencilRef, want.stencilMask);
            m_gl->calls.stencilSeparate += 1;
            m_gl->calls.stencilState += 1;
            heldFunc = func;
            heldRef = want.stencilRef;
            heldMask = want.stencilMask;
        };
        if (sendFrontFunc)
            funcSeparate(GL_FRONT, want.frontFunc, have.frontFunc, have.stencilRef, have.stencilMask);
        if (sendBackFunc)
            funcSeparate(GL_BACK, want.backFunc, have.backFunc, have.backStencilRef, have.backStencilMask);
    }

    const bool frontOpsHeld = have.frontOps == want.frontOps;
    const bool backOpsHeld = have.backOps == want.backOps;
    const bool sendFrontOps = front && (all || !frontOpsHeld);
    const bool sendBackOps = back && (all || !backOpsHeld);
    if (oneCall(want.frontOps == want.backOps, sendFrontOps, sendBackOps, frontOpsHeld, backOpsHeld))
    {
        glStencilOp(want.frontOps[0], want.frontOps[1], want.frontOps[2]);
        m_gl->calls.stencilState += 1;
        have.frontOps = have.backOps = want.frontOps;
    }
    else
    {
        auto opsSeparate = [&](GLenum face, const std::array<GLenum, 3>& ops, std::array<GLenum, 3>& held)
        {
            glStencilOpSeparate(face, ops[0], ops[1], ops[2]);
            m_gl->calls.stencilSeparate += 1;
            m_gl->calls.stencilState += 1;
            held = ops;
        };
        if (sendFrontOps)
            opsSeparate(GL_FRONT, want.frontOps, have.frontOps);
        if (sendBackOps)
            opsSeparate(GL_BACK, want.backOps, have.backOps);
    }
    // Evaluated again after the sends. A face that was due is now equal to want, so a stale bit
    // can remain only for a face this draw does not show.
    const bool frontStale = !frontFuncHolds() || have.frontOps != want.frontOps;
    const bool backStale = !backFuncHolds() || have.backOps != want.backOps;
    m_staleStencilFaces = (frontStale ? kStencilFront : 0u) | (backStale ? kStencilBack : 0u);
}

namespace
{
// The GL sampler parameters of a stage's sampler states (all but compare).
void samplerParameters(const std::array<DWORD, 14>& ss, GLSampler& want)
{
    want.wrap = {GLint(addressMode(ss[D3DSAMP_ADDRESSU])), GLint(addressMode(ss[D3DSAMP_ADDRESSV])),
                 GLint(addressMode(ss[D3DSAMP_ADDRESSW]))};
    want.border = colourOf(ss[D3DSAMP_BORDERCOLOR]);
    // The filter enumerants rise from NONE through POINT and LINEAR to ANISOTROPIC, so this
    // comparison treats anisotropic filtering as linear too.
    const bool magLinear = ss[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
    const bool minLinear = ss[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
    // The first half of a GL name is the filter within a mip level, the second half the filter
    // between levels: a linear MINFILTER with a POINT mip filter gives GL_LINEAR_MIPMAP_NEAREST. A
    // mip filter of NONE takes the default, where GL reads the base level alone.
    switch (ss[D3DSAMP_MIPFILTER])
    {
    case D3DTEXF_POINT:
        want.minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        break;
    case D3DTEXF_LINEAR:
    case D3DTEXF_ANISOTROPIC:
        want.minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        break;
    default:
        want.minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
        break;
    }
    want.magFilter = magLinear ? GL_LINEAR : GL_NEAREST;
    const bool anisotropic =
        ss[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC || ss[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC;
    // The degree counts when either filter is ANISOTROPIC and is held to 1..16: a stored 0 gives 1
    // and a stored 32 gives 16.
    want.anisotropy =
        anisotropic ? float(std::max<DWORD>(1, std::min<DWORD>(16, ss[D3DSAMP_MAXANISOTROPY]))) : 1.f;
    want.lodBias = asFloat(ss[D3DSAMP_MIPMAPLODBIAS]);
    // MAXMIPLEVEL names the most detailed level that may be used, and level 0 is the largest
    // image, so it becomes the lower bound of GL's level of detail. A value of 2 keeps levels 0
    // and 1 from being read.
    want.minLod = float(ss[D3DSAMP_MAXMIPLEVEL]);
}
} // namespace

// Brings the first texture units in line with the stages: the texture by name, the filtering by
// sampler object. units follows from the highest sampler register the pixel program declares, so
// stages above it keep their old bindings and their dirty flags until a program needs them.
void CDevice::applySamplers(unsigned units, uint32_t depthSamplers)
{
    GLBindings& bound = m_gl->bound;
    for (unsigned stage = 0; stage < units; ++stage)
    {
        ITextureImpl* texture = m_textureImpls[stage];
        const GLuint name = texture ? texture->image().texture() : 0;
        if (bound.textures[stage] != name)
        {
            glBindTextureUnit(stage, name);
            bound.textures[stage] = name;
        }
        // A depth texture read by a shadow sampler compares (GL's default
        // function, less-equal: 1 where the reference is not behind the stored
        // depth); filtered linearly that is 2 x 2 percentage-closer filtering.
        const bool compare = (depthSamplers >> stage) & 1u;
        GLSampler& want = m_gl->samplerStates[stage];
        // Whether a stage compares depends on the program and its textures and not on the sampler
        // states, so it is tested apart. The same stage can switch between plain and comparing
        // reads without a sampler state having changed.
        if (!m_samplerDirty[stage] && want.compare == compare)
            continue;
        want.compare = compare;
        // When compare alone has changed, the other fields of want still hold the right
        // translation and are kept.
        if (m_samplerDirty[stage])
            samplerParameters(m_samplerStates[stage], want);
        m_samplerDirty[stage] = false;
        // The unit takes the object made for these parameters; a steady frame
        // sets no sampler parameter at all.
        const GLuint object = samplerObject(want);
        if (m_gl->samplers[stage] != object)
        {
            glBindSampler(stage, object);
            m_gl->samplers[stage] = object;
        }
    }
}

// Finds or creates the sampler object for one exact set of parameters, so stages with equal states
// share an object. An object is not altered once it is in the table, because several units may be
// using it. The table grows by one entry for each new set it meets.
GLuint CDevice::samplerObject(const GLSampler& want)
{
    auto found = m_gl->samplerObjects.find(want);
    if (found != m_gl->samplerObjects.end())
        return found->second;
    GLuint s = 0;
    glCreateSamplers(1, &s);
    const GLenum wrapNames[3] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R};
    for (unsigned i = 0; i < 3; ++i)
        glSamplerParameteri(s, wrapNames[i], want.wrap[i]);
    glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, want.border.data());
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, want.magFilter);
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, want.minFilter);
    glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY, want.anisotropy);
    glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, want.lodBias);
    glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, want.minLod);
    glSamplerParameteri(s, GL_TEXTURE_COMPARE_MODE, want.compare ? GL_COMPARE_REF_TO_TEXTURE : GL_NONE);
    // Ten is the number of parameter calls above, three wrap modes and seven others, and has to
    // follow them when one is added or removed.
    m_gl->calls.samplerParameters += 10;
    m_gl->samplerObjects.emplace(want, s);
    return s;
}

// ---------------------------------------------------------------- programs
bool CDevice::gatherElements()
{
    // The list built here is the one layout that range checks, program generation and vertex
    // binding all read. A declaration takes precedence over the FVF code, and the list is rebuilt
    // only after the inputs have been marked dirty.
    if (!m_inputsDirty)
        return true;
    // Read in place (a declaration) or into a kept scratch list (an FVF): a
    // layout switch allocates nothing once the lists have grown.
    m_fvfElements.clear();
    if (!m_declaration && m_fvf)
        elementsOfFvf(m_fvf, m_fvfElements);
    const std::vector<D3DVERTEXELEMENT9>& source = m_declaration ? m_declaration->elements() : m_fvfElements;
    m_elements.clear();
    for (const D3DVERTEXELEMENT9& e : source)
        m_elements.push_back({e.Stream, e.Offset, e.Type, e.Usage, e.UsageIndex});
    m_inputsDirty = false;
    m_programDirty = true; // the layout shapes the fixed-function vertex program
    // Clearing this makes draw run bindVertexInputs again even when the same vertex program is
    // chosen, because its inputs may now come from other streams, offsets or types.
    m_boundVertexProgram = nullptr;
    return !m_elements.empty();
}

// What the vertex layout offers the fixed-function vertex program.
Ffp::VertexLayout CDevice::fixedFunctionLayout() const
{
    Ffp::VertexLayout layout;
    // Elements that match no case, such as a second normal or a third colour, leave the layout
    // unchanged. Two declarations that differ only in these lead to the same layout and can share
    // one generated program.
    for (const VertexElement& e : m_elements)
    {
        if (e.usage == D3DDECLUSAGE_POSITIONT)
            layout.positionT = true;
        else if (e.usage == D3DDECLUSAGE_NORMAL && e.usageIndex == 0)
            layout.normal = true;
        else if (e.usage == D3DDECLUSAGE_COLOR && e.usageIndex < 2)
            (e.usageIndex == 0 ? layout.diffuse : layout.specular) = true;
        else if (e.usage == D3DDECLUSAGE_TEXCOORD && e.usageIndex < 8)
            layout.texCoordDims[e.usageIndex] = uint8_t(declTypeComponents(e.type));
    }
    // Skinned formats drawn without a vertex program: only their positions
    // are read, as their format does not describe the rest of the layout.
    const DWORD position = m_fvf & D3DFVF_POSITION_MASK;
    layout.positionsOnly = !m_declaration && position >= D3DFVF_XYZB1 && position <= D3DFVF_XYZB5;
    return layout;
}

// Gathers the state from which the fixed-function keys are made. The pointers refer to the
// device's own arrays, so the view must not outlive the device and shows changes made after it was
// taken.
Ffp::StateView CDevice::fixedFunctionState() const
{
    Ffp::StateView view;
    view.renderStates = m_renderStates.data();
    for (unsigned i = 0; i < kMaxStages; ++i)
    {
        view.stageStates[i] = m_stageStates[i].data();
        if (ITextureImpl* texture = m_textureImpls[i])
            view.textureKinds[i] = int(texture->image().kind());
    }
    // Enabled lights are packed into consecutive slots in the order m_lights yields them, up to
    // Ffp::kLights. If it yields light 0, a disabled light 2 and light 3, then light 3 takes slot
    // 1. uploadConstants packs the values in the same way.
    for (const auto& light : m_lights)
        if (light.second.second && view.lightCount < Ffp::kLights)
            view.lightTypes[view.lightCount++] = light.second.first.Type;
    view.vertexShader = m_vertexShader != nullptr;
    return view;
}

// The epilogues a draw needs: the alpha test with its function, fog, clip planes.
Ffp::EpilogueKey CDevice::epilogueKey() const
{
    const auto& rs = m_renderStates;
    Ffp::EpilogueKey key;
    const DWORD func = rs[D3DRS_ALPHAFUNC];
    // A disabled test and an out-of-range function both become ALWAYS, so states that reject no
    // pixel share one key and no extra program is linked for them.
    key.alphaFunc = rs[D3DRS_ALPHATESTENABLE] && func >= D3DCMP_NEVER && func < D3DCMP_ALWAYS
                        ? unsigned(func)
                        : unsigned(D3DCMP_ALWAYS);
    key.fog = rs[D3DRS_FOGENABLE] != 0 &&
              (rs[D3DRS_FOGTABLEMODE] == D3DFOG_LINEAR || rs[D3DRS_FOGVERTEXMODE] == D3DFOG_LINEAR);
    key.clip = rs[D3DRS_CLIPPING] != 0 && (rs[D3DRS_CLIPPLANEENABLE] & 0x3F) != 0;
    return key;
}

// Returns the compiled epilogue for one side, compiling it on the first use of its key. The field
// that the side does not read is set to a fixed value first, so a change of the alpha function
// compiles no new vertex epilogue. A failed compile is not stored, and the next request tries
// again.
GLuint CDevice::epilogueStage(bool pixel, const Ffp::EpilogueKey& key)
{
    // The vertex side depends on fog and clipping, the pixel side on fog and
    // the alpha test.
    Ffp::EpilogueKey used = key;
    if (pixel)
        used.clip = false;
    else
        used.alphaFunc = D3DCMP_ALWAYS;
    auto& cache = pixel ? m_pixelEpilogues : m_vertexEpilogues;
    const auto found = cache.find(used.packed());
    if (found != cache.end())
        return found->second;
    const GLuint stage =
        pixel ? compileStage(GL_FRAGMENT_SHADER, Ffp::pixelEpilogueSource(used), "pixel epilogue")
              : compileStage(GL_VERTEX_SHADER, Ffp::vertexEpilogueSource(used), "vertex epilogue");
    if (stage)
        cache.emplace(used.packed(), stage);
    return stage;
}

// Keeps the chosen program until something marks it dirty, so a run of draws with unchanged state
// skips the lookups. A failed selection leaves the flag set, which makes the next draw try again.
LinkedProgram* CDevice::currentProgram()
{
    if (m_programDirty || !m_program)
    {
        m_program = selectProgram();
        m_programDirty = m_program == nullptr;
    }
    return m_program;
}

// Resolves a vertex and a pixel stage, either from the application's shader or from the
// fixed-function generators, adds the epilogues, and looks up or links the combination. Null means
// that a generated stage or an epilogue did not compile, or that the link failed; no entry is then
// added to m_programs.
LinkedProgram* CDevice::selectProgram()
{
    const ShaderTrans::Program* vertex = nullptr;
    const ShaderTrans::Program* pixel = nullptr;
    GLuint vertexStage = 0, pixelStage = 0;
    uint64_t vertexId = 0, pixelId = 0;
    // Generated stages are cached by their key: a steady frame compiles nothing.
    auto fixedFunction = [&](auto& cache, const auto& key, auto generate, GLenum stage,
                             const ShaderTrans::Program*& out, GLuint& glStage, uint64_t& id) -> bool
    {
        auto it = cache.find(key);
        if (it == cache.end())
        {
            // The Program sits behind a unique_ptr, so its address survives the move of the entry
            // into the cache. That address is handed out below and ends up in
            // LinkedProgram::vertex.
            FixedFunctionStage entry;
            entry.program = std::make_unique<ShaderTrans::Program>(generate(key));
            entry.stage = compileStage(stage, entry.program->glsl, "fixed-function program");
            // A stage that does not compile is dropped before it gets an id or a cache entry, and
            // the selection as a whole fails.
            if (!entry.stage)
                return false;
            entry.id = nextShaderId();
            it = cache.emplace(key, std::move(entry)).first;
        }
        out = it->second.program.get();
        glStage = it->second.stage;
        id = it->second.id;
        return true;
    };
    // Fixed-function state is only gathered when a side is generated.
    Ffp::StateView state;
    if (!m_vertexShader || !m_pixelShader)
        state = fixedFunctionState();
    if (m_vertexShader)
    {
        vertex = &m_vertexShader->program();
        vertexStage = m_vertexShader->stage();
        vertexId = m_vertexShader->id();
    }
    else if (!fixedFunction(m_fixedFunctionVertex, Ffp::makeVertexKey(fixedFunctionLayout(), state),
                            Ffp::generateVertexProgram, GL_VERTEX_SHADER, vertex, vertexStage, vertexId))
        return nullptr;
    uint32_t depthSamplers = 0;
    if (m_pixelShader)
    {
        pixel = &m_pixelShader->program();
        pixelStage = m_pixelShader->stage();
        pixelId = m_pixelShader->id();
        // Depth textures at 2D samplers take the program's form that compares.
        uint32_t depth = 0;
        for (const ShaderTrans::Sampler& sampler : pixel->samplers)
            if (sampler.kind == ShaderTrans::SamplerKind::Tex2D && sampler.reg < kMaxStages &&
                m_textureImpls[sampler.reg] && m_textureImpls[sampler.reg]->image().format().depth)
                depth |= 1u << sampler.reg;
        GLuint formStage = 0;
        uint64_t formId = 0;
        // depth has one bit per sampler register, so a depth texture at register 3 gives 0x8. If
        // the shader offers no comparing form, the plain stage stays and depthSamplers stays 0,
        // which keeps applySamplers from turning comparison on. The two have to agree, because GL
        // leaves the result undefined when a sampler's compare mode does not fit its type in the
        // shader.
        if (depth && m_pixelShader->depthForm(depth, formStage, formId))
        {
            pixelStage = formStage;
            pixelId = formId;
            depthSamplers = depth;
        }
    }
    else if (!fixedFunction(m_fixedFunctionPixel, Ffp::makePixelKey(state), Ffp::generatePixelProgram,
                            GL_FRAGMENT_SHADER, pixel, pixelStage, pixelId))
        return nullptr;

    const Ffp::EpilogueKey epilogue = epilogueKey();
    // The ids of the two stages and the packed epilogue key identify a link. The comparing form of
    // a pixel shader brings its own id, so it is linked and cached apart from the plain form.
    const auto key = std::make_tuple(vertexId, pixelId, epilogue.packed());
    auto found = m_programs.find(key);
    if (found != m_programs.end())
        return &found->second;
    const GLuint vertexEpilogue = epilogueStage(false, epilogue),
                 pixelEpilogue = epilogueStage(true, epilogue);
    if (!vertexEpilogue || !pixelEpilogue)
        return nullptr;

    LinkedProgram linked;
    ++m_builtPrograms;
    linked.program = glCreateProgram();
    // Each side is made of two shader objects, the main stage and its epilogue, which GL joins at
    // link time. That lets one compiled shader be combined with several epilogues without being
    // compiled again.
    glAttachShader(linked.program, vertexStage);
    glAttachShader(linked.program, vertexEpilogue);
    glAttachShader(linked.program, pixelStage);
    glAttachShader(linked.program, pixelEpilogue);
    glLinkProgram(linked.program);
    GLint ok = 0;
    glGetProgramiv(linked.program, GL_LINK_STATUS, &ok);
    if (!ok)
    {
        char log[4096] = {};
        glGetProgramInfoLog(linked.program, sizeof log, nullptr, log);
        fprintf(stderr, "Direct3D 9 stand-in: program link failed: %s\n", log);
        // The failed program is deleted and left out of the cache, so a later draw attempts the
        // link again and reports again.
        glDeleteProgram(linked.program);
        return nullptr;
    }
    const Ffp::ProgramUniforms uniforms(linked.program);
    // Locations are looked up once per link and kept, so a draw makes no queries. A uniform the
    // linked program does not have is marked by a negative location, which the upload code tests
    // for.
    m_gl->calls.uniformQueries += uniforms.queries();
    linked.vertex = vertex;
    linked.vc = uniforms.location("lf_vc");
    linked.vi = uniforms.location("lf_vi");
    linked.vb = uniforms.location("lf_vb");
    linked.pc = uniforms.location("lf_pc");
    linked.pi = uniforms.location("lf_pi");
    linked.pb = uniforms.location("lf_pb");
    linked.halfPixel = uniforms.location("lf_dev_halfPixel");
    linked.clipPlanes = uniforms.location("lf_dev_clipPlanes");
    linked.clipMask = uniforms.location("lf_dev_clipMask");
    linked.alphaFunc = uniforms.location("lf_dev_alphaFunc");
    linked.alphaRef = uniforms.location("lf_dev_alphaRef");
    linked.ffp = Ffp::findUniforms(uniforms);
    // Register counts are capped at the device's own limits, so a shader that claims more does not
    // make an upload ask for registers the device does not offer.
    linked.vertexFloats = std::min(vertex->floatRegisters, kVertexFloatConstants);
    linked.vertexInts = std::min(vertex->intRegisters, kIntConstants);
    linked.vertexBools = std::min(vertex->boolRegisters, kBoolConstants);
    linked.pixelFloats = std::min(pixel->floatRegisters, kPixelFloatConstants);
    linked.pixelInts = std::min(pixel->intRegisters, kIntConstants);
    linked.pixelBools = std::min(pixel->boolRegisters, kBoolConstants);
    // The fog values belong to the epilogue (uploadEpilogue).
    linked.fogLocation = linked.ffp.fog;
    linked.fogColorLocation = linked.ffp.fogColor;
    linked.ffp.fog = linked.ffp.fogColor = -1;
    // The highest register counts and not the number of samplers: a program that reads registers 0
    // and 4 gets 5 units, and applySamplers also visits the three in between.
    for (const ShaderTrans::Sampler& sampler : pixel->samplers)
        linked.samplerUnits = std::max(linked.samplerUnits, std::min(sampler.reg + 1, kMaxStages));
    linked.depthSamplers = depthSamplers;
    return &m_programs.emplace(key, std::move(linked)).first->second;
}

namespace
{
// Sends the registers of `file` that `program` has not seen (up to `count`)
// and whose values differ from what it holds (`shadow`, the bits it was sent);
// `send` uploads [first, last). Returns the number of uploads.
template <class T, class Send>
unsigned uploadRegisters(RegisterFile<T>& file, uint64_t& seen, std::vector<uint32_t>& shadow, GLint location,
                         unsigned count, Send send)
{
    static_assert(sizeof(T) == sizeof(uint32_t), "registers are 32-bit values");
    // The cheap exit for a file that has not changed since this program last looked. The version
    // is remembered per program, because GL keeps uniform values per program and another one may
    // still be behind.
    if (seen == file.version)
        return 0;
    unsigned first = 0, last = 0, uploads = 0;
    if (location >= 0 && file.stale(seen, count, first, last))
    {
        const size_t width = file.width;
        const bool known = !shadow.empty();
        // GL starts the uniforms of a newly linked program at zero, so a zero-filled shadow is
        // right even for registers outside the first range sent.
        if (!known)
            shadow.assign(size_t(count) * width, 0);
        auto same = [&](unsigned r)
        { return memcmp(&shadow[r * width], &file.values[r * width], width * sizeof(uint32_t)) == 0; };
        // Equal registers are trimmed from the two ends only. If registers 2 to 9 are reported
        // stale but just 4 and 7 differ, 4 to 7 go out in one call, with 5 and 6 included.
        if (known)
        {
            while (first < last && same(first))
                ++first;
            while (last > first && same(last - 1))
                --last;
        }
        if (first < last)
        {
            // The elements of a uniform array have consecutive locations, so the register numbered
            // first sits at location + first. The shadow is updated with the same range to keep it
            // equal to what GL received.
            send(location + GLint(first), GLsizei(last - first), &file.values[size_t(first) * width]);
            memcpy(&shadow[first * width], &file.values[first * width],
                   (last - first) * width * sizeof(uint32_t));
            uploads = 1;
        }
    }
    // Recorded even when nothing was sent, so a program without this array does not look again
    // until the file changes.
    seen = file.version;
    file.uploaded();
    return uploads;
}

// Compares bits and not numbers: +0 and -0 count as different, which costs an upload at worst, and
// a NaN with the same bits counts as equal. want must point to at least N floats.
template <size_t N> bool differs(const float (&have)[N], const float* want)
{
    return memcmp(have, want, sizeof have) != 0;
}
} // namespace

// Updates the uniforms of one program: the six register files, then the epilogue values, then
// those of the fixed-function stages. The glProgramUniform calls name their program, so it need
// not be the one in use. The epilogue comes before the fixed-function part because that part
// returns early when nothing changed.
void CDevice::uploadConstants(LinkedProgram& lp)
{
    const GLuint p = lp.program;
    // The register files belong to the device: a program sees the values set
    // whenever they were set, also before it was bound.
    auto floats = [p](GLint at, GLsizei n, const float* v) { glProgramUniform4fv(p, at, n, v); };
    auto ints = [p](GLint at, GLsizei n, const int* v) { glProgramUniform4iv(p, at, n, v); };
    auto bools = [p](GLint at, GLsizei n, const BOOL* v)
    { glProgramUniform1iv(p, at, n, reinterpret_cast<const GLint*>(v)); };
    auto& seen = lp.registerVersions;
    auto& held = lp.registerShadows;
    m_uniformUploads += uploadRegisters(m_vertexFloats, seen[0], held[0], lp.vc, lp.vertexFloats, floats);
    m_uniformUploads += uploadRegisters(m_vertexInts, seen[1], held[1], lp.vi, lp.vertexInts, ints);
    m_uniformUploads += uploadRegisters(m_vertexBools, seen[2], held[2], lp.vb, lp.vertexBools, bools);
    m_uniformUploads += uploadRegisters(m_pixelFloats, seen[3], held[3], lp.pc, lp.pixelFloats, floats);
    m_uniformUploads += uploadRegisters(m_pixelInts, seen[4], held[4], lp.pi, lp.pixelInts, ints);
    m_uniformUploads += uploadRegisters(m_pixelBools, seen[5], held[5], lp.pb, lp.pixelBools, bools);

    uploadEpilogue(lp);

    // Fixed-function values, those the program has, when any of them changed.
    if (lp.fixedFunctionVersion == m_fixedFunctionVersion)
        return;
    // Recorded before the locations are tested, so a program without fixed-function uniforms goes
    // through that test once per version and not on every draw.
    lp.fixedFunctionVersion = m_fixedFunctionVersion;
    const Ffp::UniformLocations& at = lp.ffp;
    if (at.worldView < 0 && at.projection < 0 && at.normalMatrix < 0 && at.textureMatrix < 0 &&
        at.viewport < 0 && at.depthRange < 0 && at.material < 0 && at.ambient < 0 && at.lightDiffuse < 0 &&
        at.textureFactor < 0 && at.bumpEnv < 0)
        return;
    Ffp::UniformState ffp;
    ffp.renderStates = m_renderStates.data();
    for (unsigned i = 0; i < kMaxStages; ++i)
    {
        ffp.stageStates[i] = m_stageStates[i].data();
        ffp.textureMatrices[i] = &m_transforms[D3DTS_TEXTURE0 + i];
    }
    ffp.world = &m_transforms[D3DTS_WORLD];
    ffp.view = &m_transforms[D3DTS_VIEW];
    ffp.projection = &m_transforms[D3DTS_PROJECTION];
    ffp.material = &m_material;
    // Same test, order and limit as in fixedFunctionState, so slot i here is the light whose type
    // went into the program's key at slot i. Changing one loop without the other would light with
    // the wrong values.
    for (const auto& light : m_lights)
        if (light.second.second && ffp.lightCount < Ffp::kLights)
            ffp.lights[ffp.lightCount++] = &light.second.first;
    ffp.viewport = &m_viewport;
    m_uniformUploads += Ffp::uploadUniforms(p, at, ffp, &lp.ffpShadow);
}

// Sends the values the epilogues read, holding back those that lp.epilogue shows the program
// already has. The copies are kept per program because uniforms belong to a program, so switching
// between two of them causes no upload by itself.
void CDevice::uploadEpilogue(LinkedProgram& lp)
{
    const GLuint p = lp.program;
    LinkedProgram::Epilogue& have = lp.epilogue;
    const bool all = !have.sent;
    have.sent = true;
    const auto& rs = m_renderStates;
    // Half a pixel of the viewport, in clip units per w (see the epilogue),
    // less 1/128 pixel: an edge exactly on a pixel centre then falls on the
    // side Direct3D's top-left rule gives it (GL breaks such ties the other
    // way in y).
    const float shift = 63.f / 64.f;
    // Clip space is 2 units wide per w, so half a pixel is 1 / width. For a viewport of 640 by 480
    // this gives about 0.001538 in x and -0.002051 in y. The y part is negative because clip space
    // y runs up while pixel rows run down.
    const float halfPixel[2] = {shift / float(m_viewport.Width), -shift / float(m_viewport.Height)};
    if (lp.halfPixel >= 0 && (all || differs(have.halfPixel, halfPixel)))
    {
        glProgramUniform2f(p, lp.halfPixel, halfPixel[0], halfPixel[1]);
        memcpy(have.halfPixel, halfPixel, sizeof halfPixel);
        ++m_uniformUploads;
    }
    const GLint alphaFunc = rs[D3DRS_ALPHATESTENABLE] ? GLint(rs[D3DRS_ALPHAFUNC]) : D3DCMP_ALWAYS;
    if (lp.alphaFunc >= 0 && (all || have.alphaFunc != alphaFunc))
    {
        glProgramUniform1i(p, lp.alphaFunc, alphaFunc);
        have.alphaFunc = alphaFunc;
        ++m_uniformUploads;
    }
    // Only the low eight bits count, so a state of 0x180 gives 128. The value goes out on the 0 to
    // 255 scale, not as 0 to 1.
    const float alphaRef = float(rs[D3DRS_ALPHAREF] & 0xFF);
    if (lp.alphaRef >= 0 && (all || have.alphaRef != alphaRef))
    {
        glProgramUniform1f(p, lp.alphaRef, alphaRef);
        have.alphaRef = alphaRef;
        ++m_uniformUploads;
    }

    // Pre-transformed vertices are recognised by the first input of the generated vertex program,
    // so this relies on the position being listed first there.
    const bool transformed = !m_vertexShader && lp.vertex && !lp.vertex->inputs.empty() &&
                             lp.vertex->inputs[0].usage == D3DDECLUSAGE_POSITIONT;
    GLint clipMask = rs[D3DRS_CLIPPING] ? GLint(rs[D3DRS_CLIPPLANEENABLE] & 0x3F) : 0;
    if (transformed)
        clipMask = 0; // pre-transformed vertices are not clipped by user planes
    if (lp.clipMask >= 0 && (all || have.clipMask != clipMask))
    {
        glProgramUniform1i(p, lp.clipMask, clipMask);
        have.clipMask = clipMask;
        ++m_uniformUploads;
    }
    if (clipMask != 0 && lp.clipPlanes >= 0)
    {
        // The planes matter only while one is enabled.
        float planes[kMaxClipPlanes][4];
        D3DMATRIX toWorld = {};
        // Direct3D multiplies row vectors, so world to clip space is view times projection in that
        // order. With a vertex shader the planes are given in clip space already and are copied as
        // they are, which spares the inversion. A singular product takes the same copy.
        const bool haveInverse =
            !m_vertexShader &&
            invert(Ffp::multiply(m_transforms[D3DTS_VIEW], m_transforms[D3DTS_PROJECTION]), toWorld);
        for (unsigned i = 0; i < kMaxClipPlanes; ++i)
        {
            const auto& plane = m_clipPlanes[i];
            if (m_vertexShader || !haveInverse)
                std::copy(plane.begin(), plane.end(), planes[i]);
            else
                // World-space planes of the fixed-function pipeline, moved to clip
                // space: dot(clip * inverse(VP), plane) = dot(clip, inverse(VP) * plane).
                for (int r = 0; r < 4; ++r)
                    planes[i][r] = toWorld.m[r][0] * plane[0] + toWorld.m[r][1] * plane[1] +
                                   toWorld.m[r][2] * plane[2] + toWorld.m[r][3] * plane[3];
        }
        if (memcmp(have.clipPlanes, planes, sizeof planes) != 0)
        {
            glProgramUniform4fv(p, lp.clipPlanes, GLsizei(kMaxClipPlanes), &planes[0][0]);
            memcpy(have.clipPlanes, planes, sizeof planes);
            ++m_uniformUploads;
        }
    }

    // Linear fog (table or vertex mode), on fixed-function and programmable
    // draws alike.
    const GLint fogAt = lp.fogLocation, fogColorAt = lp.fogColorLocation;
    if (fogAt >= 0)
    {
        const bool on = rs[D3DRS_FOGENABLE] != 0 &&
                        (rs[D3DRS_FOGTABLEMODE] == D3DFOG_LINEAR || rs[D3DRS_FOGVERTEXMODE] == D3DFOG_LINEAR);
        // The first component switches the fog, followed by start and end, which are floats kept
        // in the DWORD's bits. The uniform is written while fog is off too, so a program used
        // before with fog does not keep the old setting.
        const float fog[4] = {on ? 1.f : 0.f, asFloat(rs[D3DRS_FOGSTART]), asFloat(rs[D3DRS_FOGEND]), 0.f};
        if (all || differs(have.fog, fog))
        {
            glProgramUniform4fv(p, fogAt, 1, fog);
            memcpy(have.fog, fog, sizeof fog);
            ++m_uniformUploads;
        }
    }
    if (fogColorAt >= 0)
    {
        const std::array<float, 4> colour = colourOf(rs[D3DRS_FOGCOLOR]);
        if (all || differs(have.fogColor, colour.data()))
        {
            glProgramUniform4fv(p, fogColorAt, 1, colour.data());
            memcpy(have.fogColor, colour.data(), sizeof have.fogColor);
            ++m_uniformUploads;
        }
    }
}

// ---------------------------------------------------------------- vertex input
unsigned CDevice::vertexCount() const
{
    // The answer is the smallest count over all declared elements, including those the program
    // does not read. A missing buffer, or one too short for a first element, gives 0 and makes the
    // range checks fail. UINT_MAX is left when no element has a stride that would bound it.
    unsigned count = UINT_MAX;
    for (const VertexElement& e : m_elements)
    {
        const Stream& s = m_streams[e.stream];
        if (!s.buffer)
            return 0;
        if (s.stride == 0)
            continue;
        const UINT length = s.buffer->length();
        const unsigned end = e.offset + declTypeSize(e.type);
        if (s.offset + end > length)
            return 0;
        // The last vertex needs room for the element and not for a whole stride. With 316 bytes,
        // no stream offset, a stride of 32 and an element ending at byte 12, (316 - 12) / 32 + 1
        // gives 10 vertices, the tenth of which ends at byte 300.
        count = std::min(count, (length - s.offset - end) / s.stride + 1);
    }
    return count;
}

// Pairs the program's inputs with declared elements by usage and usage index, then updates the
// attribute locations of the vertex array. draw calls it when the vertex program or the layout has
// changed. Buffers are left to bindStreams, so switching a vertex buffer does not come through
// here.
bool CDevice::bindVertexInputs(const ShaderTrans::Program& vertex)
{
    // The layout wanted at each of GL's 16 attribute locations; only the
    // differences from what the vertex array holds are sent.
    std::array<const VertexElement*, 16> feeds = {};
    std::array<const ShaderTrans::VertexInput*, 16> reads = {};
    for (const ShaderTrans::VertexInput& in : vertex.inputs)
    {
        if (in.location >= reads.size())
            continue;
        reads[in.location] = &in;
        for (const VertexElement& e : m_elements)
            if (e.usage == in.usage && e.usageIndex == in.usageIndex)
                feeds[in.location] = &e;
    }
    unsigned& calls = m_gl->calls.vertexLayout;
    // Gathers one bit per location the program reads. The mask outlives this call, because
    // disableArraysWithoutBuffer consults it on later draws with the same program.
    m_boundVertexReads = 0;
    for (GLuint location = 0; location < 16; ++location)
    {
        GLAttribute& have = m_gl->attributes[location];
        const VertexElement* found = feeds[location];
        const ShaderTrans::VertexInput* in = reads[location];
        if (!found && !in)
            continue; // not read by this program: an array left enabled is never fetched
                      // (disableArraysWithoutBuffer keeps it backed by a buffer)
        m_boundVertexReads |= uint16_t(1u << location);
        if (!found)
        {
            // An input the declaration does not feed, which reads (0, 0, 0, 1).
            if (have.enabled != 0)
            {
                glDisableVertexArrayAttrib(m_vertexArray, location);
                have.enabled = 0;
                ++calls;
            }
            // The constant has to be set in the form the shader declares, as GL leaves an integer
            // input undefined when it was given a float value. constant remembers which form was
            // last set, so repeated binds send nothing.
            const int constant = in->isInteger ? 1 : 0;
            if (have.constant != constant)
            {
                if (constant == 1)
                    glVertexAttribI4i(location, 0, 0, 0, 0);
                else
                    glVertexAttrib4f(location, 0.f, 0.f, 0.f, 1.f);
                have.constant = constant;
                ++calls;
            }
            continue;
        }
        const AttribFormat f = attribFormat(found->type);
        GLAttribute::Format want;
        want.size = f.size;
        want.type = f.type;
        want.normalized = f.normalized;
        // An integer input takes the integer format only for the types that form accepts. Floats,
        // GL_BGRA and the packed 10-bit types go through the ordinary format instead.
        want.integer = in->isInteger && f.type != GL_FLOAT && f.type != GL_HALF_FLOAT && f.size != GL_BGRA &&
                       f.type != GL_UNSIGNED_INT_2_10_10_10_REV && f.type != GL_INT_2_10_10_10_REV;
        want.offset = found->offset;
        if (have.enabled != 1)
        {
            glEnableVertexArrayAttrib(m_vertexArray, location);
            have.enabled = 1;
            have.constant = -1; // draws from an array may leave the current value undefined
            ++calls;
        }
        if (have.format != want)
        {
            if (want.integer)
                glVertexArrayAttribIFormat(m_vertexArray, location, want.size, want.type, want.offset);
            else
                glVertexArrayAttribFormat(m_vertexArray, location, want.size, want.type, want.normalized,
                                          want.offset);
            have.format = want;
            ++calls;
        }
        // GL's binding index is the Direct3D stream number, so bindStreams can change the buffer
        // of a stream without the attribute formats being sent again.
        if (have.binding != found->stream)
        {
            glVertexArrayAttribBinding(m_vertexArray, location, found->stream);
            have.binding = found->stream;
            ++calls;
        }
    }
    return true;
}

// Deals with arrays that an earlier program left enabled and the current one does not read. One
// whose binding has no buffer, or one whose buffer is no longer known, is switched off. It has to
// follow bindStreams and bindVertexInputs, which settle the bindings and the read mask it looks
// at.
void CDevice::disableArraysWithoutBuffer()
{
    for (GLuint location = 0; location < 16; ++location)
    {
        GLAttribute& have = m_gl->attributes[location];
        if (have.enabled != 1 || (m_boundVertexReads >> location) & 1)
            continue;
        // A name GL holds for the binding, known since the last deletion.
        const GLuint buffer = have.binding < kMaxStreams ? m_gl->bound.streams[have.binding].buffer : 0;
        if (buffer != 0 && buffer != ~0u)
            continue;
        glDisableVertexArrayAttrib(m_vertexArray, location);
        have.enabled = 0;
        ++m_gl->calls.vertexLayout;
    }
}

void CDevice::bindStreams()
{
    // Streams without a buffer keep whatever GL holds; no element reads them.
    for (unsigned i = 0; i < kMaxStreams; ++i)
    {
        // A stream is sent when its buffer, offset or stride differs, since one GL call sets all
        // three. Skipping empty streams is also what keeps the scratch buffer of
        // DrawIndexedPrimitiveUP on stream 0 through this pass.
        const Stream& s = m_streams[i];
        if (!s.buffer)
            continue;
        const GLBindings::Stream want = {s.buffer->buffer(), GLintptr(s.offset), GLsizei(s.stride)};
        GLBindings::Stream& have = m_gl->bound.streams[i];
        if (have.buffer != want.buffer || have.offset != want.offset || have.stride != want.stride)
        {
            glVertexArrayVertexBuffer(m_vertexArray, i, want.buffer, want.offset, want.stride);
            have = want;
            ++m_gl->calls.buffers;
        }
    }
    m_streamsDirty = false;
}

// ---------------------------------------------------------------- draws
HRESULT CDevice::draw(D3DPRIMITIVETYPE type, UINT count, bool indexed, INT baseVertex, UINT start,
                      GLuint indexBuffer, unsigned indexSize, UINT)
{
    // The callers have made the context current and checked the ranges, as neither is done here.
    // start is the first vertex, or the first index when the draw is indexed. An unknown type, a
    // count of 0 or a missing program fails before any binding is changed.
    GLenum mode = 0;
    if (!primitiveMode(type, mode) || count == 0)
        return D3DERR_INVALIDCALL;
    LinkedProgram* lp = currentProgram();
    if (!lp)
        return D3DERR_INVALIDCALL;
    // Has to come before the raster, sampler and stream steps, because it may raise m_rasterDirty
    // and m_streamsDirty and forget texture names. Placed after them, those changes would miss
    // this draw.
    bindFramebuffer();
    if (m_gl->program != lp->program)
    {
        glUseProgram(lp->program);
        m_gl->program = lp->program;
    }
    uploadConstants(*lp);
    // The last condition catches a face whose stencil state was skipped earlier, although no
    // render state has changed since. A line list brings the front face up to date; triangles with
    // culling off then show the back face as well and need it sent.
    if (m_rasterDirty || !m_gl->valid || (m_staleStencilFaces & stencilFaces(m_gl->raster, mode)))
        applyRasterState(mode);
    applySamplers(lp->samplerUnits, lp->depthSamplers);
    if (m_streamsDirty)
        bindStreams();
    // Comparing the vertex program is enough: linked programs that share it read the same inputs.
    // gatherElements sets the pointer to null when the layout changes, which forces the binding
    // too.
    if (m_boundVertexProgram != lp->vertex)
    {
        bindVertexInputs(*lp->vertex);
        m_boundVertexProgram = lp->vertex;
    }
    disableArraysWithoutBuffer();
    const UINT n = elementsFor(type, count);
    if (indexed)
    {
        if (m_gl->bound.indices != indexBuffer)
        {
            glVertexArrayElementBuffer(m_vertexArray, indexBuffer);
            m_gl->bound.indices = indexBuffer;
            ++m_gl->calls.buffers;
        }
        // The pointer argument is a byte offset into the bound element buffer: a start of 6 with
        // 16-bit indices gives 12. GL adds baseVertex after it has read an index.
        glDrawElementsBaseVertex(mode, GLsizei(n), indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                 reinterpret_cast<const void*>(uintptr_t(start) * indexSize), baseVertex);
    }
    else
        glDrawArrays(mode, GLint(start), GLsizei(n));
    markTargetsWritten();
    return D3D_OK;
}

namespace
{
// Checks every index of a range against the vertex count; false on one outside.
bool indicesInRange(const uint8_t* data, unsigned indexSize, UINT first, UINT n, INT baseVertex,
                    unsigned vertices)
{
    for (UINT i = first; i < first + n; ++i)
    {
        int64_t index;
        if (indexSize == 4)
        {
            uint32_t v;
            memcpy(&v, data + size_t(i) * 4, 4);
            index = v;
        }
        else
        {
            uint16_t v;
            memcpy(&v, data + size_t(i) * 2, 2);
            index = v;
        }
        // The sum is made in 64 bits, so it cannot wrap back into range: an index of 8 with a base
        // of -10 gives -2 and is refused. The memcpy reads above put no alignment demand on the
        // caller's pointer.
        index += baseVertex;
        if (index < 0 || index >= int64_t(vertices))
            return false;
    }
    return true;
}
} // namespace

// The range test subtracts instead of adding, so a large start cannot wrap the sum. With 10
// vertices and a start of 8, one triangle needs 3 vertices but 10 - 8 leaves 2, and the call fails
// before draw.
HRESULT CDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT count)
{
    makeCurrent();
    if (!gatherElements() && m_elements.empty())
        return D3DERR_INVALIDCALL;
    const UINT n = elementsFor(type, count);
    const unsigned vertices = vertexCount();
    if (n == 0 || startVertex > vertices || n > vertices - startVertex)
        return D3DERR_INVALIDCALL;
    return draw(type, count, false, 0, startVertex, 0, 0, 0);
}

// The minimum index and vertex count parameters are unnamed and ignored. The indices themselves
// are checked against the bound streams instead, which reads the whole range on each call. A
// vertexCount of 0 therefore refuses any indexed draw.
HRESULT CDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT, UINT, UINT startIndex,
                                      UINT count)
{
    makeCurrent();
    if (!m_indices || (!gatherElements() && m_elements.empty()))
        return D3DERR_INVALIDCALL;
    const UINT n = elementsFor(type, count);
    const unsigned indexSize = m_indices->indexSize();
    const UINT available = m_indices->length() / indexSize;
    if (n == 0 || startIndex > available || n > available - startIndex)
        return D3DERR_INVALIDCALL;
    if (!indicesInRange(m_indices->data(), indexSize, startIndex, n, baseVertex, vertexCount()))
        return D3DERR_INVALIDCALL;
    return draw(type, count, true, baseVertex, startIndex, m_indices->buffer(), indexSize, 0);
}

// Passes on null indices, which the indexed form takes as vertices used in order, so the format
// named here is not used for reading. The vertex count is derived from the primitive count, so its
// test of n against numVertices holds with equality.
HRESULT CDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride)
{
    return DrawIndexedPrimitiveUP(type, 0, elementsFor(type, count), count, nullptr, D3DFMT_INDEX16, data,
                                  stride);
}

// Checks the arguments, copies the caller's vertices and indices into scratch buffers and ends in
// draw. The checks come before SetStreamSource, so a call refused by them leaves the application's
// stream 0 in place.
HRESULT CDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT, UINT numVertices, UINT count,
                                        const void* indices, D3DFORMAT indexFormat, const void* data,
                                        UINT stride)
{
    makeCurrent();
    if (!data || stride == 0 || numVertices == 0 || (!gatherElements() && m_elements.empty()))
        return D3DERR_INVALIDCALL;
    const UINT n = elementsFor(type, count);
    if (n == 0)
        return D3DERR_INVALIDCALL;
    // The caller supplies one block of vertices, so a layout that uses another stream cannot be
    // fed. Nor can an element that runs past the stride: three floats at offset 24 end at byte 36
    // and are refused with a stride of 32.
    for (const VertexElement& e : m_elements)
        if (e.stream != 0 || e.offset + declTypeSize(e.type) > stride)
            return D3DERR_INVALIDCALL;
    const unsigned indexSize = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
    if (indices && !indicesInRange(static_cast<const uint8_t*>(indices), indexSize, 0, n, 0, numVertices))
        return D3DERR_INVALIDCALL;
    if (!indices && n > numVertices)
        return D3DERR_INVALIDCALL;
    // Stream 0 comes from the caller's memory through a scratch buffer; the
    // buffer set with SetStreamSource is forgotten, as Direct3D does.
    SetStreamSource(0, nullptr, 0, 0);
    gatherElements();
    // Has to run before the scratch buffer is compared with the cache. GL may give the name of a
    // deleted buffer to a new one, and the cache would then claim that the new buffer is already
    // bound.
    forgetDeletedObjects();
    const size_t vertexBytes = size_t(numVertices) * stride;
    if (!m_scratchVertices)
        glCreateBuffers(1, &m_scratchVertices);
    // The buffer grows and does not shrink, with 64 KB as its smallest size: 100 vertices of 32
    // bytes allocate 65536 bytes, 3000 allocate 96000. When it is large enough, invalidating it
    // tells GL that the old contents are not needed, so the upload need not wait for a draw still
    // reading them.
    if (vertexBytes > m_scratchVertexSize)
    {
        m_scratchVertexSize = std::max(vertexBytes, size_t(64 * 1024));
        glNamedBufferData(m_scratchVertices, GLsizeiptr(m_scratchVertexSize), nullptr, GL_STREAM_DRAW);
    }
    else
        glInvalidateBufferData(m_scratchVertices);
    glNamedBufferSubData(m_scratchVertices, 0, GLsizeiptr(vertexBytes), data);
    GLBindings::Stream& bound = m_gl->bound.streams[0];
    if (bound.buffer != m_scratchVertices || bound.offset != 0 || bound.stride != GLsizei(stride))
    {
        glVertexArrayVertexBuffer(m_vertexArray, 0, m_scratchVertices, 0, GLsizei(stride));
        // Recorded like any other binding, so the next draw with a real buffer on stream 0 sees
        // the difference and binds it.
        bound = {m_scratchVertices, 0, GLsizei(stride)};
        ++m_gl->calls.buffers;
    }
    if (!indices)
        return draw(type, count, false, 0, 0, 0, 0, 0);
    const size_t indexBytes = size_t(n) * indexSize;
    if (!m_scratchIndices)
        glCreateBuffers(1, &m_scratchIndices);
    // Same scheme as for the vertices with a floor of 16 KB. The indices are copied in the size
    // the caller gave them, with no conversion between 16 and 32 bits.
    if (indexBytes > m_scratchIndexSize)
    {
        m_scratchIndexSize = std::max(indexBytes, size_t(16 * 1024));
        glNamedBufferData(m_scratchIndices, GLsizeiptr(m_scratchIndexSize), nullptr, GL_STREAM_DRAW);
    }
    else
        glInvalidateBufferData(m_scratchIndices);
    glNamedBufferSubData(m_scratchIndices, 0, GLsizeiptr(indexBytes), indices);
    // The scratch buffer holds just this draw's indices from its beginning, so start and base
    // vertex are both 0.
    return draw(type, count, true, 0, 0, m_scratchIndices, indexSize, 0);
}
} // namespace D3D9Impl
