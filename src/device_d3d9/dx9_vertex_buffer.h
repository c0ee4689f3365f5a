// Vertex buffer of the Direct3D 9 driver. Kinds 0-2 own a device buffer
// (dynamic system memory, dynamic default pool, managed); kind 3 owns nothing
// and every lock takes a fresh range of the driver's shared vertex ring, so its
// vertex count and base vertex are those of the last lock, and its vertices
// stay usable until the ring's epoch changes. Kind-1 buffers lose
// their device buffer with the device and get a new one after the reset (the
// contents-lost flag tells the owner to refill).
#pragma once

#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "util/obs_ptr.h"

#include <d3d9.h>

#include <cstdint>

namespace Driver3D
{
class CDriverDX9;

// Fixed-function vertex code of a vertex-format word.
DWORD vertexFormatToFVF(uint32_t format);
// Input declaration elements (stream 0) of a vertex-format word, end marker
// included; `elements` must hold VC_COUNT + 1 entries. Returns the count
// without the end marker.
int vertexFormatToDeclaration(uint32_t format, D3DVERTEXELEMENT9* elements);

class CDX9VertexBuffer : public IVertexBuffer, public Util::CObsPtrTarget
{
public:
    // Throws std::runtime_error "unable to allocate a vertex buffer".
    CDX9VertexBuffer(CDriverDX9* driver, uint32_t format, uint32_t count, int32_t kind);
    ~CDX9VertexBuffer() override;

    uint32_t getVertexFormat() override { return m_format; }
    uint32_t getNumTexCoordSets() override { return (m_format >> 23) & 0xF; }
    uint32_t getNumVertices() override { return m_count; }
    uint32_t getStride() override { return m_stride; }
    int getComponentOffset(uint32_t component) override;
    void* lock(uint32_t count) override;
    void* lockRange(int mode) override;
    void* lockVertices(int mode, uint32_t first, uint32_t count) override;
    bool unlock() override;
    bool isLocked() override { return m_locked; }
    void* getBaseVertex() override { return m_lastLock; }
    bool takeContentsLost(bool clear) override;
    bool holdsLastLock() override;

    int32_t getKind() const { return m_kind; }
    DWORD getFVF() const { return m_fvf; }
    uint32_t getBaseVertexIndex() const { return m_baseVertex; }
    uint32_t getId() const { return m_id; }
    IDirect3DVertexBuffer9* getDeviceBuffer() const { return m_buffer; }
    IDirect3DVertexDeclaration9* getDeclaration() const { return m_declaration; }

    // Device loss (kind 1 only): drops the device buffer and the declaration.
    void releaseDeviceBuffer();
    // After a reset: allocates again when there is no device buffer.
    void restoreDeviceBuffer();

private:
    void allocate();
    void release();

    bool m_contentsLost = true;
    bool m_locked = false;
    uint32_t m_count;
    uint32_t m_format;
    DWORD m_fvf = 0;
    int m_offsets[VC_COUNT];
    uint32_t m_stride;
    IDirect3DVertexBuffer9* m_buffer = nullptr;
    uint32_t m_baseVertex = 0;
    IDirect3DVertexDeclaration9* m_declaration = nullptr;
    void* m_lastLock = nullptr;
    // What the last lock wrote is still there: owned kinds, set by a lock and
    // cleared when the device buffer goes; streamed, the ring's epoch at the
    // last lock (0: none).
    bool m_written = false;
    uint64_t m_ringEpoch = 0;
    Util::CObsPtr<CDriverDX9> m_driver;
    int32_t m_kind;
    uint32_t m_id;
};
} // namespace Driver3D
