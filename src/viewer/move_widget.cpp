// The move gizmo (move_widget.h): scaling to a constant screen size, picking,
// dragging, mesh creation through the device proxy and drawing.
#include "move_widget.h"

#include "d3d_wrapper.h"
#include "util/aabbox.h"
#include "util/plane.h"
#include "util/ray.h"

#include <cfloat>
#include <cmath>
#include <cstring>

// Draws a three-axis move gizmo and lets the mouse drag it. Mouse handling and draw both begin
// with updateScale, which derives scaledWorld from world and view, so picking and drawing agree on
// the size. Hovering stores the picked handle in selectedHandle, which setMaterial highlights. A
// button press freezes the transforms in dragInverse and dragScaledWorld, and later moves write
// only the translation of world. The owner has to set the camera values and viewport size and call
// createDeviceObjects first.
const D3DCOLORVALUE moveWidgetXHandleColor = {1.f, 0.f, 0.f, 1.f};
const D3DCOLORVALUE moveWidgetYHandleColor = {1.f, 1.f, 0.f, 1.f};
const D3DCOLORVALUE moveWidgetZHandleColor = {0.f, 0.f, 1.f, 1.f};
const D3DCOLORVALUE moveWidgetPlaneHandleColor = {0.f, 1.f, 0.f, 1.f};
const D3DCOLORVALUE moveWidgetHighlightedColor = {0.8f, 0.8f, 0.8f, 0.8f};
const D3DCOLORVALUE moveWidgetNormalColor = {0.2f, 0.2f, 0.2f, 0.f};
const D3DCOLORVALUE moveWidgetLightColor = {1.f, 1.f, 1.f, 0.f};
// The same 0.05 is the shaft's radius and half the cubes' edge in createDeviceObjects; change them
// together so that clicks keep matching the drawn shapes.
const float moveWidgetPickHalfThickness = 0.05f;

namespace
{
// (x, y, z, 1) * m without the division by w.
Util::CVector transformPoint(const Util::CVector& p, const D3DXMATRIX& m)
{
    // The fourth column is ignored, so this suits affine matrices such as world, view and their
    // inverses, but not projection.
    return Util::CVector(p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41,
                         p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
                         p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43);
}

void release(ID3DXMesh*& mesh)
{
    if (mesh)
    {
        mesh->Release();
        mesh = nullptr;
    }
}
} // namespace

// Picking uses fov and aspect while drawing uses projection, so both must describe the same
// camera, or handles are hit beside where they appear.
CMoveWidget::CMoveWidget()
    : fov(D3DX_PI / 2.f), aspect(1.f), scale(1.f), shaftMesh(nullptr), headMesh(nullptr), boxMesh(nullptr),
      dragging(false), viewportWidth(1), viewportHeight(1), selectedHandle(0), dragStart(0.f, 0.f, 0.f)
{
    D3DXMatrixIdentity(&view);
    D3DXMatrixIdentity(&world);
    D3DXMatrixIdentity(&projection);
    D3DXMatrixIdentity(&scaledWorld);
    D3DXMatrixIdentity(&dragInverse);
    D3DXMatrixIdentity(&dragScaledWorld);
}

CMoveWidget::~CMoveWidget()
{
    releaseDeviceObjects();
}

void CMoveWidget::releaseDeviceObjects()
{
    release(shaftMesh);
    release(headMesh);
    release(boxMesh);
}

HRESULT CMoveWidget::onLostDevice()
{
    releaseDeviceObjects();
    return 0;
}

void CMoveWidget::updateScale()
{
    // Perspective shrinks with depth, so scaling by depth cancels it. With scale 0.1, a gizmo 10
    // units ahead gets s = 1 and one 20 units ahead gets s = 2, and both look equally large.
    const Util::CVector position(world._41, world._42, world._43);
    float s = transformPoint(position, view).z;
    // Behind the eye the size collapses to 0 instead of mirroring the gizmo.
    if (s < 0.f)
        s = 0.f;
    s *= scale;
    D3DXMATRIX scaling;
    D3DXMatrixScaling(&scaling, s, s, s);
    D3DXMatrixMultiply(&scaledWorld, &scaling, &world);
}

D3DXMATRIX CMoveWidget::getInverseTransform() const
{
    D3DXMATRIX transform, inverse;
    D3DXMatrixMultiply(&transform, &scaledWorld, &view);
    // A singular transform, as with s = 0 in updateScale, returns null here; the zero matrix then
    // gives a pick ray with zero direction instead of undefined numbers.
    if (!D3DXMatrixInverse(&inverse, nullptr, &transform))
        std::memset(&inverse, 0, sizeof inverse);
    return inverse;
}

void CMoveWidget::makePickRay(float x, float y, const D3DXMATRIX& inverse, Util::CVector& origin,
                              Util::CVector& direction) const
{
    // Half the view's height at depth 1. With fov at 90 degrees t is 1, so with aspect 2 the
    // position x = 0.5, y = 0 becomes the view-space point (1, 0, 1).
    const float t = std::tan(fov * 0.5f);
    const Util::CVector p(t * aspect * x, t * y, 1.f);
    origin = transformPoint(Util::CVector(0.f, 0.f, 0.f), inverse);
    direction = transformPoint(p, inverse) - origin;
}

int CMoveWidget::pickHandle(float x, float y)
{
    Util::CRay ray;
    makePickRay(x, y, getInverseTransform(), ray.origin, ray.direction);
    const float e = moveWidgetPickHalfThickness;
    struct Box
    {
        Util::CAABBox box;
        int handle;
    };
    // The first box hit wins, not the nearest, so the order gives the axes precedence over the
    // plane cubes. In their plane the last three boxes are 0.2 wide, twice the drawn cube's edge,
    // which makes them easier to hit.
    const Box boxes[] = {
        {{{0.f, -e, -e}, {1.f, e, e}}, 1},        {{{-e, 0.f, -e}, {e, 1.f, e}}, 2},
        {{{-e, -e, 0.f}, {e, e, 1.f}}, 3},        {{{0.9f, -e, 0.9f}, {1.1f, e, 1.1f}}, 4},
        {{{0.9f, 0.9f, -e}, {1.1f, 1.1f, e}}, 6}, {{{-e, 0.9f, 0.9f}, {e, 1.1f, 1.1f}}, 5},
    };
    for (const Box& b : boxes)
        if (b.box.intersect(ray))
            return b.handle;
    return 0;
}

Util::CVector CMoveWidget::computeDragPoint(float x, float y, int handle, const D3DXMATRIX& inverse) const
{
    Util::CVector origin, direction, viewOrigin, viewDirection;
    makePickRay(x, y, inverse, origin, direction);
    // The ray through the screen centre stands for the viewing direction. Unlike the mouse ray it
    // stays the same during a drag, so the drag plane does too.
    makePickRay(0.f, 0.f, inverse, viewOrigin, viewDirection);
    const Util::CVector X(1.f, 0.f, 0.f), Y(0.f, 1.f, 0.f), Z(0.f, 0.f, 1.f);
    Util::CVector normal;
    switch (handle)
    {
    case 1:
        // This is the viewing direction minus its part along X, the normal of the plane through
        // the axis that best faces the viewer. Direction (1, 0, 2) gives (0, -2, 0) and then (0,
        // 0, 2), so the plane is z = 0.
        normal = Util::cross(Util::cross(X, viewDirection), X);
        break;
    case 2:
        normal = Util::cross(Util::cross(Y, viewDirection), Y);
        break;
    case 3:
        normal = Util::cross(Util::cross(Z, viewDirection), Z);
        break;
    case 4:
        normal = Y;
        break;
    case 5:
        normal = X;
        break;
    case 6:
        normal = Z;
        break;
    default:
        return Util::CVector(0.f, 0.f, 0.f);
    }
    Util::CVector hit;
    if (!Util::CPlane(normal.x, normal.y, normal.z, 0.f).intersectRay(origin, direction, hit))
        return Util::CVector(0.f, 0.f, 0.f);
    // The hit lies on the plane but not necessarily on the axis, so the other coordinates are
    // dropped: (0.7, 0.3, 0) with handle 1 yields (0.7, 0, 0).
    switch (handle)
    {
    case 1:
        return Util::CVector(hit.x, 0.f, 0.f);
    case 2:
        return Util::CVector(0.f, hit.y, 0.f);
    case 3:
        return Util::CVector(0.f, 0.f, hit.z);
    case 4:
        return Util::CVector(hit.x, 0.f, hit.z);
    case 5:
        return Util::CVector(0.f, hit.y, hit.z);
    default:
        return Util::CVector(hit.x, hit.y, 0.f);
    }
}

void CMoveWidget::moveTo(const Util::CVector& offset)
{
    // The matrix saved at the press is used because world changes with each move and offsets would
    // otherwise add up. With a saved scale of 2, no rotation and position (5, 0, 0), an offset of
    // (0.5, 0, 0) gives (6, 0, 0).
    const Util::CVector position = transformPoint(offset, dragScaledWorld);
    world._41 = position.x;
    world._42 = position.y;
    world._43 = position.z;
}

int CMoveWidget::onMouseMessage(HWND, UINT message, WPARAM, LPARAM lParam)
{
    updateScale();
    // A captured mouse left of or above the window reports negative coordinates, which would read
    // as values near 65535 without the signed 16-bit cast.
    const int x = int(int16_t(lParam & 0xFFFF)), y = int(int16_t((lParam >> 16) & 0xFFFF));
    // A viewport size of 0 reads the quotient as 0.
    const float u = (viewportWidth ? 2.f * float(x) / float(viewportWidth) : 0.f) - 1.f;
    // Pixel y grows downwards and normalised y upwards: at height 600, y = 150 gives 1 - 0.5 =
    // 0.5.
    const float v = 1.f - (viewportHeight ? 2.f * float(y) / float(viewportHeight) : 0.f);
    switch (message)
    {
    case WM_MOUSEMOVE:
        if (dragging)
        {
            // Subtracting dragStart measures from the grabbed point, so the gizmo does not jump
            // when the drag begins.
            moveTo(computeDragPoint(u, v, selectedHandle, dragInverse) - dragStart);
            return 1;
        }
        selectedHandle = pickHandle(u, v);
        return 0;
    case WM_LBUTTONDOWN:
    {
        const int handle = pickHandle(u, v);
        if (handle == 0)
            return 0;
        selectedHandle = handle;
        dragging = true;
        // Saved before dragStart is computed, so that the start and the later drag points share
        // one frozen gizmo space.
        dragInverse = getInverseTransform();
        dragScaledWorld = scaledWorld;
        dragStart = computeDragPoint(u, v, handle, dragInverse);
        return 1;
    }
    case WM_LBUTTONUP:
        if (dragging)
        {
            dragging = false;
            return 1;
        }
        selectedHandle = pickHandle(u, v);
        return 0;
    default:
        return 0;
    }
}

HRESULT CMoveWidget::createDeviceObjects(IDirect3DDevice9* device)
{
    releaseDeviceObjects();
    // The D3DX calls below are given the proxy, so it has to point at the real device before the
    // first of them.
    g_d3dWrapperDevice = device;
    g_d3dWrapperOlderQuery = nullptr;
    g_d3dWrapperNewerQuery = nullptr;
    HRESULT result = D3DXCreateCylinder(&g_d3dWrapper, 0.05f, 0.05f, 1.f, 12, 1, &shaftMesh, nullptr);
    if (FAILED(result))
    {
        shaftMesh = nullptr;
        return result;
    }
    result = D3DXCreateCylinder(&g_d3dWrapper, 0.f, 0.1f, 1.f, 12, 1, &headMesh, nullptr);
    if (FAILED(result))
    {
        headMesh = nullptr;
        releaseDeviceObjects();
    }
    result = D3DXCreateBox(&g_d3dWrapper, 0.1f, 0.1f, 0.1f, &boxMesh, nullptr);
    if (FAILED(result))
    {
        boxMesh = nullptr;
        releaseDeviceObjects();
    }
    if (g_d3dWrapperOlderQuery)
    {
        g_d3dWrapperOlderQuery->Release();
        g_d3dWrapperOlderQuery = nullptr;
    }
    return result;
}

D3DXMATRIX CMoveWidget::handleTransform(int axis, bool offset, float sx, float tx, float ty, float tz)
{
    D3DXMATRIX m, step;
    D3DXMatrixIdentity(&m);
    if (offset)
    {
        // A cylinder along z from -0.5 to 0.5 then runs from 0 to 1 along x,
        // with its -z end (a cone's tip) at x = 1.
        D3DXMatrixRotationY(&m, -D3DX_PI / 2.f);
        D3DXMatrixTranslation(&step, 0.5f, 0.f, 0.f);
        m *= step;
    }
    // Stretching after the shift keeps the base at 0: the shaft (sx 0.8) covers 0 to 0.8, and the
    // head (sx 0.2, tx 0.8) covers 0.8 to 1.
    D3DXMatrixScaling(&step, sx, 1.f, 1.f);
    m *= step;
    D3DXMatrixTranslation(&step, tx, ty, tz);
    m *= step;
    if (axis == 1)
    {
        D3DXMatrixRotationZ(&step, D3DX_PI / 2.f); // x becomes y
        m *= step;
    }
    else if (axis == 2)
    {
        D3DXMatrixRotationY(&step, -D3DX_PI / 2.f); // x becomes z
        m *= step;
    }
    return m;
}

void CMoveWidget::drawHandle(IDirect3DDevice9* device, int axis, bool offset, ID3DXMesh* mesh, float sx,
                             float tx, float ty, float tz)
{
    if (!mesh)
        return;
    const D3DXMATRIX transform = handleTransform(axis, offset, sx, tx, ty, tz) * scaledWorld;
    device->SetTransform(D3DTS_WORLD, &transform);
    IDirect3DIndexBuffer9* indices = nullptr;
    IDirect3DVertexBuffer9* vertices = nullptr;
    mesh->GetIndexBuffer(&indices);
    mesh->GetVertexBuffer(&vertices);
    device->SetIndices(indices);
    device->SetStreamSource(0, vertices, 0, mesh->GetNumBytesPerVertex());
    // The getters above each added a reference, which is given back here.
    if (indices)
        indices->Release();
    if (vertices)
        vertices->Release();
    mesh->DrawSubset(0);
}

void CMoveWidget::setMaterial(IDirect3DDevice9* device, const D3DCOLORVALUE& diffuse, int handle)
{
    D3DMATERIAL9 material = {};
    material.Diffuse = diffuse;
    // The light's ambient colour is white, so selection shows through this term: leaving specular
    // aside, a red handle facing the light goes from (1, 0.2, 0.2) to (1, 0.8, 0.8).
    material.Ambient = selectedHandle == handle ? moveWidgetHighlightedColor : moveWidgetNormalColor;
    material.Specular = {1.f, 1.f, 1.f, 0.f};
    material.Emissive = {0.f, 0.f, 0.f, 0.f};
    material.Power = 64.f;
    device->SetMaterial(&material);
}

void CMoveWidget::drawHandles(IDirect3DDevice9* device)
{
    const D3DCOLORVALUE* arrows[3] = {&moveWidgetXHandleColor, &moveWidgetYHandleColor,
                                      &moveWidgetZHandleColor};
    for (int axis = 0; axis < 3; ++axis)
    {
        setMaterial(device, *arrows[axis], axis + 1);
        drawHandle(device, axis, true, shaftMesh, 0.8f, 0.f, 0.f, 0.f);
        drawHandle(device, axis, true, headMesh, 0.2f, 0.8f, 0.f, 0.f);
    }
    setMaterial(device, moveWidgetPlaneHandleColor, 4);
    // Cube centres and handle numbers must agree with the boxes in pickHandle, where (1, 0, 1) is
    // also handle 4.
    drawHandle(device, 0, false, boxMesh, 1.f, 1.f, 0.f, 1.f);
    setMaterial(device, moveWidgetPlaneHandleColor, 6);
    drawHandle(device, 0, false, boxMesh, 1.f, 1.f, 1.f, 0.f);
    setMaterial(device, moveWidgetPlaneHandleColor, 5);
    drawHandle(device, 0, false, boxMesh, 1.f, 0.f, 1.f, 1.f);
}

HRESULT CMoveWidget::draw(IDirect3DDevice9* device)
{
    updateScale();
    device->SetPixelShader(nullptr);
    device->SetVertexShader(nullptr);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    // The scaling in the handle transforms changes the normals' length, which would otherwise
    // alter the brightness.
    device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);

    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

    // One directional light along the viewing direction (view's third column).
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = light.Specular = light.Ambient = moveWidgetLightColor;
    light.Position = {-view._41, -view._42, -view._43};
    light.Direction = {view._13, view._23, view._33};
    light.Range = std::sqrt(FLT_MAX);
    light.Attenuation0 = 1.f;
    light.Falloff = 0.f;
    light.Theta = light.Phi = D3DX_PI;
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);

    // Hidden parts: only where the gizmo lies behind the scene, at alpha 63.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    // If this pass wrote its farther depths, the LESSEQUAL pass below would draw the hidden parts
    // opaque as well.
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x3F000000);
    drawHandles(device);

    // Visible parts, opaque.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    drawHandles(device);

    // Lighting and specular are switched off for the caller, but the null shaders, transforms,
    // light 0 and texture stage settings stay as set here, so later drawing must set its own.
    device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    return 0;
}
