/*
 * Writes the contents of a vertex buffer to the debug log, vertex by vertex. The buffer is locked
 * once, its layout is derived from its format, and a cursor then walks through the components of a
 * vertex in their storage order. Absent components have size 0, so they print nothing and do not
 * move the cursor. When the lock fails, a message is logged and nothing is read or unlocked.
 */
#include "driver3d/vertex_buffer.h"

#include "driver3d/vertex_format.h"
#include "util/log.h"

#include <cstring>

namespace Driver3D
{
namespace
{
// Index i counts floats, not bytes: i = 2 reads bytes 8 to 11 from at. Copying through memcpy puts
// no demand on the alignment of the address.
float readFloat(const uint8_t* at, int i)
{
    float value;
    std::memcpy(&value, at + 4 * i, sizeof value);
    return value;
}
} // namespace

void IVertexBuffer::dump()
{
    const uint8_t* data = static_cast<const uint8_t*>(lockRange(0));
    if (!data)
    {
        Util::debugPrint("IVertexBuffer::dump() : couldn't lock a vertex buffer");
        return;
    }
    const uint32_t format = getVertexFormat();
    const uint32_t count = getNumVertices();
    int offsets[VC_COUNT];
    uint32_t sizes[VC_COUNT];
    const uint32_t stride = getVertexComponentOffsets(format, offsets, sizes);
    const uint8_t* at = data;
    for (uint32_t v = 0; v < count; ++v)
    {
        Util::debugPrint("===================");
        Util::debugPrintf("Vertex %u : ", v);
        // The blocks below must stay in the order in which getVertexComponentOffsets lays
        // components out, since offsets is not consulted here. With position and normal alone, c
        // moves 12 bytes past the position and reads the normal there.
        const uint8_t* c = at;
        if (sizes[VC_POSITION])
            Util::debugPrintf("Position = (%f, %f, %f)", readFloat(c, 0), readFloat(c, 1), readFloat(c, 2));
        c += sizes[VC_POSITION];
        if (sizes[VC_HPOSITION])
            Util::debugPrintf("HomogenousPosition = (%f, %f, %f, %f)", readFloat(c, 0), readFloat(c, 1),
                              readFloat(c, 2), readFloat(c, 3));
        c += sizes[VC_HPOSITION];
        if (sizes[VC_SKIN_PALETTE])
            Util::debugPrintf("SkinPalette = (%u, %u, %u, %u)", c[0], c[1], c[2], c[3]);
        c += sizes[VC_SKIN_PALETTE];
        if (sizes[VC_SKIN_WEIGHTS])
            Util::debugPrintf("SkinWeight = (%f, %f, %f)", readFloat(c, 0), readFloat(c, 1), readFloat(c, 2));
        c += sizes[VC_SKIN_WEIGHTS];
        if (sizes[VC_NORMAL])
            Util::debugPrintf("Normal = (%f, %f, %f)", readFloat(c, 0), readFloat(c, 1), readFloat(c, 2));
        c += sizes[VC_NORMAL];
        if (sizes[VC_DIFFUSE])
            Util::debugPrintf("Diffuse = (%u, %u, %u, %u)", c[0], c[1], c[2], c[3]);
        c += sizes[VC_DIFFUSE];
        if (sizes[VC_SPECULAR])
            Util::debugPrintf("Specular = (%u, %u, %u, %u)", c[0], c[1], c[2], c[3]);
        c += sizes[VC_SPECULAR];
        for (int s = 0; s < int(MAX_TEXCOORD_SETS); ++s)
        {
            // The byte size tells the dimension: 8 bytes give 2 floats. An unused set gives 0 and
            // falls to the default case.
            const uint32_t floats = sizes[VC_TEXCOORD0 + s] / 4;
            switch (floats)
            {
            case 1:
                Util::debugPrintf("Texcoord %u = (%f)", unsigned(s), readFloat(c, 0));
                break;
            case 2:
                Util::debugPrintf("Texcoord %u = (%f, %f)", unsigned(s), readFloat(c, 0), readFloat(c, 1));
                break;
            case 3:
                Util::debugPrintf("Texcoord %u = (%f, %f, %f)", unsigned(s), readFloat(c, 0), readFloat(c, 1),
                                  readFloat(c, 2));
                break;
            case 4:
                Util::debugPrintf("Texcoord %u = (%f, %f, %f, %f)", unsigned(s), readFloat(c, 0),
                                  readFloat(c, 1), readFloat(c, 2), readFloat(c, 3));
                break;
            default:
                break;
            }
            c += sizes[VC_TEXCOORD0 + s];
        }
        at += stride;
    }
    unlock();
}
} // namespace Driver3D
