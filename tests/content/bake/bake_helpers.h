// Small scenes and readers for the baker's tests.
#pragma once

#include "content/bake/baker.h"
#include "content/geom/conventions.h"
#include "content/geom/mesh_builder.h"
#include "util/matrix3.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace BakeTest
{
using namespace Content;

const float PI = 3.14159265358979323846f;

// A normal-mapped part bakes to three maps and any other light-mapped part to one; flatValue tells
// them apart by the map count.
inline CPartFlags lit(bool normalMapped)
{
    CPartFlags flags;
    flags.lightMapped = true;
    flags.normalMapped = normalMapped;
    return flags;
}

// A floor quad of side `side` from (0, 0, 0) to (side, 0, side), facing up.
inline std::shared_ptr<const CMeshData> floorQuad(float side, bool normalMapped, float density = 8.f)
{
    CMeshBuilder b("floor");
    b.addPart("floor", lit(normalMapped));
    // The quarter turn about X lays the builder's quad flat on y = 0. At the default 8 texels per
    // metre a 1.125 m side takes 9 texels.
    b.addQuad(Util::CMatrix34(Util::xRotation3(0.5f * PI), Util::CVector()), side, side);
    CFinishOptions options;
    options.lightMapDensity = density;
    return std::make_shared<const CMeshData>(b.finish(FORMAT_STATIC_LIGHTMAPPED, options));
}

inline CBakeInstance place(const std::string& name, std::shared_ptr<const CMeshData> mesh,
                           const Util::CVector& albedo = Util::CVector(0.5f, 0.5f, 0.5f))
{
    CBakeInstance i;
    i.name = name;
    // Sized from the mesh here because the move below leaves `mesh` null.
    i.parts.assign(mesh->parts.size(), CBakePart());
    for (CBakePart& p : i.parts)
        p.albedo = albedo;
    i.mesh = std::move(mesh);
    return i;
}

inline CBakeEmitter pointLight(const Util::CVector& at, float radius = 10.f,
                               const Util::CVector& colour = Util::CVector(1.f, 1.f, 1.f))
{
    CBakeEmitter e;
    e.name = "light";
    e.position = at;
    e.radius = radius;
    e.colour = colour;
    return e;
}

inline CBakeOptions quickOptions(uint32_t gatherRays = 16, uint32_t bounces = 2)
{
    CBakeOptions options;
    options.quality = CBakeQuality::preview();
    options.quality.gatherRays = gatherRays;
    // Counts gathers: at 0 the maps hold direct light only.
    options.quality.bounces = bounces;
    options.threads = 2;
    return options;
}

// The texel of an instance's light-mapped part whose triangle holds the
// mesh-space point p; false when no triangle does.
inline bool texelAt(const CMeshData& mesh, uint32_t partIndex, const Util::CVector& p, uint32_t& x,
                    uint32_t& y)
{
    const CPartData& part = mesh.parts[partIndex];
    const int pos = Driver3D::getComponentOffset(Driver3D::VC_POSITION, mesh.format);
    const int light = Driver3D::getComponentOffset(Driver3D::VC_TEXCOORD0 + STREAM_SET_LIGHTMAP, mesh.format);
    const std::vector<uint16_t>& idx = part.primitives.indices;
    for (size_t t = 0; t + 2 < idx.size(); t += 3)
    {
        Util::CVector c[3];
        float uv[3][2];
        for (int k = 0; k < 3; ++k)
        {
            // Offsets and stride are in bytes; the copies take three floats of position and two of
            // light-map UV.
            std::memcpy(&c[k], mesh.vertices.data() + size_t(idx[t + k]) * mesh.stride + pos, 12);
            std::memcpy(uv[k], mesh.vertices.data() + size_t(idx[t + k]) * mesh.stride + light, 8);
        }
        const Util::CVector n = Util::cross(c[1] - c[0], c[2] - c[0]);
        const float area = n.norm2();
        // Without this plane test a floor point of a closed room would also project into the
        // ceiling's triangles.
        if (std::fabs(Util::dot(n.normed(), p - c[0])) > 1e-3f)
            continue;
        // Dividing by the squared length of n gives barycentric weights: at p = c[1] the first
        // cross product is n itself, so b1 is 1 and the others are 0.
        const float b1 = Util::dot(Util::cross(p - c[0], c[2] - c[0]), n) / area;
        const float b2 = Util::dot(Util::cross(c[1] - c[0], p - c[0]), n) / area;
        const float b0 = 1.f - b1 - b2;
        // The slack keeps points on an edge shared by two triangles; the first triangle found
        // wins.
        if (b0 < -1e-5f || b1 < -1e-5f || b2 < -1e-5f)
            continue;
        const float u = b0 * uv[0][0] + b1 * uv[1][0] + b2 * uv[2][0];
        const float v = b0 * uv[0][1] + b1 * uv[1][1] + b2 * uv[2][1];
        // Truncation picks the texel that holds the point: u = 0.5 across 13 texels is 6.5, so
        // texel 6.
        x = uint32_t(u * part.atlas.width);
        y = uint32_t(v * part.atlas.height);
        return true;
    }
    // x and y are untouched here, so callers check the result first.
    return false;
}

// Red, green, blue bytes of a map texel.
inline void rgb(const Util::CBitmap& map, uint32_t x, uint32_t y, int out[3])
{
    // Four bytes per texel, blue first and alpha last, with no padding between rows.
    const uint8_t* p = map.getPixels() + (size_t(y) * map.getWidth() + x) * 4;
    out[0] = p[2];
    out[1] = p[1];
    out[2] = p[0];
}

// S R(0, 0, 1) of one channel, as the shader reconstructs a flat texel.
inline float flatValue(const CBakedPart& part, uint32_t x, uint32_t y, int channel, float scale)
{
    float sum = 0.f;
    for (const Util::CBitmap& map : part.maps)
    {
        int c[3];
        rgb(map, x, y, c);
        sum += c[channel] / 255.f;
    }
    // Using the first basis vector's z for the whole sum relies on all three having the same z.
    // With one map, byte 126 at scale 2 gives 2 * 126 / 255 = 0.988.
    return scale * sum * (part.maps.size() == 3 ? radiosityBasis()[0].z : 1.f);
}
} // namespace BakeTest
