// Device creation, capabilities, loss, reset and shutdown of CDriverDX9, with
// the leak report. Resources of the default pool are released whenever the
// device reports loss or a pending reset, and rebuilt by reset.
#include "driver_dx9.h"

#include "dx9_index_buffer.h"
#include "dx9_streamed_buffer.h"
#include "dx9_vertex_buffer.h"
#include "leak_counters.h"
#include "util/log.h"

#include <algorithm>
#include <stdexcept>
#include <string>

// Window-position flags the platform header may not name.
#ifndef SWP_NOCOPYBITS
#define SWP_NOCOPYBITS 0x0100
#endif
#ifndef SWP_DEFERERASE
#define SWP_DEFERERASE 0x2000
#endif

namespace Driver3D
{
namespace
{
// Turns the HRESULT of a failed device creation into the tail of the exception text built in init.
// Codes outside the three listed cases share the default text.
const char* deviceErrorText(HRESULT hr)
{
    switch (hr)
    {
    case D3DERR_OUTOFVIDEOMEMORY:
        return "out of video memory";
    case D3DERR_NOTAVAILABLE:
        return "not available";
    case D3DERR_INVALIDCALL:
        return "invalid call";
    default:
        return "unknwow error";
    }
}

D3DFORMAT backBufferFormat(const CDisplaySettings& settings)
{
    // Only exactly 16 bits selects the 16-bit format. Any other depth, 24 or 0 included, gets the
    // 32-bit one.
    return settings.bitsPerPixel == 16 ? D3DFMT_R5G6B5 : D3DFMT_A8R8G8B8;
}

// Remakes the device buffer of every dynamic buffer in the set (vertex or
// index buffers), logging and passing over those that cannot be made now.
template <class TBuffers> void restoreDynamicBuffers(const TBuffers& buffers)
{
    for (auto* buffer : buffers)
    {
        // The same test decides in releaseDeviceResources which buffers lose their device buffer,
        // so both must name the same kind or a buffer would be dropped and never remade.
        if (buffer->getKind() != BUFFER_DYNAMIC)
            continue;
        // The catch sits inside the loop so that one buffer that cannot be made does not keep the
        // rest of the set from being restored.
        try
        {
            buffer->restoreDeviceBuffer();
        }
        catch (const std::exception& e)
        {
            Util::debugPrintf("%s", e.what());
        }
    }
}
} // namespace

// Brings the sample count to 0 or 2 to 16, in place: 20 becomes 16, while 1 and -3 become 0. Later
// code relies on this, since it takes any non-zero value to mean that multisampling is on.
void CDriverDX9::clampMultiSample(CDisplaySettings& settings)
{
    if (settings.multiSampleType > 16)
        settings.multiSampleType = 16;
    // In Direct3D 9 type 1 is the non-maskable mode, whose meaning depends on a quality level, not
    // a count of one sample. It is treated as no multisampling.
    if (settings.multiSampleType == 1)
        settings.multiSampleType = 0;
    if (settings.multiSampleType < 0)
        settings.multiSampleType = 0;
}

// Fills pp from the settings passed in, not from m_settings, so changeSettings can build
// parameters before it commits to them. m_window.hwnd must already be set.
void CDriverDX9::buildPresentParameters(const CDisplaySettings& settings, D3DPRESENT_PARAMETERS& pp)
{
    if (!settings.fullscreen)
    {
        // The query acts as a check for windowed mode. It throws before pp is written, so on
        // failure the caller's parameters stay as they were.
        D3DDISPLAYMODE mode{};
        if (FAILED(m_d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode)))
            throw std::runtime_error("unable to retrieve current mode setting");
    }
    pp = D3DPRESENT_PARAMETERS();
    pp.BackBufferWidth = UINT(settings.width);
    pp.BackBufferHeight = UINT(settings.height);
    pp.BackBufferFormat = backBufferFormat(settings);
    pp.BackBufferCount = settings.fullscreen ? 2 : 1;
    pp.MultiSampleType = D3DMULTISAMPLE_TYPE(settings.multiSampleType);
    pp.MultiSampleQuality = 0;
    // Direct3D 9 accepts multisampling only with the discard swap effect, so the two choices must
    // change together.
    pp.SwapEffect = settings.multiSampleType != 0 ? D3DSWAPEFFECT_DISCARD : D3DSWAPEFFECT_FLIP;
    pp.hDeviceWindow = m_window.hwnd;
    pp.Windowed = settings.fullscreen ? FALSE : TRUE;
    // The device makes this depth-stencil surface itself, at creation and again at each successful
    // reset. takeBackBufferSurfaces then fetches it.
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.Flags = 0;
    pp.FullScreen_RefreshRateInHz = 0;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
}

// Gives the outer window rectangle, left, top, right and bottom, for m_settings. Callers subtract
// to get a width and height, and must have stored the wanted settings first.
void CDriverDX9::windowRectFromSettings(RECT& rect) const
{
    if (m_settings.fullscreen)
    {
        rect.left = 0;
        rect.top = 0;
        rect.right = m_settings.width;
        rect.bottom = m_settings.height;
        return;
    }
    rect.left = m_settings.x;
    rect.top = m_settings.y;
    rect.right = m_settings.x + m_settings.width;
    rect.bottom = m_settings.y + m_settings.height;
    // In windowed mode the settings describe the client area. For 800 by 600 at (100, 50) the
    // rectangle is 100, 50, 900, 650 before this call, which then widens it by the frame and
    // caption, so left and top end up smaller than x and y.
    AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
}

// Builds the window, then the device, then whatever depends on the device, in that order. It
// throws if the window or the device cannot be made, or if m_util3D fails to start.
void CDriverDX9::init(const CDisplaySettings& settings, const std::string& title, bool show,
                      uint32_t textureCacheSize)
{
    m_windowState = CWindowState();
    m_windowState.maximised = true;

    CDisplaySettings wanted = settings;
    clampMultiSample(wanted);
    // Stored now because windowRectFromSettings reads m_settings. It is stored again further down,
    // once the sample count the device accepted is known.
    m_settings = wanted;

    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_CLASSDC;
    wc.lpfnWndProc = &CDriverDX9::windowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = "DX9App";
    RegisterClassExA(&wc); // a class left by an earlier init is reused

    RECT rect;
    windowRectFromSettings(rect);
    HWND hwnd = CreateWindowExA(0, "DX9App", title.c_str(), WS_OVERLAPPEDWINDOW, rect.left, rect.top,
                                rect.right - rect.left, rect.bottom - rect.top, GetDesktopWindow(), nullptr,
                                wc.hInstance, nullptr);
    if (!hwnd)
        throw std::runtime_error("unable to create main app window");
    // buildPresentParameters copies this handle into the parameters, so it has to be set before
    // the loop below.
    m_window.hwnd = hwnd;
    // Pointer-sized user data: a driver address does not fit the 32-bit form.
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, LONG_PTR(this));
    ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE);

    D3DPRESENT_PARAMETERS pp;
    // At most two attempts. With 4 samples wanted, a failure sets the count to 0 and the
    // parameters are rebuilt, which also changes the swap effect. A failure at 0 throws.
    for (;;)
    {
        buildPresentParameters(wanted, pp);
        IDirect3DDevice9* device = nullptr;
        // A pure device does not answer most queries about its current state, so what is bound has
        // to be read from the driver's own records, such as m_sentStreams and m_currentIndices.
        const HRESULT hr =
            m_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hwnd,
                                D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, &pp, &device);
        if (SUCCEEDED(hr) && device)
        {
            m_device = device;
            break;
        }
        if (wanted.multiSampleType == 0)
            throw std::runtime_error(std::string("unable to create the D3D device. D3D Err = : ") +
                                     deviceErrorText(hr));
        wanted.multiSampleType = 0;
    }
    m_window.device = m_device;
    // Kept because reset passes these same parameters back to the device when it is lost without
    // any change of settings.
    m_presentParameters = pp;
    takeBackBufferSurfaces();

    createSharedBuffers();
    // Also sets m_numSamplers, which releaseDeviceResources uses as the limit when it unbinds
    // textures.
    readCaps();

    m_device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    m_device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    m_device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    m_device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    m_device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    m_device->SetRenderState(D3DRS_STENCILREF, 0);
    m_device->SetRenderState(D3DRS_STENCILMASK, 255);
    m_device->SetRenderState(D3DRS_STENCILWRITEMASK, 255);
    m_device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    sendAssumedStates();

    // The sample count may have dropped to 0 in the loop above. reset and shutdown decide by this
    // stored value, so it must match the device that was really made.
    m_settings = wanted;
    if (wanted.multiSampleType != 0)
        createDepthTarget();
    m_depthMultisampled = wanted.multiSampleType != 0;
    updateClientRect();
    m_frameCount = 0;

    try
    {
        m_util3D.init(this);
    }
    catch (...)
    {
        // The device and window already exist here, so they are taken down again before the error
        // goes on to the caller.
        shutdown();
        throw;
    }
    setTextureCacheLimit(textureCacheSize);
}

// Translates the device's capability record into m_caps and sets m_numSamplers and
// m_maxClipPlanes. Counts that index the driver's fixed arrays are cut to the array limits.
void CDriverDX9::readCaps()
{
    D3DCAPS9 caps{};
    m_device->GetDeviceCaps(&caps);
    m_caps = CDriverCaps();
    // The minimum is taken on the unsigned value, before the cast, so a very large reported count
    // cannot turn negative and slip under the limit.
    m_caps.numTextureStages = int32_t(std::min<DWORD>(caps.MaxTextureBlendStages, MAX_TEXTURE_STAGES));
    m_caps.numStreams = int32_t(caps.MaxStreams);
    m_caps.numRenderTargets = int32_t(std::min<DWORD>(caps.NumSimultaneousRTs, MAX_RENDER_TARGETS));
    m_caps.numVertexShaderConstants = int32_t(caps.MaxVertexShaderConst);
    // The low word of a shader version holds the major number in its upper byte and the minor in
    // its lower one. 0xFFFF0104 gives major 1 and minor 4.
    m_caps.pixelShaderMajor = int32_t((caps.PixelShaderVersion >> 8) & 0xFF);
    m_caps.pixelShaderMinor = int32_t(caps.PixelShaderVersion & 0xFF);
    m_caps.vertexShaderMajor = int32_t((caps.VertexShaderVersion >> 8) & 0xFF);
    m_caps.vertexShaderMinor = int32_t(caps.VertexShaderVersion & 0xFF);
    m_caps.numPixelShaderConstants = m_caps.pixelShaderMajor < 2 ? 8 : 32;
    m_caps.volumeMirrorOnce = (caps.VolumeTextureAddressCaps & D3DPTADDRESSCAPS_MIRRORONCE) != 0;
    m_caps.volumeTextures = (caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP) != 0;
    m_caps.cubeMipMaps = (caps.TextureCaps & D3DPTEXTURECAPS_MIPCUBEMAP) != 0;

    // This value stands only when there are no pixel shaders (major 0) or for a 1.x minor above 4.
    // Otherwise the shader version decides: 1.1 to 1.3 give 4 samplers, 1.4 gives 6, and 2.0
    // upwards gives MAX_TEXTURE_SAMPLERS.
    m_numSamplers = int(std::min<DWORD>(caps.MaxSimultaneousTextures, MAX_TEXTURE_SAMPLERS));
    if (m_caps.pixelShaderMajor == 1)
    {
        if (m_caps.pixelShaderMinor < 4)
            m_numSamplers = 4;
        else if (m_caps.pixelShaderMinor == 4)
            m_numSamplers = 6;
    }
    else if (m_caps.pixelShaderMajor >= 2)
        m_numSamplers = MAX_TEXTURE_SAMPLERS;

    // The format checks are all made against this one display format, whatever mode the desktop or
    // the settings use.
    const D3DFORMAT adapter = D3DFMT_X8R8G8B8;
    auto passes = [&](DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format)
    {
        return SUCCEEDED(
            m_d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, adapter, usage, type, format));
    };
    m_caps.fp16Blending =
        passes(D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F);
    m_caps.fp16Filtering = passes(D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F);
    m_caps.depthTextures = passes(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D24S8);
    // These three kinds are reported as available without asking the device, while the texture
    // formats below are each tested.
    m_caps.renderTargetFormats[CTexture::DEPTH_STENCIL_BUFFER] = true;
    m_caps.renderTargetFormats[CTexture::COLOR_BUFFER] = true;
    m_caps.renderTargetFormats[CTexture::PBUFFER] = true;
    m_caps.renderTargetFormats[CTexture::DEPTH_STENCIL_TEXTURE] = m_caps.depthTextures;
    // Walks the enumerators from FMT_R8G8B8 up to NUM_BUFFER_TYPES, so their order in CTexture
    // matters: a format placed before FMT_R8G8B8 would not be tested here.
    for (int id = CTexture::FMT_R8G8B8; id < CTexture::NUM_BUFFER_TYPES; ++id)
        m_caps.renderTargetFormats[id] =
            passes(D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, textureFormatToD3D(id));
    // Copies a result that the loop above has just worked out, so it has to stay after the loop.
    m_caps.renderTargetFormats[CTexture::COLOR_BUFFER_FP16] =
        m_caps.renderTargetFormats[CTexture::FMT_A16B16G16R16F];

    m_maxClipPlanes = int32_t(std::min<DWORD>(caps.MaxUserClipPlanes, MAX_CLIP_PLANES));
}

// Only records the wish: the device keeps its old mode until reset is called. If building the
// parameters throws, m_settings and the pending flag are unchanged.
void CDriverDX9::changeSettings(const CDisplaySettings& settings)
{
    CDisplaySettings wanted = settings;
    clampMultiSample(wanted);
    buildPresentParameters(wanted, m_presentParameters);
    m_resetPending = true;
    // Compares the old settings with the new, so it must run before m_settings is overwritten. The
    // flag is only ever raised here; it stays up until a windowed reset has placed the window, or
    // until shutdown.
    if (m_settings.fullscreen && !wanted.fullscreen)
        m_leavingFullscreen = true;
    m_settings = wanted;
}

// More than a query: for a lost device or a due reset it also releases the device resources. It
// can be called repeatedly while the device stays lost, because the released surfaces and bindings
// are recorded as null.
int32_t CDriverDX9::testCooperativeLevel()
{
    const HRESULT hr = m_device->TestCooperativeLevel();
    // Loss is tested before the pending flag, because a device that is still lost cannot be reset.
    // A pending change of settings therefore waits until the device can be reset.
    if (hr == D3DERR_DEVICELOST)
    {
        releaseDeviceResources();
        return DEVICE_LOST;
    }
    if (hr == D3DERR_DEVICENOTRESET || m_resetPending)
    {
        releaseDeviceResources();
        return DEVICE_NEEDS_RESET;
    }
    return DEVICE_OK;
}

// Both getters add a reference to the surface they return. Each call must be paired with
// releaseBackBufferSurfaces before the device is reset, since Reset fails while such references
// are held.
void CDriverDX9::takeBackBufferSurfaces()
{
    m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &m_backBuffer);
    m_device->GetDepthStencilSurface(&m_depthStencil);
}

void CDriverDX9::releaseBackBufferSurfaces()
{
    if (m_backBuffer)
        m_backBuffer->Release();
    if (m_depthStencil)
        m_depthStencil->Release();
    m_backBuffer = nullptr;
    m_depthStencil = nullptr;
}

void CDriverDX9::forgetRenderTargets()
{
    m_targets = CRenderTargetSet();
    // Cube faces are numbered 0 to 5, so 6 matches none of them and marks the slot as having no
    // face selected.
    for (int i = 0; i < MAX_RENDER_TARGETS; ++i)
        m_targets.cubeFaces[i] = 6;
}

// Gives up what would make Reset fail and clears the matching records, so that later drawing does
// not take an old binding as still in force. Bindings go first, then the objects behind them.
void CDriverDX9::releaseDeviceResources()
{
    for (int i = 0; i < MAX_TEXTURE_SAMPLERS; ++i)
    {
        if (i < m_numSamplers)
            m_device->SetTexture(DWORD(i), nullptr);
        // Cleared for the whole cache, while the device call above is made only for samplers the
        // device has.
        m_samplerCache[i].texture = nullptr;
    }
    releaseShaders();
    releaseBackBufferSurfaces();
    forgetRenderTargets();
    releaseTextureResources();

    // Bound buffers of the default pool must leave the device before a reset.
    for (int i = 0; i < MAX_STREAMS; ++i)
    {
        if (m_sentStreams[i])
            m_device->SetStreamSource(UINT(i), nullptr, 0, 0);
        m_sentStreams[i] = nullptr;
        m_sentStreamBuffers[i] = nullptr;
    }
    m_numSentStreams = 0;
    // Makes the next draw send its streams again, as none is bound any more.
    m_streamsDirty = true;
    if (m_currentIndices)
        m_device->SetIndices(nullptr);
    m_currentIndices = nullptr;
    for (CDX9VertexBuffer* buffer : m_vertexBuffers)
        if (buffer->getKind() == BUFFER_DYNAMIC)
            buffer->releaseDeviceBuffer();
    for (CDX9IndexBuffer* buffer : m_indexBuffers)
        if (buffer->getKind() == BUFFER_DYNAMIC)
            buffer->releaseDeviceBuffer();
    loseFontsAndQueries();
}

// Does nothing unless the device is ready for a reset or a change of settings is waiting. The test
// itself releases the default pool resources, so the steps below start with those gone and rebuild
// them.
void CDriverDX9::reset()
{
    if (testCooperativeLevel() != DEVICE_NEEDS_RESET)
        return;
    // The streamed buffers belong to the state before the reset, so they are deleted here and made
    // anew by createSharedBuffers further down.
    destroySharedBuffers();
    m_device->Reset(&m_presentParameters); // a failed reset leaves the device lost; the next test says so
    takeBackBufferSurfaces();
    if (m_settings.multiSampleType != 0)
        createDepthTarget();
    forgetRenderTargets();
    restoreTextureResources();
    // A buffer that cannot be made now stays without a device buffer and is
    // tried again after the next reset.
    restoreDynamicBuffers(m_vertexBuffers);
    restoreDynamicBuffers(m_indexBuffers);
    createSharedBuffers();
    resetFonts();
    // Reset returns the device's states to the Direct3D defaults, so the driver's own have to be
    // sent again.
    applyDefaultStates();
    m_resetPending = false;
    // The window is moved only on the way from full screen to windowed, where it must leave the
    // topmost layer and take the new size. A plain recovery from loss leaves it where the user put
    // it.
    if (!m_settings.fullscreen && m_leavingFullscreen)
    {
        RECT rect;
        windowRectFromSettings(rect);
        SetWindowPos(m_window.hwnd, HWND_NOTOPMOST, rect.left, rect.top, rect.right - rect.left,
                     rect.bottom - rect.top, SWP_NOCOPYBITS | SWP_DEFERERASE);
        m_leavingFullscreen = false;
    }
    updateClientRect();
    restoreQueries();
}

// Makes only the pointers that are null, so it serves both init and reset. m_device must be set,
// as the streamed buffers are built on it.
void CDriverDX9::createSharedBuffers()
{
    if (!m_streamedVertices)
        m_streamedVertices = new CDX9StreamedVertexBuffer(m_device);
    if (!m_streamedIndices)
        m_streamedIndices = new CDX9StreamedIndexBuffer(m_device);
    if (!m_quadIndices)
        buildQuadIndices();
}

// Unbinds the shared buffers from the device before deleting them, so that neither the device nor
// the sent records point at a dead object. It also runs when nothing is bound or made, since
// deleting null has no effect.
void CDriverDX9::destroySharedBuffers()
{
    if (m_currentIndices && m_device)
    {
        m_device->SetIndices(nullptr);
        m_currentIndices = nullptr;
    }
    for (int i = 0; i < MAX_STREAMS; ++i)
    {
        // Asks the bound buffer for its kind, so this loop must come before the deletes below.
        // Streams fed from other kinds of buffer stay bound.
        if (m_sentStreams[i] && m_sentStreams[i]->getKind() == BUFFER_STREAMED)
        {
            if (m_device)
                m_device->SetStreamSource(UINT(i), nullptr, 0, 0);
            m_sentStreams[i] = nullptr;
            m_sentStreamBuffers[i] = nullptr;
            m_streamsDirty = true;
        }
    }
    delete m_streamedVertices;
    delete m_streamedIndices;
    delete m_quadIndices;
    m_streamedVertices = nullptr;
    m_streamedIndices = nullptr;
    m_quadIndices = nullptr;
}

// Fills an index buffer that draws QUAD_BATCH quads as two triangles each: four vertices and six
// indices per quad.
void CDriverDX9::buildQuadIndices()
{
    try
    {
        m_quadIndices = new CDX9IndexBuffer(this, QUAD_BATCH * 6, BUFFER_MANAGED);
    }
    catch (const std::exception& e)
    {
        Util::debugPrintf("%s", e.what());
        // Left null, so the next createSharedBuffers tries again.
        m_quadIndices = nullptr;
        return;
    }
    // Taken out of the set so that the loops over m_indexBuffers handle only the host's buffers.
    // This one is owned through m_quadIndices and deleted in destroySharedBuffers.
    m_indexBuffers.erase(m_quadIndices);
    uint16_t* indices = m_quadIndices->lockRange(0);
    if (indices)
    {
        for (uint32_t q = 0; q < QUAD_BATCH; ++q)
        {
            // Quad 1 starts at vertex 4 and gets indices 4, 7, 6 and 4, 6, 5. Indices are 16 bits
            // wide, so QUAD_BATCH must not exceed 16384, or the vertex numbers would wrap round.
            const uint16_t v = uint16_t(4 * q);
            uint16_t* quad = indices + 6 * q;
            quad[0] = v;
            quad[1] = uint16_t(v + 3);
            quad[2] = uint16_t(v + 2);
            quad[3] = v;
            quad[4] = uint16_t(v + 2);
            quad[5] = uint16_t(v + 1);
        }
    }
    m_quadIndices->unlock();
}

// Logs the counts of objects still alive. Vertex buffers are tracked by id, so each one left over
// is also named; the other kinds are only counted.
void CDriverDX9::printLeakReport()
{
    const CLeakCounters& c = leakCounters();
    Util::debugPrint("Num tex Rsc Left = " + std::to_string(c.textures));
    Util::debugPrint("Num tex_drv_info    Rsc Left = " + std::to_string(c.textureRecords));
    Util::debugPrint("Num vertex_shader   Rsc Left = " + std::to_string(c.vertexShaderRecords));
    Util::debugPrint("Num pixel_shader    Rsc Left = " + std::to_string(c.pixelShaderRecords));
    Util::debugPrint("Num shared_vertex_shader   Rsc Left = " + std::to_string(c.sharedVertexShaders));
    Util::debugPrint("Num shared_pixel_shader    Rsc Left = " + std::to_string(c.sharedPixelShaders));
    Util::debugPrint("Num vertex_buffer   Rsc Left = " + std::to_string(c.vertexBuffers.size()));
    for (uint32_t id : c.vertexBuffers)
        Util::debugPrintf("VB %u was not freed", id);
    Util::debugPrint("Num index_buffer    Rsc Left = " + std::to_string(c.indexBuffers));
    Util::debugPrint("Num font\t\t     Rsc Left = " + std::to_string(c.fonts));
    Util::debugPrint("Num occlusion query Rsc Left = " + std::to_string(c.occlusionQueries));
}

// Takes everything down in reverse dependence: resources, then device, then window. A second call
// is harmless to the device part, which is skipped once m_device is null.
void CDriverDX9::shutdown()
{
    releaseDepthTarget();
    releaseBackBufferSurfaces();
    m_util3D.release();

    // The user data holds the driver's address. Clearing it first means that messages sent while
    // the window changes mode or is destroyed find null there.
    if (m_window.hwnd)
        SetWindowLongPtrA(m_window.hwnd, GWLP_USERDATA, 0);

    // A failure to leave full-screen mode is reported once everything is
    // released, so that nothing stays behind.
    std::string failure;
    if (m_device)
    {
        destroySharedBuffers();
        releaseShaders();
        shutdownResources();
        forgetRenderTargets();
        // Dynamic buffers are released ahead of the others because the reset below, which leaves
        // full screen, fails while default pool resources exist.
        for (CDX9VertexBuffer* buffer : m_vertexBuffers)
            if (buffer->getKind() == BUFFER_DYNAMIC)
                buffer->releaseDeviceBuffer();
        for (CDX9IndexBuffer* buffer : m_indexBuffers)
            if (buffer->getKind() == BUFFER_DYNAMIC)
                buffer->releaseDeviceBuffer();
        if (m_settings.fullscreen)
        {
            // The stored settings become a small 100 by 100 window, only to bring the display back
            // to the desktop mode before the device goes.
            m_settings.fullscreen = false;
            m_settings.x = 0;
            m_settings.y = 0;
            m_settings.width = 100;
            m_settings.height = 100;
            // At most two resets are tried: one with the current sample count and, if that fails,
            // one without multisampling. The error text is kept and the release carries on.
            for (;;)
            {
                D3DPRESENT_PARAMETERS pp;
                try
                {
                    buildPresentParameters(m_settings, pp);
                }
                catch (const std::exception& e)
                {
                    failure = e.what();
                    break;
                }
                if (SUCCEEDED(m_device->Reset(&pp)))
                {
                    m_presentParameters = pp;
                    break;
                }
                if (m_settings.multiSampleType == 0)
                {
                    failure = "Couldn't reset the D3D device";
                    break;
                }
                m_settings.multiSampleType = 0;
            }
        }
        // Every buffer left by the host loses its device link with the device.
        for (CDX9VertexBuffer* buffer : m_vertexBuffers)
            buffer->releaseDeviceBuffer();
        for (CDX9IndexBuffer* buffer : m_indexBuffers)
            buffer->releaseDeviceBuffer();
        m_device->Release();
        m_device = nullptr;
        m_window.device = nullptr;
        // Printed after the releases above, so what is still counted is what the driver did not
        // free itself.
        printLeakReport();
    }
    if (m_window.hwnd)
        DestroyWindow(m_window.hwnd);
    m_window.hwnd = nullptr;
    resetCaches();
    resetTransforms();
    m_resetPending = false;
    m_leavingFullscreen = false;
    clearTextureCache();
    // Thrown as the very last step, so a caller that catches it finds the driver already shut
    // down.
    if (!failure.empty())
        throw std::runtime_error(failure);
}

// Lists full-screen modes format by format. Refresh rate is not carried over and two of the
// formats count as 32 bits, so the same size and depth can appear more than once.
void CDriverDX9::getDisplayModes(std::vector<CDisplaySettings>& modes)
{
    modes.clear();
    static const D3DFORMAT formats[3] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5};
    for (D3DFORMAT format : formats)
    {
        const UINT count = m_d3d->GetAdapterModeCount(D3DADAPTER_DEFAULT, format);
        for (UINT i = 0; i < count; ++i)
        {
            D3DDISPLAYMODE mode{};
            if (FAILED(m_d3d->EnumAdapterModes(D3DADAPTER_DEFAULT, format, i, &mode)))
                continue;
            CDisplaySettings s;
            s.x = 0;
            s.y = 0;
            s.width = int32_t(mode.Width);
            s.height = int32_t(mode.Height);
            s.bitsPerPixel = format == D3DFMT_R5G6B5 ? 16 : 32;
            s.fullscreen = true;
            s.multiSampleType = 0;
            modes.push_back(s);
        }
    }
}

void CDriverDX9::getAdapterModes(std::vector<CDisplaySettings>& modes)
{
    modes.clear();
    const UINT count = m_d3d->GetAdapterModeCount(D3DADAPTER_DEFAULT, D3DFMT_A8R8G8B8);
    for (UINT i = 0; i < count; ++i)
    {
        D3DDISPLAYMODE mode{};
        if (FAILED(m_d3d->EnumAdapterModes(D3DADAPTER_DEFAULT, D3DFMT_A8R8G8B8, i, &mode)))
            continue;
        // The depth comes from the format the mode itself reports, and modes in any other format
        // are passed over. Unlike getDisplayModes, position, full-screen flag and sample count
        // keep the defaults of CDisplaySettings.
        int bits = 0;
        if (mode.Format == D3DFMT_A8R8G8B8)
            bits = 32;
        else if (mode.Format == D3DFMT_R5G6B5)
            bits = 16;
        else
            continue;
        CDisplaySettings s;
        s.width = int32_t(mode.Width);
        s.height = int32_t(mode.Height);
        s.bitsPerPixel = bits;
        modes.push_back(s);
    }
}

// Lists the sample counts usable with the depth and the window mode in the settings. Type 1 is
// left out, in line with clampMultiSample, which would turn it into 0.
void CDriverDX9::getMultiSampleTypes(const CDisplaySettings& settings, std::vector<int32_t>& types)
{
    types.clear();
    const BOOL windowed = settings.fullscreen ? FALSE : TRUE;
    for (int t = 0; t < 16; ++t)
    {
        if (t == 1)
            continue;
        const D3DMULTISAMPLE_TYPE type = D3DMULTISAMPLE_TYPE(t);
        // The back buffer and its depth-stencil surface must share one sample type, so both
        // formats have to pass. If colour allows 2, 4 and 8 but depth only 2 and 4, then 8 is not
        // listed.
        if (SUCCEEDED(m_d3d->CheckDeviceMultiSampleType(
                D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, backBufferFormat(settings), windowed, type, nullptr)) &&
            SUCCEEDED(m_d3d->CheckDeviceMultiSampleType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_D24S8,
                                                        windowed, type, nullptr)))
            types.push_back(t);
    }
}
} // namespace Driver3D
