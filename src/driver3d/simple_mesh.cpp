/*
 * Keeps an indexed, position-only triangle mesh in a pair of driver buffers and draws it. The
 * create call fills both buffers and stores them only when every step has worked, draw uses what
 * was stored, and release returns the object to its empty state.
 */
#include "driver3d/simple_mesh.h"

#include "driver3d/driver.h"
#include "driver3d/vertex_format.h"

#include <cstring>

namespace Driver3D
{
CSimpleMesh::~CSimpleMesh()
{
    release();
    m_driver = nullptr;
}

bool CSimpleMesh::create(IDriver* driver, const float* positions, uint32_t numVertices,
                         const uint16_t* indices, uint32_t numTriangles)
{
    release();
    // An empty mesh counts as success. The driver is not stored, and draw then returns at once.
    if (numVertices == 0 || numTriangles == 0)
        return true;
    IIndexBuffer* indexBuffer = driver->createIndexBuffer(3 * numTriangles, BUFFER_MANAGED);
    // Each step runs only if the one before it gave a pointer, so a failure anywhere ends with
    // vertexData null and a single cleanup below serves all cases.
    IVertexBuffer* vertexBuffer =
        indexBuffer ? driver->createVertexBuffer(VF_POSITION, numVertices, BUFFER_MANAGED) : nullptr;
    uint16_t* indexData = vertexBuffer ? indexBuffer->lockRange(0) : nullptr;
    if (indexData)
    {
        std::memcpy(indexData, indices, size_t(3) * numTriangles * sizeof(uint16_t));
        indexBuffer->unlock();
    }
    void* vertexData = indexData ? vertexBuffer->lockRange(0) : nullptr;
    if (vertexData)
    {
        std::memcpy(vertexData, positions, size_t(numVertices) * 3 * sizeof(float));
        vertexBuffer->unlock();
    }
    if (!vertexData)
    {
        // Either pointer may still be null here, which delete accepts.
        delete vertexBuffer;
        delete indexBuffer;
        return false;
    }
    m_indexBuffer = indexBuffer;
    m_vertexBuffer = vertexBuffer;
    m_numTriangles = numTriangles;
    m_driver = driver;
    return true;
}

void CSimpleMesh::draw()
{
    IDriver* driver = m_driver.get();
    if (m_numTriangles == 0 || !driver)
        return;
    driver->setVertexBuffer(m_vertexBuffer);
    driver->drawIndexedTriList(m_indexBuffer, 0, m_numTriangles, 0);
}

void CSimpleMesh::release()
{
    delete m_vertexBuffer;
    delete m_indexBuffer;
    m_vertexBuffer = nullptr;
    m_indexBuffer = nullptr;
    m_numTriangles = 0;
    m_driver = nullptr;
}
} // namespace Driver3D
