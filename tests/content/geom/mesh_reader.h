// Reads finished vertices back at the offsets the vertex format gives, the way
// the device and the engine will read them.
#pragma once

#include "content/geom/conventions.h"
#include "content/geom/mesh_data.h"
#include "driver3d/vertex_format.h"

#include <cstring>
#include <vector>

namespace ContentTest
{
// The arrays start at zero, so a field the format does not have reads as zero.
struct CReadVertex
{
    Util::CVector position, normal, tangent;
    float uv[2] = {0.f, 0.f};
    float light[2] = {0.f, 0.f};
    uint8_t palette[4] = {0, 0, 0, 0};
    float weights[3] = {0.f, 0.f, 0.f};
};

// The index is not checked and must be below mesh.vertexCount, or the read runs past the vertex
// bytes.
inline CReadVertex readVertex(const Content::CMeshData& mesh, uint32_t index)
{
    int offsets[Driver3D::VC_COUNT];
    uint32_t sizes[Driver3D::VC_COUNT];
    Driver3D::getVertexComponentOffsets(mesh.format, offsets, sizes);
    const uint8_t* v = mesh.vertices.data() + size_t(index) * mesh.stride;
    CReadVertex r;
    auto get = [&](int component, void* to, size_t bytes)
    {
        // Skips components the format lacks, which have a negative offset, and copies the smaller
        // of the two sizes. A tangent stored in a 16-byte set thus gives up 12 bytes and does not
        // overrun its target, while a shorter component fills just the front of it.
        if (offsets[component] >= 0)
            std::memcpy(to, v + offsets[component], bytes < sizes[component] ? bytes : sizes[component]);
    };
    get(Driver3D::VC_POSITION, &r.position, 12);
    get(Driver3D::VC_NORMAL, &r.normal, 12);
    get(Driver3D::VC_SKIN_PALETTE, r.palette, 4);
    get(Driver3D::VC_SKIN_WEIGHTS, r.weights, 12);
    get(Driver3D::VC_TEXCOORD0 + Content::STREAM_SET_TANGENT, &r.tangent, 12);
    get(Driver3D::VC_TEXCOORD0 + Content::STREAM_SET_UV, r.uv, 8);
    get(Driver3D::VC_TEXCOORD0 + Content::STREAM_SET_LIGHTMAP, r.light, 8);
    return r;
}

inline std::vector<CReadVertex> readVertices(const Content::CMeshData& mesh)
{
    // The result is in vertex order, so a part's indices can be used on it directly.
    std::vector<CReadVertex> all;
    for (uint32_t i = 0; i < mesh.vertexCount; ++i)
        all.push_back(readVertex(mesh, i));
    return all;
}

// Every triangle of every part, as vertex indices.
inline std::vector<uint32_t> allIndices(const Content::CMeshData& mesh)
{
    // Parts are joined in order with no offset added, as their indices already refer to the mesh's
    // shared vertices. Where one part ends and the next starts is lost.
    std::vector<uint32_t> indices;
    for (const Content::CPartData& part : mesh.parts)
        indices.insert(indices.end(), part.primitives.indices.begin(), part.primitives.indices.end());
    return indices;
}
} // namespace ContentTest
