// Vertex writer: one vertex's attributes written in any vertex format, each
// component the writer knows at its offset from the format's offset table.
// Components it does not know, and the rest of the vertex, are zero.
//
// Stream sets: set 0 holds the tangent, set 1 the texture uv, set 2 the
// light-map uv (conventions.h); a set with fewer floats takes the first ones.
#pragma once

#include "driver3d/vertex_format.h"
#include "util/vector.h"

#include <cstdint>

namespace Content
{
struct CVertexAttributes
{
    Util::CVector position;
    Util::CVector normal;
    Util::CVector tangent;
    float uv[2] = {0.f, 0.f};
    float lightUV[2] = {0.f, 0.f};
    uint8_t palette[4] = {0, 0, 0, 0};
    float weights[3] = {0.f, 0.f, 0.f};
};

// Writes getVertexSize(format) bytes at destination.
void writeVertex(Driver3D::TVertexFormat format, const CVertexAttributes& vertex, uint8_t* destination);
} // namespace Content
