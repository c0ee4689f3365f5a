/*
 * Creates and destroys the Direct3D 9 driver, runs the frame calls and keeps track of its vertex
 * and index buffers. The constructor obtains only the Direct3D interface; the frame calls use the
 * device directly and so need it to exist. A frame runs from beginScene through endScene to
 * present, which closes its statistics. Buffers are entered in a set when created, and the forget
 * methods remove them and their cached bindings, so that later draws do not rely on a buffer that
 * is gone.
 */
#include "driver_dx9.h"

#include "dx9_index_buffer.h"
#include "dx9_streamed_buffer.h"
#include "dx9_vertex_buffer.h"
#include "util/file_stream.h"
#include "util/log.h"

#include <exception>
#include <stdexcept>
#include <vector>

// The caller owns the driver and hands it back to DeleteDX9Driver, which pairs this new with a
// delete in the same library.
Driver3D::CDriverDX9* CreateDX9Driver()
{
    return new Driver3D::CDriverDX9();
}

void DeleteDX9Driver(Driver3D::CDriverDX9* driver)
{
    // The destructor shuts down, releases Direct3D and frees the members.
    delete driver;
}

namespace Driver3D
{
CDriverDX9::CDriverDX9()
{
    resetCaches();
    resetTransforms();
    m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    // A constructor that throws gets no destructor call; at this point there is no Direct3D
    // interface to release.
    if (!m_d3d)
        throw std::runtime_error("Unable to create D3D interface !");
}

CDriverDX9::~CDriverDX9()
{
    // Destructors are noexcept by default, so an exception leaving this one would end the program.
    // Catching it also lets the release below run after a failed shutdown.
    try
    {
        shutdown();
    }
    catch (const std::exception& e)
    {
        Util::debugPrintf("%s", e.what());
    }
    catch (...)
    {
        Util::debugPrint("unknown exception during the device shutdown");
    }
    if (m_d3d)
        m_d3d->Release();
    m_d3d = nullptr;
}

uint32_t CDriverDX9::getAvailableTextureMem()
{
    // Without a device the answer is 0, which a caller cannot tell from exhausted memory.
    return m_device ? m_device->GetAvailableTextureMem() : 0;
}

int32_t CDriverDX9::getBackBufferWidth()
{
    D3DSURFACE_DESC desc{};
    // The real surface size wins; the configured size stands in when there is no back buffer or
    // its description cannot be read.
    if (!m_backBuffer || FAILED(m_backBuffer->GetDesc(&desc)))
        return m_settings.width;
    return int32_t(desc.Width);
}

int32_t CDriverDX9::getBackBufferHeight()
{
    D3DSURFACE_DESC desc{};
    if (!m_backBuffer || FAILED(m_backBuffer->GetDesc(&desc)))
        return m_settings.height;
    return int32_t(desc.Height);
}

void CDriverDX9::enableStats(bool on)
{
    // Counters restart only when the switch changes, so enabling twice keeps the counts gathered
    // so far.
    if (on != m_statsEnabled)
        m_stats = CDriverStats();
    m_statsEnabled = on;
}

void CDriverDX9::beginScene()
{
    m_device->BeginScene();
    m_sceneEnded = false;
}

void CDriverDX9::endScene()
{
    m_device->EndScene();
    m_sceneEnded = true;
}

void CDriverDX9::clear(uint32_t flags, const Util::CRGBA& color, float depth, int32_t stencil)
{
    DWORD d3dFlags = 0;
    if (flags & CLEAR_COLOR)
        d3dFlags |= D3DCLEAR_TARGET;
    if (flags & CLEAR_STENCIL)
        d3dFlags |= D3DCLEAR_STENCIL;
    if (flags & CLEAR_DEPTH)
        d3dFlags |= D3DCLEAR_ZBUFFER;
    const D3DCOLOR value = color.toUint32();
    // No rectangles are given, so the clear covers the whole viewport. Depth and stencil values
    // matter only when their flags are set.
    m_device->Clear(0, nullptr, d3dFlags, value, depth, DWORD(stencil));
}

void CDriverDX9::present()
{
    m_device->Present(nullptr, nullptr, nullptr, nullptr);
    ++m_frameCount;
    // Statistics cover one frame, so getStats must be called before present to see the finished
    // frame.
    m_stats = CDriverStats();
}

IVertexBuffer* CDriverDX9::createVertexBuffer(uint32_t format, uint32_t count, int32_t kind)
{
    CDX9VertexBuffer* buffer = new CDX9VertexBuffer(this, format, count, kind);
    // The set records the buffer so that the driver can reach it; forgetVertexBuffer takes it out
    // again.
    m_vertexBuffers.insert(buffer);
    return buffer;
}

IIndexBuffer* CDriverDX9::createIndexBuffer(uint32_t count, int32_t kind)
{
    CDX9IndexBuffer* buffer = new CDX9IndexBuffer(this, count, kind);
    m_indexBuffers.insert(buffer);
    return buffer;
}

void CDriverDX9::flushStreamedBuffers()
{
    // Either ring may be absent, so each is tested on its own.
    if (m_streamedVertices)
        m_streamedVertices->flush();
    if (m_streamedIndices)
        m_streamedIndices->flush();
}

// One buffer may feed several streams, so the loop visits every slot. Clearing the cached pointers
// matters because a new buffer could get the same address and pass for one already sent. The dirty
// flag makes a later draw send the streams again.
void CDriverDX9::forgetVertexBuffer(CDX9VertexBuffer* buffer)
{
    m_vertexBuffers.erase(buffer);
    for (int i = 0; i < MAX_STREAMS; ++i)
    {
        if (m_sentStreams[i] != buffer)
            continue;
        if (m_device)
            m_device->SetStreamSource(UINT(i), nullptr, 0, 0);
        m_sentStreams[i] = nullptr;
        m_sentStreamBuffers[i] = nullptr;
        m_streamsDirty = true;
    }
}

void CDriverDX9::forgetIndexBuffer(CDX9IndexBuffer* buffer)
{
    m_indexBuffers.erase(buffer);
    // The cache holds the device buffer, not its wrapper, so the device pointers are compared.
    // Streamed buffers are excluded before getDeviceBuffer is called, and their destruction leaves
    // the binding alone.
    if (m_currentIndices && buffer->getKind() != BUFFER_STREAMED &&
        buffer->getDeviceBuffer() == m_currentIndices)
    {
        if (m_device)
            m_device->SetIndices(nullptr);
        m_currentIndices = nullptr;
    }
}

void CDriverDX9::notifyListeners(void (IResourceListener::*event)())
{
    // std::set keeps the listeners in ascending address order.
    const std::vector<IResourceListener*> listeners(m_listeners.begin(), m_listeners.end());
    for (IResourceListener* listener : listeners)
        (listener->*event)();
}

void CDriverDX9::addMemoryFile(const std::string& fileName, const std::vector<uint8_t>* data)
{
    // The file table lives in Util, not in this driver object.
    Util::addMemoryFile(fileName, data);
}

void CDriverDX9::getMemoryFileNames(std::vector<std::string>& names)
{
    Util::getMemoryFileNames(names);
}

void CDriverDX9::getUsedFileNames(std::vector<std::string>& names)
{
    Util::getUsedFileNames(names);
}

// Render-target ids share formats with plain textures: COLOR_BUFFER and FMT_A8R8G8B8 both give
// D3DFMT_A8R8G8B8.
D3DFORMAT CDriverDX9::textureFormatToD3D(int id)
{
    switch (id)
    {
    case CTexture::COLOR_BUFFER:
    case CTexture::FMT_A8R8G8B8:
        return D3DFMT_A8R8G8B8;
    case CTexture::COLOR_BUFFER_FP16:
    case CTexture::FMT_A16B16G16R16F:
        return D3DFMT_A16B16G16R16F;
    case CTexture::FMT_R8G8B8:
        return D3DFMT_R8G8B8;
    case CTexture::FMT_X8R8G8B8:
        return D3DFMT_X8R8G8B8;
    case CTexture::FMT_R5G6B5:
        return D3DFMT_R5G6B5;
    case CTexture::FMT_X1R5G5B5:
        return D3DFMT_X1R5G5B5;
    case CTexture::FMT_A1R5G5B5:
        return D3DFMT_A1R5G5B5;
    case CTexture::FMT_A4R4G4B4:
        return D3DFMT_A4R4G4B4;
    case CTexture::FMT_R3G3B2:
        return D3DFMT_R3G3B2;
    case CTexture::FMT_A8R3G3B2:
        return D3DFMT_A8R3G3B2;
    case CTexture::FMT_X4R4G4B4:
        return D3DFMT_X4R4G4B4;
    case CTexture::FMT_A2B10G10R10:
        return D3DFMT_A2B10G10R10;
    case CTexture::FMT_X8B8G8R8:
        return D3DFMT_X8B8G8R8;
    case CTexture::FMT_G16R16:
        return D3DFMT_G16R16;
    case CTexture::FMT_A2R10G10B10:
        return D3DFMT_A2R10G10B10;
    case CTexture::FMT_A16B16G16R16:
        return D3DFMT_A16B16G16R16;
    case CTexture::FMT_MULTI2_ARGB8:
        return D3DFMT_MULTI2_ARGB8;
    case CTexture::FMT_R16F:
        return D3DFMT_R16F;
    case CTexture::FMT_G16R16F:
        return D3DFMT_G16R16F;
    case CTexture::FMT_R32F:
        return D3DFMT_R32F;
    case CTexture::FMT_G32R32F:
        return D3DFMT_G32R32F;
    case CTexture::FMT_A32B32G32R32F:
        return D3DFMT_A32B32G32R32F;
    // Ids without a case end here, so the function has no failure value and a caller cannot detect
    // an unknown id.
    default:
        return D3DFMT_A8B8G8R8;
    }
}

void CDriverDX9::getRenderTarget(CTexture*& color, CTexture*& depth, int32_t* cubeFace, bool* enabled,
                                 int32_t index)
{
    // The index is used unchecked for the colour, face and enabled arrays, so it must lie within
    // them. Depth is shared by the whole set and ignores the index.
    color = m_targets.colorTargets[index].get();
    depth = m_targets.depthTarget.get();
    if (cubeFace)
        *cubeFace = m_targets.cubeFaces[index];
    if (enabled)
        *enabled = m_targets.enabled[index];
}

void CDriverDX9::setRenderTarget(CTexture* color, CTexture* depth, int32_t cubeFace)
{
    // Builds a complete set in which just slot 0 and depth are filled; the other slots keep the
    // defaults of CRenderTargetSet. Going through setRenderTargets gives single and multiple
    // targets one path.
    CRenderTargetSet set;
    set.colorTargets[0] = color;
    set.cubeFaces[0] = cubeFace;
    set.depthTarget = depth;
    setRenderTargets(set);
}
} // namespace Driver3D
