// Helpers shared by the engine's device tests: the expected colours pictures
// are checked against (read-back 0xAARRGGBB, opaque), one-texel textures and
// light-mapped materials, and the mesh fixture: a real device with a render
// context whose camera sits at the origin looking along engine +z.
#pragma once

#include "driver3d/dynamic_vertex_buffer_pool.h"
#include "driver3d/texture_2d_bitmap.h"
#include "driver3d/vertex_format.h"
#include "engine/camera.h"
#include "engine/frustum.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/scene_render_context.h"
#include "sl/sl_util.h"
#include "util/bitmap.h"
#include "util/rgba.h"
#include "util/vector.h"
#include "util/vector4.h"

#include "real_driver_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace EngineDeviceTest
{
// An opaque read-back pixel of channels 0-255.
inline uint32_t opaque(int r, int g, int b)
{
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

inline uint32_t opaque(const Util::CRGBA& c)
{
    return opaque(c.R, c.G, c.B);
}

// A 0-1 value as an 8-bit channel: clamped, rounded to nearest.
inline int to8(float v)
{
    return int(std::min(1.f, std::max(0.f, v)) * 255.f + 0.5f);
}

// A 1 x 1 texture of `texel`, point filtered; owned by the caller.
inline Driver3D::CTexture2DBitmap* oneTexel(const Util::CRGBA& texel)
{
    auto* texture = new Driver3D::CTexture2DBitmap;
    texture->bitmap().create(1, 1, Util::CBitmap::PixelRGBA);
    std::memcpy(texture->bitmap().getPixels(), &texel, sizeof texel);
    texture->setPointFiltering();
    return texture;
}

// A material lit by one light map (stream set 0) of the single texel
// `lightMap`, its diffuse colour `diffuse`; owned by the caller.
inline Engine::CMaterial* lightMapped(const Util::CRGBA& lightMap, const Util::CVector4& diffuse,
                                      bool doubleSided = false)
{
    Engine::CMaterial* m = new Engine::CMaterial;
    m->lightMapSet = 0;
    m->lightMaps[0] = oneTexel(lightMap);
    m->desc.diffuse = SL::constant(diffuse.x, diffuse.y, diffuse.z, diffuse.w);
    if (doubleSided)
        m->desc.doubleSided = 1;
    return m;
}

// A 4 x 4 floor in the plane z = 4, normal (0, 0, -1), facing the mesh
// fixture's camera (the view spans -2 to 2 there), its two triangles wound
// clockwise as the camera sees them. Position and normal, then, with
// `lightMapCoords`, one 2-D coordinate set (the light map's) spanning the
// floor. The mesh owns `material`; the caller owns the mesh.
inline Engine::CMesh* makeFloor(Engine::CMaterialBase* material, bool lightMapCoords)
{
    Engine::CMesh* mesh = new Engine::CMesh("floor");
    mesh->vertexFormat = Driver3D::VF_POSITION | Driver3D::VF_NORMAL;
    if (lightMapCoords)
    {
        Driver3D::setNumTexCoordSets(mesh->vertexFormat, 1);
        Driver3D::setTexCoordDim(0, 2, mesh->vertexFormat);
    }
    mesh->stride = Driver3D::getVertexSize(mesh->vertexFormat);
    EXPECT_EQ(mesh->stride, lightMapCoords ? 32u : 24u);
    mesh->vertexCount = 4;
    const float corners[4][4] = {{-2, -2, 0, 1}, {2, -2, 1, 1}, {2, 2, 1, 0}, {-2, 2, 0, 0}}; // x, y, u, v
    std::vector<float> v;
    for (const auto& c : corners)
    {
        v.insert(v.end(), {c[0], c[1], 4.f, 0.f, 0.f, -1.f});
        if (lightMapCoords)
            v.insert(v.end(), {c[2], c[3]});
    }
    mesh->vertices.resize(v.size() * sizeof(float));
    std::memcpy(mesh->vertices.data(), v.data(), mesh->vertices.size());
    mesh->bbox = Util::CAABBox(Util::CVector(-2, -2, 4), Util::CVector(2, 2, 4));
    mesh->subMeshes.resize(1);
    mesh->subMeshes[0].material = material;
    mesh->subMeshes[0].systemSet.triLists = {Driver3D::CIndexRange{0, 2}};
    mesh->subMeshes[0].systemSet.indices = {0, 2, 1, 0, 3, 2};
    return mesh;
}

// The floor point seen through the centre of pixel (px, py) of the mesh
// fixture's 64 x 64 target (16 pixels a unit at z = 4).
inline Util::CVector floorPoint(int px, int py)
{
    return Util::CVector((float(px) + 0.5f - 32.f) / 16.f, (32.f - (float(py) + 0.5f)) / 16.f, 4.f);
}

// An omni light's term at floor point p, per unit of diffuse x colour:
// (N.L) x (1 - min(1, d^2/r^2)) for the floor's normal (0, 0, -1).
inline float lightTerm(const Util::CVector& light, float radius, const Util::CVector& p)
{
    const Util::CVector toLight = light - p;
    const float d2 = Util::dot(toLight, toLight);
    const float nDotL = std::max(0.f, -toLight.z / std::sqrt(d2));
    return nDotL * (1.f - std::min(1.f, d2 / (radius * radius)));
}

// A render context on the fixture's device with a dynamic vertex-buffer pool
// of 256 vertices (software skinning, shadow volumes) and a camera at the
// origin looking along engine +z: frustum 0.5 x 0.5 at depth 1, far plane
// 100, so a point (x, y, z) shows at pixel ((x / (0.5 z) + 1) w/2, (1 - y /
// (0.5 z)) h/2).
class CMeshDeviceFixture : public RealDriverFixture
{
protected:
    Engine::CSceneRenderContext ctx;
    Engine::CCamera camera;

    void SetUp() override
    {
        RealDriverFixture::SetUp();
        ctx.setDriver(driver.get());
        ctx.vertexBufferPool.init(Driver3D::BUFFER_DYNAMIC, 256);
        camera.frustum.init(-0.5f, 0.5f, 0.5f, -0.5f, 1.f, 100.f);
        camera.updateWorldMatrix();
        ctx.frustum = &camera.frustum;
    }
    void TearDown() override
    {
        ctx.vertexBufferPool.clear(); // its buffers go back to the device before it closes
        ctx.setDriver(nullptr);
        RealDriverFixture::TearDown();
    }
};
// A closed box from lo to hi as a shadow caster's silhouette data: its eight
// corners as the welded positions, twelve faces wound clockwise seen from
// outside (the device's front faces) with outward planes, and each edge
// oriented by the first face that meets it. `indices` receives the faces'
// corners, three a face.
inline Engine::CSilhouetteData* boxSilhouette(const Util::CVector& lo, const Util::CVector& hi,
                                              std::vector<uint16_t>& indices)
{
    auto* s = new Engine::CSilhouetteData;
    for (int i = 0; i < 8; ++i)
        s->positions.push_back(
            Util::CVector((i & 4) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 1) ? hi.z : lo.z));
    indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
               2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    const Util::CVector centre = (lo + hi) * 0.5f;
    std::map<std::pair<int, int>, uint16_t> edgeOf;
    for (int t = 0; t < 12; ++t)
    {
        uint16_t* f = indices.data() + 3 * t;
        const Util::CVector a = s->positions[f[0]], b = s->positions[f[1]], c = s->positions[f[2]];
        if (Util::dot(Util::cross(b - a, c - a), (a + b + c) * (1.f / 3.f) - centre) < 0.f)
            std::swap(f[1], f[2]);
        Engine::CSilhouetteFace face;
        for (int k = 0; k < 3; ++k)
        {
            face.positions[k] = face.vertices[k] = f[k];
            const int p = f[k], q = f[(k + 1) % 3];
            const auto key = std::make_pair(std::min(p, q), std::max(p, q));
            auto found = edgeOf.find(key);
            if (found == edgeOf.end())
            {
                Engine::CSilhouetteEdge e;
                e.start = uint16_t(p);
                e.end = uint16_t(q);
                e.firstFace = t;
                found = edgeOf.emplace(key, uint16_t(s->edges.size())).first;
                s->edges.push_back(e);
            }
            face.edges[k] = found->second;
        }
        s->faces.push_back(face);
        s->planes.push_back(
            Engine::planeFromPoints(s->positions[f[0]], s->positions[f[1]], s->positions[f[2]]));
    }
    return s;
}

} // namespace EngineDeviceTest
