// The three-axis move gizmo of the scene viewer: arrows along X, Y and Z move
// the gizmo along one axis, three small cubes between the arrow tips move it in
// the XZ, YZ and XY planes. It keeps a constant size on screen, highlights the
// handle under the mouse, draws its hidden parts translucently and its visible
// parts opaque, and turns mouse moves into a new translation of `world`.
//
// Matrices are row-vector, left-handed (Direct3D): a point is p * M and the
// translation is the fourth row. Gizmo space runs from 0 to 1 along each arrow;
// `scaledWorld` takes it to world space. Handles: 0 none, 1 X, 2 Y, 3 Z axis,
// 4 XZ, 5 YZ, 6 XY plane. The meshes are built through the device proxy
// (d3d_wrapper.h) and drawn on the real device with fixed-function states.
#pragma once

#include "d3dx9.h"
#include "util/vector.h"

// Colours of the gizmo (red, green, blue, alpha).
extern const D3DCOLORVALUE moveWidgetXHandleColor;
extern const D3DCOLORVALUE moveWidgetYHandleColor;
extern const D3DCOLORVALUE moveWidgetZHandleColor;
extern const D3DCOLORVALUE moveWidgetPlaneHandleColor;
extern const D3DCOLORVALUE moveWidgetHighlightedColor;
extern const D3DCOLORVALUE moveWidgetNormalColor;
extern const D3DCOLORVALUE moveWidgetLightColor;
// Half thickness of the pick boxes, in gizmo space.
extern const float moveWidgetPickHalfThickness;

class CMoveWidget
{
public:
    CMoveWidget();
    ~CMoveWidget();
    CMoveWidget(const CMoveWidget&) = delete;
    CMoveWidget& operator=(const CMoveWidget&) = delete;

    // Builds the meshes on the device proxy pointed at `device`; the result of
    // the box creation, or the shaft's error at once.
    HRESULT createDeviceObjects(IDirect3DDevice9* device);
    void releaseDeviceObjects();
    // releaseDeviceObjects; 0.
    HRESULT onLostDevice();
    // Draws the gizmo (a missing mesh is not drawn); 0.
    HRESULT draw(IDirect3DDevice9* device);
    // 1 when the gizmo used the message (the viewer then stops processing it), else 0.
    int onMouseMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The handle under (x, y) in normalised device coordinates, 0 for none.
    int pickHandle(float x, float y);

    // scaledWorld = uniform scaling by (view-space depth of the gizmo, 0 when
    // negative) x scale, then world.
    void updateScale();
    // Inverse of scaledWorld x view (view space to gizmo space); the zero matrix when singular.
    D3DXMATRIX getInverseTransform() const;
    // The pick ray in gizmo space through (x, y) (normalised device
    // coordinates); the direction is not normalised.
    void makePickRay(float x, float y, const D3DXMATRIX& inverse, Util::CVector& origin,
                     Util::CVector& direction) const;
    // The point of the handle's axis or plane under (x, y), in gizmo space; (0, 0, 0) on a miss.
    Util::CVector computeDragPoint(float x, float y, int handle, const D3DXMATRIX& inverse) const;
    // world's translation = offset (gizmo space) transformed as a point by dragScaledWorld.
    void moveTo(const Util::CVector& offset);
    // The model transform of one handle before scaledWorld: the offset
    // rotation and shift, the length factor and translation, the axis rotation.
    static D3DXMATRIX handleTransform(int axis, bool offset, float sx, float tx, float ty, float tz);
    void drawHandles(IDirect3DDevice9* device);
    void drawHandle(IDirect3DDevice9* device, int axis, bool offset, ID3DXMesh* mesh, float sx, float tx,
                    float ty, float tz);

    D3DXMATRIX view;
    D3DXMATRIX world;
    D3DXMATRIX projection;
    float fov;
    float aspect;
    float scale;
    D3DXMATRIX scaledWorld;
    ID3DXMesh* shaftMesh;
    ID3DXMesh* headMesh;
    ID3DXMesh* boxMesh;
    bool dragging;
    int32_t viewportWidth;
    int32_t viewportHeight;
    int32_t selectedHandle;
    D3DXMATRIX dragInverse;
    D3DXMATRIX dragScaledWorld;
    Util::CVector dragStart;

private:
    void setMaterial(IDirect3DDevice9* device, const D3DCOLORVALUE& diffuse, int handle);
};
