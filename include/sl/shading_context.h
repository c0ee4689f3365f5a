// The per-draw values that shader parameters and shader textures read when a
// pass is set up: times, the viewer and the current light in object space, the
// current object's matrices, fog, render targets of the current view, bone
// matrices and the indirect light of the object being drawn. The render context
// of a view owns one; the scene render, instances, meshes and lights write the
// public fields before each draw, parameters only read them.
//
// Four derived values are computed on demand and cached until the next
// refreshWorldMatrix: the world-view-projection matrix (asked of the device),
// the normal rows (object to world) and the normal view rows (object to view).
// Matrices in rows are the column-vector form: row i = (m[i][0..2], t[i]).
//
// Observable (Lua userdata watch it); neither copied nor shared between views.
#pragma once

#include "driver3d/cubic_texture_proc.h"
#include "driver3d/driver.h"
#include "driver3d/texture.h"
#include "util/matrix34.h"
#include "util/matrix4.h"
#include "util/obs_ptr.h"
#include "util/smart_ptr.h"
#include "util/vector.h"
#include "util/vector4.h"

#include <cstdint>
#include <vector>

namespace SL
{
// Indices of CShadingContext::indirectLight.
enum EIndirectLightAxis
{
    INDIRECT_X_POS = 0,
    INDIRECT_X_NEG = 1,
    INDIRECT_Y_POS = 2,
    INDIRECT_Y_NEG = 3,
    INDIRECT_Z_POS = 4,
    INDIRECT_Z_NEG = 5,
    INDIRECT_AXIS_COUNT = 6
};

class CShadingContext : public Util::CObsPtrTarget
{
public:
    static constexpr int SPECULAR_CUBE_MAP_COUNT = 16;

    CShadingContext();
    // Releases targets, bones, cube maps and the device, then observers read null.
    ~CShadingContext() override;
    CShadingContext(const CShadingContext&) = delete;
    CShadingContext& operator=(const CShadingContext&) = delete;

    // Reads the device's world matrix and marks the three caches stale. Call
    // whenever the current object's world matrix was set on the device.
    void refreshWorldMatrix();
    // World-view-projection matrix (column-vector form), asked of the device
    // once per refresh ("MVP").
    const Util::CMatrix4& getMVP();
    // Row i (0-3) of the normal matrix (object-space normals to world space),
    // row 3 being (0, 0, 0, 1); (0, 0, 0, 0) for any other index.
    Util::CVector4 getNormalModelRow(int i);
    // The same for object-space normals to view space.
    Util::CVector4 getNormalModelViewRow(int i);
    // The copy of the device's world matrix taken by the last
    // refreshWorldMatrix (column-vector form; identity before the first).
    const Util::CMatrix4& getWorldMatrix() const { return m_worldMatrix; }

    // ---- plain data, in this order
    int32_t backBufferWidth = 0;
    int32_t backBufferHeight = 0;
    double time = 0.0;         // seconds ("Time")
    double localTime = 0.0;    // seconds ("LocalTime")
    Util::CVector localViewer; // camera position in object space
    Util::CVector4 mvpRows[4]; // world-view-projection rows, uploaded by every pass
    Util::CVector4 worldViewRows[4];
    Util::CVector4 fogGradient; // uploaded by fog passes
    Util::CVector localLight;   // light position in object space
    float lightRadius = 1.f;
    Util::CVector4 lightColor;
    float specularity = 0.f;                                         // chooses the cached specular cube map
    Util::CMatrix34 modelMatrix = Util::CMatrix34::Identity;         // object to world
    Util::CMatrix34 invertedModelMatrix = Util::CMatrix34::Identity; // world to object
    Util::CMatrix34 spotMatrix = Util::CMatrix34::Identity;          // world to spot-light space
    Util::CMatrix34 viewMatrix = Util::CMatrix34::Identity;          // world to camera
    Util::CMatrix34 cameraWorldMatrix = Util::CMatrix34::Identity;   // camera to world
    Util::CMatrix34 lightMatrix = Util::CMatrix34::Identity;
    Util::CVector4 screenProjectionScale;
    Util::CObsPtr<Driver3D::CTexture> reflectionTarget;
    Util::CObsPtr<Driver3D::CTexture> refractionTarget;
    Util::CObsPtr<Driver3D::CTexture> spotTexture;
    Util::CMatrix4 shadowMapMatrixHW; // hardware shadow-map matrix, column-vector form
    Util::CObsPtr<Driver3D::CTexture> shadowMap;
    float invSpotFarPlaneDist = 0.f;
    Util::CObsPtr<Driver3D::CTexture> vBufferTarget; // the view's "vbuffer" target
    std::vector<Util::CMatrix34> boneMatrices;       // one array element per matrix
    Util::CVector4 volumeFogPlane;
    Util::CVector4 indirectLight[INDIRECT_AXIS_COUNT]; // +X, -X, +Y, -Y, +Z, -Z colours
    Util::CVector4 indirectLightFactor;
    // Filled on demand by the specular cube-map shader texture.
    Util::CSmartPtr<Driver3D::CCubicTextureProc> specularCubeMaps[SPECULAR_CUBE_MAP_COUNT];
    Util::CVector4 shadowDepthPlane;
    double frameTimeStep = 0.0; // seconds
    // The device the cached matrices are asked of (observed, not owned).
    Util::CObsPtr<Driver3D::IDriver> driver;

private:
    void computeNormalRows();
    void computeNormalViewRows();

    bool m_mvpStale = true;
    bool m_normalRowsStale = true;
    bool m_normalViewRowsStale = true;
    Util::CMatrix4 m_mvp;
    Util::CMatrix4 m_worldMatrix; // copy of the device's, column-vector form
    Util::CVector4 m_normalRows[4];
    Util::CVector4 m_normalViewRows[4];
};
} // namespace SL
