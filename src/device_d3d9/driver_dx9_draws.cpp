// Streams, the vertex pipeline switch and the seven draws of CDriverDX9, with
// the per-frame draw-call limit, the statistics, the shared quad index buffer
// and the stencil debug view.
//
// Hot path: every draw runs the common preparation; each step sends only what
// changed since the last draw.
#include "driver_dx9.h"

#include "driver3d/state_block.h"
#include "dx9_index_buffer.h"
#include "dx9_streamed_buffer.h"
#include "dx9_vertex_buffer.h"
#include "util/log.h"
#include "util/timer.h"

#include <algorithm>

namespace Driver3D
{
// Binds vertex streams, switches between the vertex shader and the fixed-function pipeline, and
// issues the draws. Setters just record a request in m_streams or m_requestedVertexShader;
// prepareDraw compares requests with what was last sent and updates the device. State blocks must
// be set before the draw, because a pipeline switch during preparation reads the textures they
// bound. The draws add the stream's base vertex themselves, since streams are bound at offset
// zero, and then report to countDraw, whose counter the draw limit reads.
int32_t CDriverDX9::setVertexBuffer(IVertexBuffer* buffer)
{
    m_streams[0] = static_cast<CDX9VertexBuffer*>(buffer);
    m_numStreams = 1;
    m_streamsDirty = true;
    return 1;
}

// Streamed buffers own no device buffer here: they resolve to the one inside m_streamedVertices,
// so several of them can yield the same pointer. An empty slot or an absent ring gives null, which
// unbinds the stream.
IDirect3DVertexBuffer9* CDriverDX9::streamDeviceBuffer(CDX9VertexBuffer* buffer) const
{
    if (!buffer)
        return nullptr;
    if (buffer->getKind() == BUFFER_STREAMED)
        return m_streamedVertices ? m_streamedVertices->getDeviceBuffer() : nullptr;
    return buffer->getDeviceBuffer();
}

void CDriverDX9::sendStreams()
{
    // Taken from the requested shader, not the current one, because this runs before
    // sendVertexShader in the same draw.
    const int layout = m_requestedVertexShader ? 1 : 0;
    if (layout != m_layoutMode)
        m_streamsDirty = true;
    // A ring that grew, or a buffer re-created after a reset, has a new device
    // buffer behind the same object: bind it again.
    const uint32_t ringGeneration = m_streamedVertices ? m_streamedVertices->getGeneration() : 0;
    const bool ringChanged = ringGeneration != m_sentRingGeneration;
    for (int i = 0; i < m_numStreams && !m_streamsDirty; ++i)
        if (streamDeviceBuffer(m_streams[i].get()) != m_sentStreamBuffers[i] ||
            (ringChanged && m_sentStreams[i] && m_sentStreams[i]->getKind() == BUFFER_STREAMED))
            m_streamsDirty = true;
    if (!m_streamsDirty)
        return;
    for (int i = 0; i < m_numStreams; ++i)
    {
        CDX9VertexBuffer* buffer = m_streams[i].get();
        IDirect3DVertexBuffer9* deviceBuffer = streamDeviceBuffer(buffer);
        const bool streamed = buffer && buffer->getKind() == BUFFER_STREAMED;
        // Comparing pointers is not enough for ring-backed streams: a new generation forces a
        // rebind even if the device buffer has the same address. Other unchanged streams are
        // skipped.
        if (buffer == m_sentStreams[i] && deviceBuffer == m_sentStreamBuffers[i] &&
            !(streamed && ringChanged))
            continue;
        m_device->SetStreamSource(UINT(i), deviceBuffer, 0, buffer ? buffer->getStride() : 0);
        m_sentStreams[i] = buffer;
        m_sentStreamBuffers[i] = deviceBuffer;
    }
    // Slots beyond the present count may still hold buffers from an earlier draw with more
    // streams, so they are unbound once and then skipped.
    for (int i = m_numStreams; i < MAX_STREAMS; ++i)
    {
        if (!m_sentStreams[i] && !m_sentStreamBuffers[i])
            continue;
        m_device->SetStreamSource(UINT(i), nullptr, 0, 0);
        m_sentStreams[i] = nullptr;
        m_sentStreamBuffers[i] = nullptr;
    }
    m_numSentStreams = m_numStreams;
    m_sentRingGeneration = ringGeneration;
    // Stream 0 alone decides the vertex layout. Without it m_layoutMode keeps its old value, so a
    // pending layout change is still noticed by a later draw.
    if (CDX9VertexBuffer* first = m_numStreams > 0 ? m_streams[0].get() : nullptr)
    {
        if (layout == 1)
            m_device->SetVertexDeclaration(first->getDeclaration());
        else
            m_device->SetFVF(first->getFVF());
        m_layoutMode = layout;
    }
    m_streamsDirty = false;
}

// m_vertexShaderSent tells "no shader, and the device knows it" from "no shader, device state
// unknown"; in the second case a null shader is still sent. The texture transform flags are reset
// on a pipeline change because their meaning differs between shaders and fixed function.
void CDriverDX9::sendVertexShader()
{
    if (m_requestedVertexShader == m_currentVertexShader && m_vertexShaderSent)
        return;
    const bool wasShader = m_currentVertexShader != nullptr;
    if (m_requestedVertexShader)
    {
        if (!wasShader)
            resetTransformFlags(true);
        m_device->SetVertexShader(deviceVertexShader(m_requestedVertexShader));
    }
    else
    {
        m_device->SetVertexShader(nullptr);
        resetTransformFlags(false);
    }
    if (wasShader != (m_requestedVertexShader != nullptr))
        m_streamsDirty = true;
    m_currentVertexShader = m_requestedVertexShader;
    m_vertexShaderSent = true;
}

// While a vertex shader is requested nothing is uploaded and the flags stay as they are, so a
// matrix still pending is sent by the first fixed-function draw afterwards.
void CDriverDX9::sendFixedFunctionTransforms()
{
    if (m_requestedVertexShader)
        return;
    rebuildWorld();
    rebuildView();
    rebuildProjection();
    if (!m_worldUploaded)
    {
        m_device->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(m_worldDevice.m));
        m_worldUploaded = true;
    }
    if (!m_viewUploaded)
    {
        m_device->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(m_viewDevice.m));
        m_viewUploaded = true;
    }
    if (!m_projUploaded)
    {
        m_device->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(m_projDevice.m));
        m_projUploaded = true;
    }
}

// A limit of 0 means unlimited. With a limit of 3, draws pass while the counter is 0, 1 or 2 and
// are refused from 3 on.
bool CDriverDX9::drawLimitReached() const
{
    return m_maxDrawCalls != 0 && m_stats.drawCalls >= uint32_t(m_maxDrawCalls);
}

void CDriverDX9::countDraw(uint32_t primitives)
{
    if (!m_statsEnabled)
        return;
    ++m_stats.drawCalls;
    m_stats.primitives += primitives;
}

// The limit is tested first, so a refused draw sends nothing and pending changes wait. A false
// result means the caller must neither draw nor count.
bool CDriverDX9::prepareDraw()
{
    if (drawLimitReached())
        return false;
    sendClipPlanes();
    sendStreams();
    sendVertexShader();
    sendFixedFunctionTransforms();
    return true;
}

namespace
{
// Position of the buffer's first vertex within its device buffer. With a base of 300, a draw from
// vertex 12 starts at 312.
uint32_t baseVertexOf(const Util::CObsPtr<CDX9VertexBuffer>& stream)
{
    CDX9VertexBuffer* buffer = stream.get();
    return buffer ? buffer->getBaseVertexIndex() : 0;
}
} // namespace

void CDriverDX9::drawTriList(uint32_t firstVertex, uint32_t numTriangles)
{
    if (numTriangles == 0 || !prepareDraw())
        return;
    m_device->DrawPrimitive(D3DPT_TRIANGLELIST, baseVertexOf(m_streams[0]) + firstVertex, numTriangles);
    countDraw(numTriangles);
}

void CDriverDX9::drawTriStrip(uint32_t firstVertex, uint32_t numTriangles)
{
    if (numTriangles == 0 || !prepareDraw())
        return;
    // A failed strip is logged with its vertex shader's name but still counted, like a successful
    // one.
    if (FAILED(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, baseVertexOf(m_streams[0]) + firstVertex,
                                       numTriangles)))
        Util::debugPrintf("%s", vertexShaderName(m_currentVertexShader).c_str());
    countDraw(numTriangles);
}

void CDriverDX9::drawLineList(uint32_t firstVertex, uint32_t numLines)
{
    if (numLines == 0 || !prepareDraw())
        return;
    m_device->DrawPrimitive(D3DPT_LINELIST, baseVertexOf(m_streams[0]) + firstVertex, numLines);
    // Lines and points count as a draw call but add 0 to the primitive total, which therefore
    // holds triangles only.
    countDraw(0);
}

void CDriverDX9::drawPointList(uint32_t firstVertex, uint32_t numPoints)
{
    if (numPoints == 0 || !prepareDraw())
        return;
    m_device->DrawPrimitive(D3DPT_POINTLIST, baseVertexOf(m_streams[0]) + firstVertex, numPoints);
    countDraw(0);
}

// Expects prepareDraw to have run and ib to be non-null. Returns false when Direct3D rejects the
// call, leaving the reaction to the caller.
bool CDriverDX9::drawIndexed(D3DPRIMITIVETYPE type, CDX9IndexBuffer* ib, uint32_t firstIndex,
                             uint32_t numTriangles, uint32_t firstVertex)
{
    IDirect3DIndexBuffer9* deviceIndices = ib->getDeviceBuffer();
    if (deviceIndices != m_currentIndices)
    {
        m_device->SetIndices(deviceIndices);
        m_currentIndices = deviceIndices;
    }
    CDX9VertexBuffer* vb = m_streams[0].get();
    const uint32_t count = vb ? vb->getNumVertices() : 0;
    // Vertices left after firstVertex: 1000 in the buffer and a start of 200 give 800. A start
    // past the end gives 0 instead of wrapping around, and the result is capped at 65535.
    const uint32_t numVertices = std::min<uint32_t>(count > firstVertex ? count - firstVertex : 0, 65535);
    const INT base = INT(baseVertexOf(m_streams[0]) + firstVertex);
    return SUCCEEDED(m_device->DrawIndexedPrimitive(type, base, 0, numVertices,
                                                    ib->getBaseIndex() + firstIndex, numTriangles));
}

void CDriverDX9::drawIndexedTriList(IIndexBuffer* indices, uint32_t firstIndex, uint32_t numTriangles,
                                    uint32_t firstVertex)
{
    if (numTriangles == 0 || !prepareDraw())
        return;
    CDX9IndexBuffer* ib = static_cast<CDX9IndexBuffer*>(indices);
    if (!drawIndexed(D3DPT_TRIANGLELIST, ib, firstIndex, numTriangles, firstVertex))
        diagnoseIndexedDraw(ib, firstIndex, numTriangles, firstVertex);
    countDraw(numTriangles);
}

void CDriverDX9::drawIndexedTriStrip(IIndexBuffer* indices, uint32_t firstIndex, uint32_t numTriangles,
                                     uint32_t firstVertex)
{
    if (numTriangles == 0 || !prepareDraw())
        return;
    drawIndexed(D3DPT_TRIANGLESTRIP, static_cast<CDX9IndexBuffer*>(indices), firstIndex, numTriangles,
                firstVertex);
    countDraw(numTriangles);
}

void CDriverDX9::diagnoseIndexedDraw(CDX9IndexBuffer* ib, uint32_t firstIndex, uint32_t numTriangles,
                                     uint32_t firstVertex)
{
    CDX9VertexBuffer* vb = m_streams[0].get();
    const uint32_t vertexCount = vb ? vb->getNumVertices() : 0;
    const uint32_t base = baseVertexOf(m_streams[0]) + firstVertex;
    const uint32_t first = ib->getBaseIndex() + firstIndex;
    Util::debugPrintf("Base vertex = %d", int(base));
    Util::debugPrintf("Vertex buffer range = [0, %d]", int(vertexCount));
    Util::debugPrintf("Index buffer range = [0, %d]", int(ib->getNumIndices()));
    Util::debugPrintf("First index in IB = %d", int(first));
    Util::debugPrintf("Num tri = %d, numVertices = %d", int(numTriangles), int(3 * numTriangles));
    IDirect3DIndexBuffer9* deviceIndices = ib->getDeviceBuffer();
    if (!deviceIndices)
        return;
    const uint64_t start = Util::getTicks();
    void* data = nullptr;
    deviceIndices->Lock(0, 0, &data, D3DLOCK_READONLY);
    if (m_statsEnabled)
        m_stats.indexLockTicks += Util::getTicks() - start;
    if (data)
    {
        const uint16_t* indices = static_cast<const uint16_t*>(data);
        const uint32_t end = ib->getBaseIndex() + ib->getNumIndices();
        // Three indices per triangle: first = 30 with 2 triangles visits 30 to 35. The end test
        // comes before the read, so the walk never reads past the buffer's own indices.
        for (uint32_t i = first; i < first + 3 * numTriangles; ++i)
        {
            if (i >= end)
            {
                Util::debugPrint("Index buffer too small");
                break;
            }
            const uint32_t vertex = base + indices[i];
            if (vertex >= vertexCount)
                Util::debugPrintf("Index too big found : %d", int(vertex));
        }
    }
    deviceIndices->Unlock();
}

void CDriverDX9::drawQuads(uint32_t firstVertex, uint32_t numQuads)
{
    if (!prepareDraw() || !m_quadIndices)
        return;
    IDirect3DIndexBuffer9* quadIndices = m_quadIndices->getDeviceBuffer();
    if (quadIndices != m_currentIndices)
    {
        m_device->SetIndices(quadIndices);
        m_currentIndices = quadIndices;
    }
    uint32_t vertex = baseVertexOf(m_streams[0]) + firstVertex;
    uint32_t remaining = numQuads;
    while (remaining > 0 && !drawLimitReached())
    {
        const uint32_t k = std::min(remaining, QUAD_BATCH);
        // The shared indices are reused from 0 for each batch and the base vertex moves instead. A
        // batch of 100 quads spans 400 vertices and 200 triangles, then vertex advances by 400.
        // The limit is tested again before each batch, so a large request can stop part-way.
        m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, INT(vertex), 0, 4 * k, 0, 2 * k);
        countDraw(2 * k);
        vertex += 4 * k;
        remaining -= k;
    }
}

void CDriverDX9::showStencilBuffer()
{
    setWorldMatrix(Util::CMatrix34::Identity);
    setViewMatrix(Util::CMatrix34::Identity);
    setScreenOrthographic(1.f, 1.f, false);
    // Clears colour alone, leaving the stencil contents in place for the passes below.
    clear(CLEAR_COLOR, Util::CRGBA(0, 0, 0, 255), 1.f, 0);
    // Colour of stencil value v (a signed byte) is entry v + 8.
    static const Util::CRGBA colors[13] = {
        Util::CRGBA(255, 0, 255, 255),   Util::CRGBA(192, 0, 192, 255),   Util::CRGBA(128, 0, 128, 255),
        Util::CRGBA(64, 0, 64, 255),     Util::CRGBA(255, 255, 255, 255), Util::CRGBA(192, 192, 192, 255),
        Util::CRGBA(128, 128, 128, 255), Util::CRGBA(64, 64, 64, 255),    Util::CRGBA(0, 0, 0, 255),
        Util::CRGBA(255, 0, 0, 255),     Util::CRGBA(0, 255, 0, 255),     Util::CRGBA(255, 255, 0, 255),
        Util::CRGBA(0, 0, 255, 255),
    };
    for (int v = -8; v <= 3; ++v)
    {
        // Value 0 needs no pass, as the clear already left those pixels black.
        if (v == 0)
            continue;
        CStateBlock block;
        block.enableDepthTest(false);
        block.enableDepthWrite(false);
        block.enableStencil(true);
        block.stencilFunc = CMP_EQUAL;
        // The cast wraps negative values to the stored byte: v = -8 tests for 248 and uses colour
        // entry 0, while v = 3 tests for 3 and uses entry 11.
        block.stencilRef = uint8_t(v);
        block.setConstantColor(colors[v + 8]);
        setStateBlock(block);
        m_util3D.drawScreenRect(0.f, 0.f, 1.f, 1.f);
    }
}
} // namespace Driver3D
