// The smallest static mesh: positions (format 0x1) and 16-bit triangle indices
// in device buffers owned by the mesh, for markers and auxiliary geometry. The
// caller sets state block, shaders and transforms before draw.
#pragma once

#include "util/obs_ptr.h"

#include <cstdint>

namespace Driver3D
{
class IDriver;
class IIndexBuffer;
class IVertexBuffer;

class CSimpleMesh
{
public:
    CSimpleMesh() = default;
    ~CSimpleMesh();
    CSimpleMesh(const CSimpleMesh&) = delete;
    CSimpleMesh& operator=(const CSimpleMesh&) = delete;

    // `positions`: 3 floats a vertex; `indices`: 3 a triangle. With a count of
    // 0 the mesh is emptied and true returned. False, with the mesh empty,
    // when the device refuses a buffer.
    bool create(IDriver* driver, const float* positions, uint32_t numVertices, const uint16_t* indices,
                uint32_t numTriangles);
    void draw();
    // Deletes the buffers.
    void release();

    uint32_t getNumTriangles() const { return m_numTriangles; }

private:
    IIndexBuffer* m_indexBuffer = nullptr;
    IVertexBuffer* m_vertexBuffer = nullptr;
    uint32_t m_numTriangles = 0;
    Util::CObsPtr<IDriver> m_driver;
};
} // namespace Driver3D
