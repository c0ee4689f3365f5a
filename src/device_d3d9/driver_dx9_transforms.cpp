// Transforms, clip planes, scissor, depth range and shader constants of
// CDriverDX9. Setters only store and mark; matrices are rebuilt when read or
// drawn with, and sent by the draw that needs them.
//
// Device matrices are row-vector, left-handed (p' = p M); the getters and the
// shader constants hold their transposes.
#include "driver_dx9.h"

#include "driver3d/texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Driver3D
{
namespace
{
Util::CMatrix4 transposed(const Util::CMatrix4& a)
{
    Util::CMatrix4 t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t(r, c) = a(c, r);
    return t;
}

Util::CMatrix4 identity4()
{
    Util::CMatrix4 m;
    m(0, 0) = m(1, 1) = m(2, 2) = m(3, 3) = 1.f;
    return m;
}

// Copies the bit pattern, not the number: 1.0f becomes 0x3F800000, where a cast would give 1.
// Direct3D 9 takes float-valued states packed into a DWORD this way.
DWORD floatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}
} // namespace

// Returns the records to their starting values and marks the matrices for rebuilding; no device
// call is made here.
void CDriverDX9::resetTransforms()
{
    m_world = Util::CMatrix34::Identity;
    m_view = Util::CMatrix34::Identity;
    m_worldRebuild = m_viewRebuild = true;
    m_worldUploaded = m_viewUploaded = false;
    m_projKind = PROJ_PERSPECTIVE;
    m_projParams[0] = m_projParams[1] = m_projParams[2] = 0.1f;
    m_projParams[3] = 100.f;
    m_projFlip = false;
    m_projRebuild = true;
    m_projUploaded = false;
    m_combinedDirty = true;
    m_clipTransformDirty = true;
    for (CClipPlane& plane : m_clipPlanes)
        plane = CClipPlane();
    m_clipMaskChanged = false;
    m_clipPlanesChanged = false;
    // -1 equals neither pipeline mode (0 or 1), so the next sendClipPlanes() sees a change of mode
    // and does not return early.
    m_clipMode = -1;
    m_scissor = Util::CVector4(0.f, 0.f, 1.f, 1.f);
    m_minZ = 0.f;
    m_maxZ = 1.f;
    m_layoutMode = -1;
}

// ---- setters

void CDriverDX9::setWorldMatrix(const Util::CMatrix34& world)
{
    // An equal matrix leaves the flags alone, which spares the rebuild. m_worldRebuild and
    // m_worldUploaded are separate because a getter can trigger the rebuild without anything being
    // sent. The clip transform is not marked here, as it is built from view and projection only.
    if (world == m_world)
        return;
    m_world = world;
    m_worldRebuild = true;
    m_worldUploaded = false;
    m_combinedDirty = true;
}

void CDriverDX9::setViewMatrix(const Util::CMatrix34& view)
{
    if (view == m_view)
        return;
    m_view = view;
    m_viewRebuild = true;
    m_viewUploaded = false;
    m_combinedDirty = true;
    m_clipTransformDirty = true;
}

void CDriverDX9::setPerspectiveOffCenter(float halfWidth, float halfHeight, float zNear, float zFar)
{
    const float params[4] = {halfWidth, halfHeight, zNear, zFar};
    // The kind is compared along with the numbers because the parameter array is shared: in the
    // infinite form its fourth value is a depth scale, not a far distance.
    if (m_projKind == PROJ_PERSPECTIVE && std::equal(params, params + 4, m_projParams))
        return;
    m_projKind = PROJ_PERSPECTIVE;
    std::copy(params, params + 4, m_projParams);
    m_projRebuild = true;
    m_projUploaded = false;
    m_combinedDirty = true;
    m_clipTransformDirty = true;
}

void CDriverDX9::setInfinitePerspective(float halfWidth, float halfHeight, float zNear, float depthScale)
{
    const float params[4] = {halfWidth, halfHeight, zNear, depthScale};
    if (m_projKind == PROJ_INFINITE && std::equal(params, params + 4, m_projParams))
        return;
    m_projKind = PROJ_INFINITE;
    std::copy(params, params + 4, m_projParams);
    m_projRebuild = true;
    m_projUploaded = false;
    m_combinedDirty = true;
    m_clipTransformDirty = true;
}

void CDriverDX9::setScreenOrthographic(float width, float height, bool flip)
{
    if (m_projKind == PROJ_ORTHO_SCREEN && m_projParams[0] == width && m_projParams[1] == height &&
        m_projFlip == flip)
        return;
    m_projKind = PROJ_ORTHO_SCREEN;
    m_projParams[0] = width;
    m_projParams[1] = height;
    m_projParams[2] = 0.f;
    m_projParams[3] = 0.f;
    m_projFlip = flip;
    m_projRebuild = true;
    m_projUploaded = false;
    m_combinedDirty = true;
    m_clipTransformDirty = true;
}

void CDriverDX9::setProjectionMatrix(const Util::CMatrix4& projection)
{
    // The argument is in the transposed layout that the getters return, so it is stored as it is
    // and the device form is derived from it.
    m_projKind = PROJ_EXPLICIT;
    m_projTransposed = projection;
    m_projDevice = transposed(projection);
    // Both forms are already final. Were the flag left set, rebuildProjection() would take its
    // default case and replace them with identity.
    m_projRebuild = false;
    m_projUploaded = false;
    m_combinedDirty = true;
    m_clipTransformDirty = true;
}

// ---- rebuilding

void CDriverDX9::rebuildWorld()
{
    if (!m_worldRebuild)
        return;
    m_worldDevice = Util::CMatrix4(m_world);
    m_worldTransposed.setTransposed(m_world);
    m_worldRebuild = false;
}

void CDriverDX9::rebuildView()
{
    if (!m_viewRebuild)
        return;
    m_viewDevice = Util::CMatrix4(m_view);
    m_viewRebuild = false;
}

// Builds the device matrix from the stored kind and parameters, then its transpose, so the two
// forms agree. Elements not assigned below must be zero from construction.
void CDriverDX9::rebuildProjection()
{
    if (!m_projRebuild)
        return;
    Util::CMatrix4 p;
    const float* k = m_projParams;
    switch (m_projKind)
    {
    case PROJ_ORTHO_SCREEN:
    {
        // Off-centre orthographic: x 0..w, y 0..h (h..0 when flipped), z 0..1.
        const float l = 0.f, r = k[0];
        const float b = m_projFlip ? k[1] : 0.f, t = m_projFlip ? 0.f : k[1];
        // For 640 by 480 without flip, x is scaled by 2/640 and shifted by -1, so 0 maps to -1 and
        // 640 to 1; y does the same over 480. Flipping makes the y scale -2/480 and the shift 1,
        // so y 0 lands at 1 and y 480 at -1. Width and height must not be zero.
        p(0, 0) = 2.f / (r - l);
        p(1, 1) = 2.f / (t - b);
        p(2, 2) = 1.f;
        p(3, 0) = (l + r) / (l - r);
        p(3, 1) = (t + b) / (b - t);
        p(3, 2) = 0.f;
        p(3, 3) = 1.f;
        break;
    }
    case PROJ_PERSPECTIVE:
    {
        const float a = k[0], b = k[1], n = k[2], f = k[3];
        // a and b are the half extents at the near plane, so x = a at z = n projects to 1. With n
        // = 1 and f = 101 the depth terms are 1.01 and -1.01: z = 1 gives 0, and z = 101 gives
        // 101, which is 1 after division by w. n and f must differ.
        p(0, 0) = n / a;
        p(1, 1) = n / b;
        p(2, 2) = f / (f - n);
        p(2, 3) = 1.f;
        p(3, 2) = n * f / (n - f);
        break;
    }
    case PROJ_INFINITE:
    {
        const float a = k[0], b = k[1], n = k[2], d = k[3];
        p(0, 0) = n / a;
        p(1, 1) = n / b;
        // Depth after the divide is d * (1 - n / z). With n = 0.1 and d = 1, z = 0.1 gives 0, z =
        // 1 gives 0.9 and z = 10 gives 0.99, so it nears d without reaching it.
        p(2, 2) = d;
        p(2, 3) = 1.f;
        p(3, 2) = -n * d;
        break;
    }
    default:
        p = identity4();
        break;
    }
    m_projDevice = p;
    m_projTransposed = transposed(p);
    m_projRebuild = false;
}

void CDriverDX9::rebuildCombined()
{
    if (!m_combinedDirty)
        return;
    rebuildWorld();
    rebuildView();
    rebuildProjection();
    const Util::CMatrix4 worldView = m_worldDevice * m_viewDevice;
    m_worldViewTransposed = transposed(worldView);
    m_worldViewProjTransposed = transposed(worldView * m_projDevice);
    m_combinedDirty = false;
}

// ---- getters

void CDriverDX9::getWorldViewProjMatrix(Util::CMatrix4& m)
{
    rebuildCombined();
    m = m_worldViewProjTransposed;
}

void CDriverDX9::getWorldViewMatrix4(Util::CMatrix4& m)
{
    rebuildCombined();
    m = m_worldViewTransposed;
}

void CDriverDX9::getProjectionMatrix(Util::CMatrix4& m)
{
    rebuildProjection();
    m = m_projTransposed;
}

void CDriverDX9::getWorldMatrix4(Util::CMatrix4& m)
{
    rebuildWorld();
    m = m_worldTransposed;
}

// Takes a point in view space, since only the projection is applied. In the perspective forms w
// equals in.z, so in.z must not be zero; in the orthographic form w is 1. The sums are finished
// before out is written, so in and out may be the same object.
void CDriverDX9::projectPoint(const Util::CVector& in, Util::CVector& out)
{
    rebuildProjection();
    const Util::CMatrix4& p = m_projDevice;
    const float x = in.x * p(0, 0) + in.y * p(1, 0) + in.z * p(2, 0) + p(3, 0);
    const float y = in.x * p(0, 1) + in.y * p(1, 1) + in.z * p(2, 1) + p(3, 1);
    const float z = in.x * p(0, 2) + in.y * p(1, 2) + in.z * p(2, 2) + p(3, 2);
    const float w = in.x * p(0, 3) + in.y * p(1, 3) + in.z * p(2, 3) + p(3, 3);
    out.set(x / w, y / w, z / w);
}

void CDriverDX9::projectPoints(Util::CVector* out, const Util::CVector* in, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        projectPoint(in[i], out[i]);
}

// ---- shader constants

void CDriverDX9::setVertexShaderConstant(uint32_t reg, const float* xyzw)
{
    m_device->SetVertexShaderConstantF(reg, xyzw, 1);
}

void CDriverDX9::setVertexShaderConstant4f(uint32_t reg, float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    m_device->SetVertexShaderConstantF(reg, v, 1);
}

void CDriverDX9::setWorldViewProjConstants(uint32_t firstReg)
{
    rebuildCombined();
    m_device->SetVertexShaderConstantF(firstReg, m_worldViewProjTransposed.m, 4);
}

void CDriverDX9::setWorldViewConstants(uint32_t firstReg)
{
    rebuildCombined();
    m_device->SetVertexShaderConstantF(firstReg, m_worldViewTransposed.m, 4);
}

void CDriverDX9::setWorldConstants(uint32_t firstReg)
{
    rebuildWorld();
    m_device->SetVertexShaderConstantF(firstReg, m_worldTransposed.m, 4);
}

void CDriverDX9::setPixelShaderConstant4f(uint32_t reg, float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    m_device->SetPixelShaderConstantF(reg, v, 1);
}

void CDriverDX9::setBumpEnvMatrix(uint32_t stage, const float* m)
{
    m_device->SetTextureStageState(stage, D3DTSS_BUMPENVMAT00, floatBits(m[0]));
    m_device->SetTextureStageState(stage, D3DTSS_BUMPENVMAT01, floatBits(m[1]));
    m_device->SetTextureStageState(stage, D3DTSS_BUMPENVMAT10, floatBits(m[2]));
    m_device->SetTextureStageState(stage, D3DTSS_BUMPENVMAT11, floatBits(m[3]));
}

// ---- scissor and depth range

void CDriverDX9::targetSize(int& width, int& height)
{
    CTexture* target = m_targets.colorTargets[0].get();
    if (target && target->getType() == TEXTURE_CUBE_RENDER_TARGET)
    {
        width = height = static_cast<CTextureCubicRenderable*>(target)->getSize();
        return;
    }
    if (target)
    {
        width = target->getWidth();
        height = target->getHeight();
        return;
    }
    width = getBackBufferWidth();
    height = getBackBufferHeight();
}

void CDriverDX9::setScissor(float x, float y, float width, float height)
{
    if (m_scissor.x == x && m_scissor.y == y && m_scissor.z == width && m_scissor.w == height)
        return;
    int w = 0, h = 0;
    targetSize(w, h);
    RECT rect;
    // Edges are rounded outwards to whole pixels and kept inside the target. On 800 by 600, x
    // 0.25, y 0.5, width 0.5 and height 0.25 give left 200, top 300, right 600 and bottom 450.
    rect.left = LONG(std::clamp(std::floor(w * x), 0.f, float(w)));
    rect.top = LONG(std::clamp(std::floor(h * y), 0.f, float(h)));
    rect.right = LONG(std::clamp(std::ceil(w * (x + width)), 0.f, float(w)));
    rect.bottom = LONG(std::clamp(std::ceil(h * (y + height)), 0.f, float(h)));
    m_device->SetScissorRect(&rect);
    m_scissor = Util::CVector4(x, y, width, height);
}

void CDriverDX9::setDepthRange(float minZ, float maxZ)
{
    if (minZ == m_minZ && maxZ == m_maxZ)
        return;
    // SetViewport replaces the whole viewport, so the rectangle has to be filled in with the full
    // target even though only the depth range changes.
    int w = 0, h = 0;
    targetSize(w, h);
    D3DVIEWPORT9 viewport;
    viewport.X = 0;
    viewport.Y = 0;
    viewport.Width = DWORD(w);
    viewport.Height = DWORD(h);
    viewport.MinZ = minZ;
    viewport.MaxZ = maxZ;
    m_device->SetViewport(&viewport);
    m_minZ = minZ;
    m_maxZ = maxZ;
}

void CDriverDX9::getDepthRange(float& minZ, float& maxZ)
{
    minZ = m_minZ;
    maxZ = m_maxZ;
}

// ---- clip planes

void CDriverDX9::setClipPlane(int32_t index, const float plane[4])
{
    // index must lie within m_clipPlanes. The changed mark survives while the plane is disabled,
    // because sendClipPlanes() skips such planes, so a plane set first and enabled later is still
    // sent.
    CClipPlane& p = m_clipPlanes[index];
    std::copy(plane, plane + 4, p.plane);
    p.changed = true;
    m_clipPlanesChanged = true;
}

void CDriverDX9::getClipPlane(int32_t index, float plane[4])
{
    std::copy(m_clipPlanes[index].plane, m_clipPlanes[index].plane + 4, plane);
}

void CDriverDX9::enableClipPlane(int32_t index, bool on)
{
    CClipPlane& p = m_clipPlanes[index];
    if (p.enabled == on)
        return;
    p.enabled = on;
    // Both flags are needed: the mask is sent only after the early return in sendClipPlanes(), and
    // that test looks at m_clipPlanesChanged, not at m_clipMaskChanged.
    m_clipMaskChanged = true;
    m_clipPlanesChanged = true;
}

bool CDriverDX9::isClipPlaneEnabled(int32_t index)
{
    return m_clipPlanes[index].enabled;
}

void CDriverDX9::sendClipPlanes()
{
    const int mode = m_requestedVertexShader ? 1 : 0;
    // Planes given in world space become clip-space planes under a vertex
    // shader, so a change of pipeline or of view and projection re-sends them
    // even when no plane changed.
    const bool modeChanged = mode != m_clipMode;
    // Without a vertex shader the planes are sent in world space, so the dirty mark is left
    // standing until a shader needs the transform.
    const bool transformChanged = mode == 1 && m_clipTransformDirty;
    if (!m_clipPlanesChanged && !modeChanged && !transformChanged)
        return;
    bool resendAll = modeChanged;
    m_clipMode = mode;
    if (transformChanged)
    {
        rebuildView();
        rebuildProjection();
        // Points move by M = view x projection and planes by its inverse transpose, which keeps
        // each point on its plane. If M shifts x by 5, the plane (1, 0, 0, -2), x = 2, becomes (1,
        // 0, 0, -7), x = 7. M must be invertible.
        m_clipTransform = transposed((m_viewDevice * m_projDevice).inverse());
        m_clipTransformDirty = false;
        resendAll = true;
    }
    if (m_clipMaskChanged)
    {
        // Bit i stands for plane i, so planes 0 and 2 enabled give 5.
        DWORD mask = 0;
        for (int i = 0; i < m_maxClipPlanes; ++i)
            if (m_clipPlanes[i].enabled)
                mask |= 1u << i;
        m_device->SetRenderState(D3DRS_CLIPPLANEENABLE, mask);
        m_clipMaskChanged = false;
    }
    for (int i = 0; i < m_maxClipPlanes; ++i)
    {
        CClipPlane& p = m_clipPlanes[i];
        if (!p.enabled || !(p.changed || resendAll))
            continue;
        if (mode == 1)
        {
            // Row-vector plane times the inverse-transpose of view x projection.
            float out[4];
            for (int c = 0; c < 4; ++c)
                out[c] = p.plane[0] * m_clipTransform(0, c) + p.plane[1] * m_clipTransform(1, c) +
                         p.plane[2] * m_clipTransform(2, c) + p.plane[3] * m_clipTransform(3, c);
            m_device->SetClipPlane(DWORD(i), out);
        }
        else
            m_device->SetClipPlane(DWORD(i), p.plane);
        p.changed = false;
    }
    m_clipPlanesChanged = false;
}
} // namespace Driver3D
