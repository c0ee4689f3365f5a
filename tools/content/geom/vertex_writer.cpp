/*
 * Packs one vertex's attributes into the byte layout of a given vertex format. writeVertex asks
 * the driver for the offset and size of each component, clears the vertex, then hands the
 * attributes one by one to put, which skips those the format lacks. The tangent, the surface UV
 * and the lightmap UV travel as texture coordinate sets, numbered by the STREAM_SET constants.
 */
#include "content/geom/vertex_writer.h"

#include "content/geom/conventions.h"

#include <algorithm>
#include <cstring>

namespace Content
{
namespace
{
void put(uint8_t* vertex, int offset, uint32_t size, const void* data, uint32_t dataSize)
{
    // A negative offset marks a component absent from the format. The smaller size wins, so a
    // narrower component drops trailing values.
    if (offset >= 0)
        std::memcpy(vertex + offset, data, std::min(size, dataSize));
}
} // namespace

void writeVertex(Driver3D::TVertexFormat format, const CVertexAttributes& vertex, uint8_t* destination)
{
    int offsets[Driver3D::VC_COUNT];
    uint32_t sizes[Driver3D::VC_COUNT];
    const uint32_t size = Driver3D::getVertexComponentOffsets(format, offsets, sizes);
    // Clearing first leaves zeros wherever a component is wider than its attribute.
    std::memset(destination, 0, size);
    const float position[3] = {vertex.position.x, vertex.position.y, vertex.position.z};
    const float normal[3] = {vertex.normal.x, vertex.normal.y, vertex.normal.z};
    const float tangent[3] = {vertex.tangent.x, vertex.tangent.y, vertex.tangent.z};
    put(destination, offsets[Driver3D::VC_POSITION], sizes[Driver3D::VC_POSITION], position, sizeof position);
    put(destination, offsets[Driver3D::VC_SKIN_PALETTE], sizes[Driver3D::VC_SKIN_PALETTE], vertex.palette,
        sizeof vertex.palette);
    put(destination, offsets[Driver3D::VC_SKIN_WEIGHTS], sizes[Driver3D::VC_SKIN_WEIGHTS], vertex.weights,
        sizeof vertex.weights);
    put(destination, offsets[Driver3D::VC_NORMAL], sizes[Driver3D::VC_NORMAL], normal, sizeof normal);
    const uint32_t tangentSet = Driver3D::VC_TEXCOORD0 + STREAM_SET_TANGENT;
    const uint32_t uvSet = Driver3D::VC_TEXCOORD0 + STREAM_SET_UV;
    const uint32_t lightSet = Driver3D::VC_TEXCOORD0 + STREAM_SET_LIGHTMAP;
    put(destination, offsets[tangentSet], sizes[tangentSet], tangent, sizeof tangent);
    put(destination, offsets[uvSet], sizes[uvSet], vertex.uv, sizeof vertex.uv);
    put(destination, offsets[lightSet], sizes[lightSet], vertex.lightUV, sizeof vertex.lightUV);
}
} // namespace Content
