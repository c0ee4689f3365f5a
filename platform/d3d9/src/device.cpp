// Device creation, presentation, reset, the recorded state (Set*/Get*) and
// resource creation of the Direct3D 9 stand-in (see device.h).
#include "device.h"
#include "exit_guard.h"

#include "d3d_values.h"
#include "d3d9_standin.h"
#include "direct3d9.h"
#include "ffp_epilogue.h"
#include "gl_cache.h"
#include "shaders.h"
#include "win32_standin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace D3D9Impl
{
namespace
{
// Set by createContext and makeCurrent and cleared by the destructor when the context goes.
// makeCurrent compares against it to skip a needless context switch, and the free pixelStore uses
// it to find the cache that describes the current context.
CDevice* g_current = nullptr; // the device whose context is current on the GL thread

// Render states are stored as DWORDs, so a float state is kept as its bit pattern and not as a
// converted number: 1.0f is stored as 0x3F800000, not as 1. memcpy copies the bits without
// breaking the aliasing rules.
DWORD floatBits(float f)
{
    DWORD bits;
    memcpy(&bits, &f, 4);
    return bits;
}

D3DMATRIX identity()
{
    D3DMATRIX m = {};
    m._11 = m._22 = m._33 = m._44 = 1.f;
    return m;
}

void logGl(const char* what, const char* text)
{
    fprintf(stderr, "Direct3D 9 stand-in: %s: %s\n", what, text);
}
} // namespace

// ---------------------------------------------------------------- creation and lifetime
CDevice::CDevice(CDirect3D9* d3d, HWND focus, DWORD behaviour)
    : m_d3d(d3d), m_focus(focus), m_behaviour(behaviour), m_transforms(kTransformSlots, identity()),
      m_gl(std::make_unique<CDeviceGLCache>())
{
    // Paired with the Release at the end of the destructor, so the CDirect3D9 object outlives the
    // device.
    m_d3d->AddRef();
}

// Builds the device in a fixed order: context first, then the back buffer and depth surface that
// need it, then the default states that bind those surfaces. On failure the return is null and
// result holds the code. params is updated in place with the values applyPresentParameters settled
// on.
CDevice* CDevice::create(CDirect3D9* d3d, HWND focus, DWORD behaviour, D3DPRESENT_PARAMETERS& params,
                         HRESULT& result)
{
    // The device window wins over the focus window; applyPresentParameters makes the same choice,
    // so the context and the presentation use one window.
    HWND window = params.hDeviceWindow ? params.hDeviceWindow : focus;
    if (!window || !IsWindow(window))
    {
        result = D3DERR_INVALIDCALL;
        return nullptr;
    }
    CDevice* device = new CDevice(d3d, focus, behaviour);
    if (!device->createContext(window, result))
    {
        // No child object exists yet at this point, so the device can be deleted directly instead
        // of going through onFinalRelease.
        device->m_released = true;
        delete device;
        return nullptr;
    }
    result = device->applyPresentParameters(params);
    if (FAILED(result))
    {
        // The context exists by now, so the ordinary teardown path is used; with no children left,
        // it ends in destroyIfUnused deleting the device. The pointer must not be used after this
        // call.
        device->onFinalRelease();
        return nullptr;
    }
    device->setDefaultStates();
    watchExit();
    return device;
}

// Creates the GL context for the window and the objects that live as long as the device. On a
// failure after the context was made, m_context stays set and the destructor, run by create, frees
// what was built.
bool CDevice::createContext(HWND window, HRESULT& result)
{
    auto* sdl = static_cast<SDL_Window*>(Win32StandIn::sdlWindow(window));
    if (!sdl)
    {
        result = D3DERR_INVALIDCALL;
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Each device gets a context that shares no objects with another one, so GL names belong to
    // one device and makeCurrent has to come before GL work on them.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    m_context = SDL_GL_CreateContext(sdl);
    if (!m_context)
    {
        logGl("no OpenGL 4.5 core context", SDL_GetError());
        result = D3DERR_NOTAVAILABLE;
        return false;
    }
    m_window = window;
    g_current = this;
    // Direct3D's depth range [0,1] and its top-left origin: clip y = +1 lands
    // on memory row 0 of every target (textures are uploaded unflipped, so
    // row 0 is v = 0); Present flips once for the window.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glCreateFramebuffers(1, &m_framebuffer);
    glCreateFramebuffers(1, &m_readFramebuffer);
    glCreateVertexArrays(1, &m_vertexArray);
    // A core profile refuses to draw without a bound vertex array, so one is made here and bound
    // straight away.
    glBindVertexArray(m_vertexArray);
    glEnable(GL_PROGRAM_POINT_SIZE);
    glDisable(GL_PROGRAM_POINT_SIZE);
    // Rows are treated as tightly packed. GL's default alignment of 4 would pad them: a row of 3
    // one-byte pixels would be taken as 4 bytes. Going through pixelStore keeps the cache in step
    // with the context.
    pixelStore(GL_UNPACK_ALIGNMENT, 1);
    pixelStore(GL_PACK_ALIGNMENT, 1);
    // The plainest epilogues now: a context that cannot compile them is no use.
    if (!epilogueStage(false, Ffp::EpilogueKey()) || !epilogueStage(true, Ffp::EpilogueKey()))
    {
        result = D3DERR_NOTAVAILABLE;
        return false;
    }
    // An interval of 0 means that swapping buffers does not wait for the vertical retrace.
    SDL_GL_SetSwapInterval(0);
    return true;
}

// Sets a pixel-store parameter unless the cache already holds that value. A parameter the cache
// has no slot for (find returns null) is passed to GL on each call. The call counter counts real
// GL calls, not skipped ones.
void CDevice::pixelStore(GLenum name, GLint value)
{
    GLint* held = m_gl->pixelStore.find(name);
    if (held && *held == value)
        return;
    glPixelStorei(name, value);
    ++m_gl->calls.pixelStore;
    if (held)
        *held = value;
}

// Entry point for code that has no device at hand. It goes through the current device so that the
// cached value stays true; a direct glPixelStorei while a device is current would leave the cache
// out of date, and a later set could be skipped wrongly.
void pixelStore(GLenum name, GLint value)
{
    if (g_current)
        g_current->pixelStore(name, value);
    else
        glPixelStorei(name, value);
}

// Must run before GL work, because another device's context may be current. It does nothing if
// this device is already current, has no context, or the process has begun to exit.
void CDevice::makeCurrent()
{
    if (g_current == this || !m_context || exitBegun())
        return;
    SDL_GL_MakeCurrent(static_cast<SDL_Window*>(Win32StandIn::sdlWindow(m_window)), m_context);
    g_current = this;
}

CDevice::~CDevice()
{
    // GL is left alone when no context was made or when exit has begun; the reference on the
    // CDirect3D9 object is dropped in either case.
    if (m_context && !exitBegun())
    {
        // The names deleted below are meaningful only in this device's own context, so it has to
        // be current first.
        makeCurrent();
        for (auto& entry : m_programs)
            glDeleteProgram(entry.second.program);
        for (auto& entry : m_fixedFunctionVertex)
            glDeleteShader(entry.second.stage);
        for (auto& entry : m_fixedFunctionPixel)
            glDeleteShader(entry.second.stage);
        for (auto& entry : m_vertexEpilogues)
            glDeleteShader(entry.second);
        for (auto& entry : m_pixelEpilogues)
            glDeleteShader(entry.second);
        glDeleteFramebuffers(1, &m_framebuffer);
        glDeleteFramebuffers(1, &m_readFramebuffer);
        glDeleteVertexArrays(1, &m_vertexArray);
        for (auto& entry : m_gl->samplerObjects)
            glDeleteSamplers(1, &entry.second);
        // The scratch buffers need no test for having been created: GL silently ignores the name 0
        // in glDeleteBuffers.
        glDeleteBuffers(1, &m_scratchVertices);
        glDeleteBuffers(1, &m_scratchIndices);
        SDL_GL_DeleteContext(m_context);
        // Without this, the free pixelStore and another device's makeCurrent would go on working
        // with a pointer to a destroyed device.
        if (g_current == this)
            g_current = nullptr;
    }
    m_d3d->Release();
}

namespace
{
// Releases a held reference, if any, and clears the slot.
template <class T> void releaseAndClear(T*& held)
{
    if (held)
    {
        held->Release();
        held = nullptr;
    }
}
} // namespace

// Drops the device's references to bound textures, targets, streams and indices and nulls the
// slots. Shaders and the declaration are not touched. Shared by onFinalRelease and by Reset, which
// needs these references gone before it counts DEFAULT-pool resources.
void CDevice::releaseBindings()
{
    for (auto& t : m_textures)
        releaseAndClear(t);
    for (auto& rt : m_renderTargets)
        releaseAndClear(rt);
    releaseAndClear(m_depthStencil);
    for (auto& s : m_streams)
        releaseAndClear(s.buffer);
    releaseAndClear(m_indices);
}

// Runs when the device is given up. The device may delete itself in here, so nothing may touch it
// afterwards. m_released makes a second call do nothing.
void CDevice::onFinalRelease()
{
    if (m_released)
        return;
    m_released = true;
    // Releasing a held object can destroy it and lead through childDestroyed to destroyIfUnused.
    // This flag keeps the device from being deleted while the releases below are still running;
    // the check is made once, at the end.
    m_tearingDown = true;
    makeCurrent();
    // Drop what the device holds; resources still held by the caller keep the
    // device (and its context) alive until they go.
    releaseBindings();
    releaseAndClear(m_declaration);
    releaseAndClear(m_vertexShader);
    releaseAndClear(m_pixelShader);
    releaseAndClear(m_backBuffer);
    releaseAndClear(m_autoDepth);
    m_tearingDown = false;
    destroyIfUnused();
}

// Counts a new child object. m_children decides how long the device lives, while
// m_defaultPoolResources decides whether Reset may go ahead. A child with counted false takes part
// in the first count only, and childDestroyed must be given the same pool and flag to keep both
// balanced.
void CDevice::childCreated(D3DPOOL pool, bool counted)
{
    ++m_children;
    if (counted && pool == D3DPOOL_DEFAULT)
        ++m_defaultPoolResources;
}

void CDevice::childDestroyed(D3DPOOL pool, bool counted)
{
    --m_children;
    if (counted && pool == D3DPOOL_DEFAULT)
        --m_defaultPoolResources;
    // May delete the device when this was the last child of a released device, so a caller must
    // not use the device after childDestroyed returns.
    destroyIfUnused();
}

// The device goes when three things hold together: its owner has released it, no teardown is
// running, and no child is left. It is called from both places where the last of these can become
// true.
void CDevice::destroyIfUnused()
{
    if (m_released && !m_tearingDown && m_children == 0)
        delete this;
}

// Checks and completes the parameters, sizes the window for full screen, then replaces the back
// buffer and the automatic depth surface. Each refusal comes before the window or the surfaces are
// touched, though params may already have defaults filled in; Reset passes a copy for that reason.
HRESULT CDevice::applyPresentParameters(D3DPRESENT_PARAMETERS& params)
{
    if (params.BackBufferFormat == D3DFMT_UNKNOWN)
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
    const FormatInfo* format = formatInfo(params.BackBufferFormat);
    if (!format || !format->renderable || params.BackBufferCount > 3 ||
        params.SwapEffect < D3DSWAPEFFECT_DISCARD || params.SwapEffect > D3DSWAPEFFECT_COPY)
        return D3DERR_INVALIDCALL;
    // Multisampling is accepted only together with the DISCARD swap effect, as Direct3D 9
    // requires.
    if (params.MultiSampleType != D3DMULTISAMPLE_NONE && params.SwapEffect != D3DSWAPEFFECT_DISCARD)
        return D3DERR_INVALIDCALL;
    const FormatInfo* depthFormat = nullptr;
    if (params.EnableAutoDepthStencil)
    {
        depthFormat = formatInfo(params.AutoDepthStencilFormat);
        if (!depthFormat || !depthFormat->depth)
            return D3DERR_INVALIDCALL;
    }
    // Zero means one back buffer. Writing it back matters, because GetBackBuffer checks its index
    // against this count.
    if (params.BackBufferCount == 0)
        params.BackBufferCount = 1;
    HWND window = params.hDeviceWindow ? params.hDeviceWindow : m_focus;
    if (!params.Windowed)
    {
        // Full screen is emulated by a window of the mode's size at the origin.
        if (params.BackBufferWidth == 0 || params.BackBufferHeight == 0)
            return D3DERR_INVALIDCALL;
        RECT rect = {0, 0, LONG(params.BackBufferWidth), LONG(params.BackBufferHeight)};
        // Grows the rectangle from client size to window size for the window's style. If the frame
        // turned 0,0,800,600 into -8,-31,808,608, the window would be made 816 by 639, leaving
        // exactly 800 by 600 for the client area.
        AdjustWindowRect(&rect, DWORD(GetWindowLongA(window, GWL_STYLE)), FALSE);
        SetWindowPos(window, HWND_TOP, 0, 0, rect.right - rect.left, rect.bottom - rect.top, SWP_NOZORDER);
    }
    else if (params.BackBufferWidth == 0 || params.BackBufferHeight == 0)
    {
        // In a window, a zero width or height is taken from the client area, each on its own, so
        // 640 by 0 keeps its 640. A client rectangle starts at 0,0, so right and bottom are its
        // size; the minimum of 1 covers a minimized window with an empty client area.
        RECT client = {};
        GetClientRect(window, &client);
        if (params.BackBufferWidth == 0)
            params.BackBufferWidth = UINT(std::max<LONG>(1, client.right));
        if (params.BackBufferHeight == 0)
            params.BackBufferHeight = UINT(std::max<LONG>(1, client.bottom));
    }
    // The old surfaces are freed and the new textures are made in this device's context, so it has
    // to be current before either step.
    makeCurrent();
    if (m_backBuffer)
        m_backBuffer->Release();
    if (m_autoDepth)
        m_autoDepth->Release();
    m_backBuffer = new CSurface(this,
                                std::make_unique<CImage>(CImage::Kind::Tex2D, *format, params.BackBufferWidth,
                                                         params.BackBufferHeight, 1, 1, true),
                                D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET,
                                (params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0, true);
    m_autoDepth = nullptr;
    if (depthFormat)
        m_autoDepth =
            new CSurface(this,
                         std::make_unique<CImage>(CImage::Kind::Tex2D, *depthFormat, params.BackBufferWidth,
                                                  params.BackBufferHeight, 1, 1, true),
                         D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, false, true);
    m_params = params;
    // Stores the resolved window, so Present and its helpers need not repeat the fallback to the
    // focus window.
    m_params.hDeviceWindow = window;
    return D3D_OK;
}

// Puts the recorded state back to defaults after creation or a successful Reset. It must follow
// applyPresentParameters, since it binds m_backBuffer and m_autoDepth and reads whether the latter
// exists. Bindings are cleared through the Set methods where references are held, so old objects
// are released properly.
void CDevice::setDefaultStates()
{
    // Direct3D's documented defaults; the render targets and viewport follow
    // the (new) back buffer.
    auto& rs = m_renderStates;
    rs.fill(0);
    // Depth testing starts enabled only when the device made its own depth surface.
    rs[D3DRS_ZENABLE] = m_autoDepth ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_FOGSTART] = floatBits(0.f);
    rs[D3DRS_FOGEND] = floatBits(1.f);
    rs[D3DRS_FOGDENSITY] = floatBits(1.f);
    rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_CLIPPING] = TRUE;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_LOCALVIEWER] = TRUE;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_POINTSIZE] = floatBits(1.f);
    rs[D3DRS_POINTSIZE_MIN] = floatBits(1.f);
    rs[D3DRS_POINTSCALE_A] = floatBits(1.f);
    rs[D3DRS_POINTSCALE_B] = floatBits(0.f);
    rs[D3DRS_POINTSCALE_C] = floatBits(0.f);
    rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    rs[D3DRS_POINTSIZE_MAX] = floatBits(64.f);
    rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] =
        rs[D3DRS_COLORWRITEENABLE3] = 0xF;
    rs[D3DRS_TWEENFACTOR] = floatBits(0.f);
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_POSITIONDEGREE] = D3DDEGREE_CUBIC;
    rs[D3DRS_NORMALDEGREE] = D3DDEGREE_LINEAR;
    rs[D3DRS_MINTESSELLATIONLEVEL] = rs[D3DRS_MAXTESSELLATIONLEVEL] = floatBits(1.f);
    rs[D3DRS_ADAPTIVETESS_Z] = floatBits(1.f);
    rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

    for (unsigned stage = 0; stage < kMaxStages; ++stage)
    {
        auto& ts = m_stageStates[stage];
        ts.fill(0);
        // Only stage 0 is active by default: it multiplies the texture by the current colour, and
        // the later stages are disabled.
        ts[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // Each stage reads the texture coordinate set of its own number, so stage 2 uses set 2.
        ts[D3DTSS_TEXCOORDINDEX] = stage;
        ts[D3DTSS_COLORARG0] = ts[D3DTSS_ALPHAARG0] = ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        auto& ss = m_samplerStates[stage];
        ss.fill(0);
        ss[D3DSAMP_ADDRESSU] = ss[D3DSAMP_ADDRESSV] = ss[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_MAGFILTER] = ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        ss[D3DSAMP_MAXANISOTROPY] = 1;
        // The arrays were written directly, not through SetSamplerState, so the dirty flag has to
        // be raised by hand.
        m_samplerDirty[stage] = true;
        SetTexture(stage, nullptr);
    }
    std::fill(m_transforms.begin(), m_transforms.end(), identity());
    m_material = D3DMATERIAL9();
    m_lights.clear();
    for (auto& plane : m_clipPlanes)
        plane = {0, 0, 0, 0};
    for (unsigned i = 1; i < kMaxRenderTargets; ++i)
        SetRenderTarget(i, nullptr);
    SetRenderTarget(0, m_backBuffer); // also resets viewport and scissor
    // A null m_autoDepth is fine here and leaves the device without a depth buffer.
    SetDepthStencilSurface(m_autoDepth);
    for (unsigned i = 0; i < kMaxStreams; ++i)
    {
        SetStreamSource(i, nullptr, 0, 0);
        // SetStreamSource does not touch the frequency, so it is reset separately to 1.
        m_streams[i].frequency = 1;
    }
    SetIndices(nullptr);
    SetVertexDeclaration(nullptr);
    m_fvf = 0;
    SetVertexShader(nullptr);
    SetPixelShader(nullptr);
    // Resetting a register file marks each of its registers as changed, so constants uploaded
    // earlier do not count as current.
    m_vertexFloats.reset(0.f);
    m_pixelFloats.reset(0.f);
    m_vertexInts.reset(0);
    m_pixelInts.reset(0);
    m_vertexBools.reset(0);
    m_pixelBools.reset(0);
    ++m_fixedFunctionVersion;
    // The render and stage states above were written straight into their arrays, which raises no
    // flags. Marking everything dirty makes later work take its state from the new values.
    m_rasterDirty = m_framebufferDirty = m_inputsDirty = m_streamsDirty = m_programDirty = true;
    m_gl->valid = false;
}

// Moves between three states: usable, lost, and waiting for Reset. Regaining a lost device does
// not make it usable at once; m_needsReset stays set until a Reset succeeds. Calling this with
// false on a device that was not lost changes nothing.
void CDevice::setLost(bool lost)
{
    if (lost)
        m_lost = true;
    else if (m_lost)
    {
        m_lost = false;
        m_needsReset = true;
    }
}

// ---------------------------------------------------------------- device-wide calls
HRESULT CDevice::TestCooperativeLevel()
{
    if (m_lost)
        return D3DERR_DEVICELOST;
    if (m_needsReset)
        return D3DERR_DEVICENOTRESET;
    return D3D_OK;
}

UINT CDevice::GetAvailableTextureMem()
{
    // llvmpipe has no video memory of its own: report a fixed, plausible budget.
    return 512u * 1024u * 1024u;
}

HRESULT CDevice::GetDirect3D(IDirect3D9** d3d)
{
    if (!d3d)
        return D3DERR_INVALIDCALL;
    *d3d = m_d3d;
    m_d3d->AddRef();
    return D3D_OK;
}

HRESULT CDevice::GetDeviceCaps(D3DCAPS9* caps)
{
    if (!caps)
        return D3DERR_INVALIDCALL;
    fillCaps(*caps);
    return D3D_OK;
}

HRESULT CDevice::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode)
{
    if (swapChain != 0 || !mode)
        return D3DERR_INVALIDCALL;
    // Full screen is only a window of the mode's size, so the adapter's own mode does not change;
    // the mode the caller asked for is reported from the stored parameters instead.
    if (!m_params.Windowed)
    {
        mode->Width = m_params.BackBufferWidth;
        mode->Height = m_params.BackBufferHeight;
        mode->RefreshRate = 60;
        mode->Format = m_params.BackBufferFormat;
        return D3D_OK;
    }
    return m_d3d->GetAdapterDisplayMode(0, mode);
}

HRESULT CDevice::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params)
{
    if (!params)
        return D3DERR_INVALIDCALL;
    params->AdapterOrdinal = 0;
    params->DeviceType = D3DDEVTYPE_HAL;
    params->hFocusWindow = m_focus;
    params->BehaviorFlags = m_behaviour;
    return D3D_OK;
}

// Gives up the bindings, refuses while counted DEFAULT-pool resources live, then rebuilds the
// surfaces and the default state. A call refused after releaseBindings leaves the device with
// nothing bound and marked as needing a reset, so the caller has to try again before presenting.
HRESULT CDevice::Reset(D3DPRESENT_PARAMETERS* params)
{
    if (!params || m_lost)
        return m_lost ? D3DERR_DEVICELOST : D3DERR_INVALIDCALL;
    makeCurrent();
    // Release the device's own references first, so only the caller's
    // DEFAULT-pool resources count.
    releaseBindings();
    // The device's own back buffer and depth surface are still alive here, which is why they must
    // be left out of this count; otherwise no Reset could pass.
    if (m_defaultPoolResources != 0)
    {
        m_needsReset = true;
        return D3DERR_INVALIDCALL; // a DEFAULT-pool resource still lives
    }
    // Works on a copy, so the caller's structure changes only on success, when it receives the
    // sizes and counts that were filled in.
    D3DPRESENT_PARAMETERS copy = *params;
    const HRESULT result = applyPresentParameters(copy);
    if (FAILED(result))
    {
        m_needsReset = true;
        return result;
    }
    *params = copy;
    m_needsReset = false;
    // A scene left open before the reset is forgotten, so BeginScene works straight afterwards.
    m_inScene = false;
    setDefaultStates();
    return D3D_OK;
}

// Shows the back buffer in the device window. The rectangles, override window and dirty region are
// ignored, so the whole buffer is shown each time. Presenting between BeginScene and EndScene is
// refused.
HRESULT CDevice::Present(const RECT*, const RECT*, HWND, const RGNDATA*)
{
    if (m_lost)
        return D3DERR_DEVICELOST;
    if (m_needsReset)
        return D3DERR_DEVICELOST;
    if (m_inScene)
        return D3DERR_INVALIDCALL;
    makeCurrent();
    presentToWindow();
    // An automated run that logs frame times counts the frame's GL work too.
    if (Win32StandIn::frameTimesRecorded())
        glFinish();
    // Counted before the hook is asked, so the number passed on includes the frame just shown. The
    // hook returns true with a path when this frame should be written out.
    ++m_frames;
    std::string path;
    if (Win32StandIn::framePresented(m_params.hDeviceWindow, m_frames, path))
        dumpFrame(path);
    return D3D_OK;
}

// Copies the back buffer to the window's default framebuffer and swaps. The copy fills the whole
// client area: a 640 by 480 buffer in a 1280 by 960 window is stretched to double size with linear
// filtering.
void CDevice::presentToWindow()
{
    const GLint w = GLint(m_backBuffer->width()), h = GLint(m_backBuffer->height());
    glNamedFramebufferTexture(m_readFramebuffer, GL_COLOR_ATTACHMENT0, m_backBuffer->image().texture(), 0);
    RECT client = {};
    GetClientRect(m_params.hDeviceWindow, &client);
    // The scissor test also clips blits, so a scissor left by a draw would cut the picture. The
    // cache is told of the change, and m_rasterDirty makes the recorded scissor state be applied
    // again later.
    glDisable(GL_SCISSOR_TEST);
    m_gl->raster.scissorSet(false);
    m_rasterDirty = true;
    // The one flip: memory row 0 (the top) goes to the window's top row.
    glBlitNamedFramebuffer(m_readFramebuffer, 0, 0, 0, w, h, 0, GLint(client.bottom), GLint(client.right), 0,
                           GL_COLOR_BUFFER_BIT, GL_LINEAR);
    SDL_GL_SwapWindow(static_cast<SDL_Window*>(Win32StandIn::sdlWindow(m_params.hDeviceWindow)));
}

// Reads the back buffer as 4-byte BGRA pixels and hands them on for writing. Row 0 of the texture
// is already the top row, so no flip is needed. A 640 by 480 frame takes 1,228,800 bytes with a
// pitch of 2560.
void CDevice::dumpFrame(const std::string& path)
{
    const unsigned w = m_backBuffer->width(), h = m_backBuffer->height();
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    glGetTextureImage(m_backBuffer->image().texture(), 0, GL_BGRA, GL_UNSIGNED_BYTE, GLsizei(pixels.size()),
                      pixels.data());
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255; // the window shows no alpha
    Win32StandIn::writeFrameDump(path, pixels.data(), w, h, w * 4);
}

// One surface stands for the whole chain: each index below BackBufferCount returns the same back
// buffer. The caller gets its own reference and must release it.
HRESULT CDevice::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** surface)
{
    if (!surface || swapChain != 0 || index >= m_params.BackBufferCount)
        return D3DERR_INVALIDCALL;
    *surface = m_backBuffer;
    m_backBuffer->AddRef();
    return D3D_OK;
}

HRESULT CDevice::GetRasterStatus(UINT, D3DRASTER_STATUS* status)
{
    if (!status)
        return D3DERR_INVALIDCALL;
    status->InVBlank = FALSE;
    status->ScanLine = 0;
    return D3D_OK;
}

// The ramp is kept for GetGammaRamp to return; nothing here applies it to the picture.
void CDevice::SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP* ramp)
{
    if (ramp)
        m_gamma = *ramp;
}

void CDevice::GetGammaRamp(UINT, D3DGAMMARAMP* ramp)
{
    if (ramp)
        *ramp = m_gamma;
}

// Scenes do not nest. m_inScene is also what makes Present refuse a frame whose scene is still
// open.
HRESULT CDevice::BeginScene()
{
    if (m_inScene)
        return D3DERR_INVALIDCALL;
    m_inScene = true;
    return D3D_OK;
}

HRESULT CDevice::EndScene()
{
    if (!m_inScene)
        return D3DERR_INVALIDCALL;
    m_inScene = false;
    return D3D_OK;
}

HRESULT CDevice::ValidateDevice(DWORD* passes)
{
    if (passes)
        *passes = 1;
    return D3D_OK;
}

// ---------------------------------------------------------------- resource creation
namespace
{
// Counts the levels down to 1 by 1 by 1, halving each side with rounding down and a floor of 1.
// For 256 by 64 by 1 the longest side needs 8 halvings, giving 9 levels; 5 by 3 goes to 2 by 1 and
// then 1 by 1, giving 3.
unsigned fullMipCount(unsigned w, unsigned h, unsigned d)
{
    unsigned levels = 1;
    while (w > 1 || h > 1 || d > 1)
    {
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
        d = std::max(1u, d / 2);
        ++levels;
    }
    return levels;
}

bool validPool(D3DPOOL pool)
{
    return pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED || pool == D3DPOOL_SYSTEMMEM ||
           pool == D3DPOOL_SCRATCH;
}

// Checks a texture request; fills the format and level count. Depth textures
// are 2D (`flat`), DEFAULT-pool, made for depth-stencil use, of one level.
HRESULT checkTexture(unsigned w, unsigned h, unsigned d, UINT& levels, DWORD usage, D3DFORMAT format,
                     D3DPOOL pool, bool flat, const FormatInfo*& info)
{
    info = formatInfo(format);
    if (!info || !validPool(pool) || w == 0 || h == 0 || d == 0 || w > 8192 || h > 8192 || d > 2048)
        return D3DERR_INVALIDCALL;
    // Textures the GPU renders into must live in the DEFAULT pool.
    if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
        return D3DERR_INVALIDCALL;
    // Entered if either the format or the usage says depth; the test inside then demands that both
    // do. A depth format without depth usage is refused, and so is a colour format with it.
    if (info->depth || (usage & D3DUSAGE_DEPTHSTENCIL))
    {
        if (!info->depth || !flat || !(usage & D3DUSAGE_DEPTHSTENCIL) ||
            (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_DYNAMIC)) || levels > 1)
            return D3DERR_INVALIDCALL;
        // A request for 0 levels, which elsewhere means a full chain, becomes a single level for
        // depth textures.
        levels = 1;
        return D3D_OK;
    }
    if ((usage & D3DUSAGE_RENDERTARGET) && !info->renderable)
        return D3DERR_INVALIDCALL;
    // A non-zero blockBytes marks a block-compressed format with 4 by 4 blocks: 8 by 4 passes, 6
    // by 4 is refused.
    if (info->blockBytes && (w % 4 != 0 || h % 4 != 0))
        return D3DERR_INVALIDCALL; // the top level is whole blocks
    const unsigned full = fullMipCount(w, h, d);
    // With automatic mipmaps a request for exactly 1 level stays at 1, while 0 or more than 1
    // becomes the full chain.
    if (usage & D3DUSAGE_AUTOGENMIPMAP)
        levels = levels == 0 || levels > 1 ? full : 1;
    if (levels == 0 || levels > full)
        levels = levels == 0 ? full : full;
    return D3D_OK;
}
} // namespace

// Like the other creation methods, it nulls the output before checking the request, so a refused
// call leaves the caller with null and not an old pointer. levels is a local copy that
// checkTexture replaces with the real count.
HRESULT CDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                               D3DPOOL pool, IDirect3DTexture9** texture, HANDLE*)
{
    if (!texture)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    const FormatInfo* info = nullptr;
    const HRESULT check = checkTexture(width, height, 1, levels, usage, format, pool, true, info);
    if (FAILED(check))
        return check;
    makeCurrent();
    // DEFAULT and MANAGED textures ask for a GL texture behind the image; SYSTEMMEM and SCRATCH
    // ones do not. Methods such as StretchRect later test for that texture.
    const bool gpu = pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED;
    *texture =
        new CTexture(this, pool, usage,
                     std::make_unique<CImage>(CImage::Kind::Tex2D, *info, width, height, 1, levels, gpu));
    return D3D_OK;
}

HRESULT CDevice::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                     D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                     HANDLE*)
{
    if (!texture)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // Volumes cannot be render targets here. Depth formats are turned away as well, because
    // checkTexture is called with flat set to false.
    if (usage & D3DUSAGE_RENDERTARGET)
        return D3DERR_INVALIDCALL;
    const FormatInfo* info = nullptr;
    const HRESULT check = checkTexture(width, height, depth, levels, usage, format, pool, false, info);
    if (FAILED(check))
        return check;
    makeCurrent();
    const bool gpu = pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED;
    *texture = new CVolumeTexture(
        this, pool, usage,
        std::make_unique<CImage>(CImage::Kind::Volume, *info, width, height, depth, levels, gpu));
    return D3D_OK;
}

HRESULT CDevice::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DCubeTexture9** texture, HANDLE*)
{
    if (!texture)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    const FormatInfo* info = nullptr;
    // The edge serves as both width and height, so the six faces are square. Passing false for
    // flat refuses depth cubes, while render-target cubes are allowed if the format is renderable.
    const HRESULT check = checkTexture(edge, edge, 1, levels, usage, format, pool, false, info);
    if (FAILED(check))
        return check;
    makeCurrent();
    const bool gpu = pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED;
    *texture = new CCubeTexture(
        this, pool, usage, std::make_unique<CImage>(CImage::Kind::Cube, *info, edge, edge, 1, levels, gpu));
    return D3D_OK;
}

HRESULT CDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                    IDirect3DVertexBuffer9** buffer, HANDLE*)
{
    if (!buffer)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (length == 0 || !validPool(pool))
        return D3DERR_INVALIDCALL;
    makeCurrent();
    *buffer = new CVertexBuffer(this, length, usage, fvf, pool);
    return D3D_OK;
}

HRESULT CDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DIndexBuffer9** buffer, HANDLE*)
{
    if (!buffer)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    // Indices are 16 or 32 bits wide; other formats are refused here so that draws need not deal
    // with them.
    if (length == 0 || !validPool(pool) || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    makeCurrent();
    *buffer = new CIndexBuffer(this, length, usage, format, pool);
    return D3D_OK;
}

// Common body of CreateRenderTarget and CreateDepthStencilSurface. usage picks which ability the
// format must have: depth for depth-stencil surfaces, renderable for colour ones. The surface is
// made in the DEFAULT pool with a single level.
HRESULT CDevice::createTargetSurface(UINT width, UINT height, D3DFORMAT format,
                                     D3DMULTISAMPLE_TYPE multiSample, DWORD usage, bool lockable,
                                     IDirect3DSurface9** surface)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    const FormatInfo* info = formatInfo(format);
    const bool usable = info && (usage == D3DUSAGE_DEPTHSTENCIL ? info->depth : info->renderable);
    if (!usable || width == 0 || height == 0 || width > 8192 || height > 8192)
        return D3DERR_INVALIDCALL;
    // A multisample request can be refused through a hook. Otherwise it is accepted, but the type
    // is not passed on to the image, which is created with the same arguments either way.
    if (multiSample != D3DMULTISAMPLE_NONE && currentHooks().refuseMultisample)
        return D3DERR_NOTAVAILABLE;
    makeCurrent();
    *surface =
        new CSurface(this, std::make_unique<CImage>(CImage::Kind::Tex2D, *info, width, height, 1, 1, true),
                     D3DPOOL_DEFAULT, usage, lockable, false);
    return D3D_OK;
}

HRESULT CDevice::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                    D3DMULTISAMPLE_TYPE multiSample, DWORD, BOOL lockable,
                                    IDirect3DSurface9** surface, HANDLE*)
{
    return createTargetSurface(width, height, format, multiSample, D3DUSAGE_RENDERTARGET, lockable != FALSE,
                               surface);
}

HRESULT CDevice::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                           D3DMULTISAMPLE_TYPE multiSample, DWORD, BOOL,
                                           IDirect3DSurface9** surface, HANDLE*)
{
    return createTargetSurface(width, height, format, multiSample, D3DUSAGE_DEPTHSTENCIL, false, surface);
}

HRESULT CDevice::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                             IDirect3DSurface9** surface, HANDLE*)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    const FormatInfo* info = formatInfo(format);
    // Plain surfaces exist in the DEFAULT, SYSTEMMEM and SCRATCH pools, not in MANAGED. They are
    // created with usage 0, so SetRenderTarget will not accept them.
    if (!info || info->depth || width == 0 || height == 0 || !validPool(pool) || pool == D3DPOOL_MANAGED)
        return D3DERR_INVALIDCALL;
    makeCurrent();
    *surface = new CSurface(
        this,
        std::make_unique<CImage>(CImage::Kind::Tex2D, *info, width, height, 1, 1, pool == D3DPOOL_DEFAULT),
        pool, 0, true, false);
    return D3D_OK;
}

// ---------------------------------------------------------------- copies between surfaces
namespace
{
// Gives null both for a null argument and for a surface object of another implementation, so
// callers can refuse both with one test.
CSurface* surfaceOf(IDirect3DSurface9* s)
{
    return s ? dynamic_cast<CSurface*>(s) : nullptr;
}

// Right and bottom are exclusive, and empty rectangles are refused. For a 640 by 480 surface,
// 0,0,640,480 passes, while 10,10,10,20 fails because it has no width.
bool validRect(const RECT& r, unsigned w, unsigned h)
{
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= LONG(w) &&
           r.bottom <= LONG(h);
}

// Attaches one surface to a framebuffer. A cube texture attached whole would bring in its six
// faces as layers, so for cubes the surface's own face is chosen as the layer.
void attach(GLuint framebuffer, GLenum attachment, CSurface* surface)
{
    CImage& image = surface->image();
    if (image.kind() == CImage::Kind::Cube)
        glNamedFramebufferTextureLayer(framebuffer, attachment, image.texture(), GLint(surface->level()),
                                       GLint(surface->face()));
    else
        glNamedFramebufferTexture(framebuffer, attachment, image.texture(), GLint(surface->level()));
}
} // namespace

// Copies a rectangle of texels from system memory to a DEFAULT-pool surface without scaling. The
// formats must be equal, so one size per pixel serves both sides, and all checks are done before
// the destination is locked.
HRESULT CDevice::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                               const POINT* destPoint)
{
    CSurface* src = surfaceOf(source);
    CSurface* dst = surfaceOf(dest);
    // Copies are of whole texels: block-compressed surfaces are refused.
    if (!src || !dst || src->format() != dst->format() || src->pool() != D3DPOOL_SYSTEMMEM ||
        dst->pool() != D3DPOOL_DEFAULT || src->image().format().blockBytes)
        return D3DERR_INVALIDCALL;
    const RECT full = {0, 0, LONG(src->width()), LONG(src->height())};
    const RECT r = sourceRect ? *sourceRect : full;
    // Without a destination point the rectangle keeps its source position, so a source rectangle
    // starting at 16,8 lands at 16,8.
    const POINT p = destPoint ? *destPoint : POINT{r.left, r.top};
    if (!validRect(r, src->width(), src->height()) ||
        !validRect(RECT{p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top)}, dst->width(),
                   dst->height()))
        return D3DERR_INVALIDCALL;
    makeCurrent();
    const unsigned bpp = src->image().format().bytesPerPixel;
    const uint8_t* from = src->image().read(src->sub());
    uint8_t* to = dst->image().lock(dst->sub(), false);
    if (!to)
        return D3DERR_INVALIDCALL;
    // The two surfaces may differ in width and so in row pitch, which is why rows are copied one
    // by one. With 4-byte pixels and a destination pitch of 1024, a destination point of 2,3
    // starts at byte 3 * 1024 + 2 * 4 = 3080.
    const unsigned srcPitch = src->image().rowPitch(src->level()),
                   dstPitch = dst->image().rowPitch(dst->level());
    for (LONG y = 0; y < r.bottom - r.top; ++y)
        memcpy(to + size_t(p.y + y) * dstPitch + size_t(p.x) * bpp,
               from + size_t(r.top + y) * srcPitch + size_t(r.left) * bpp, size_t(r.right - r.left) * bpp);
    dst->image().unlock(dst->sub());
    return D3D_OK;
}

// Copies whole levels from one texture to another of the same kind and format. The source may have
// larger top levels than the destination; those are skipped.
HRESULT CDevice::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest)
{
    ITextureImpl* src = textureImpl(source);
    ITextureImpl* dst = textureImpl(dest);
    if (!src || !dst)
        return D3DERR_INVALIDCALL;
    CImage& a = src->image();
    CImage& b = dst->image();
    if (a.kind() != b.kind() || a.format().format != b.format().format || a.levels() < b.levels())
        return D3DERR_INVALIDCALL;
    // Source levels are matched to destination levels by size.
    unsigned skip = 0;
    // For a 256-wide source with 9 levels and a 64-wide destination with 7, the widths 256 and 128
    // are passed over and skip ends at 2; 2 + 7 fits in 9, so the copy goes ahead.
    while (skip < a.levels() && a.width(skip) != b.width(0))
        ++skip;
    // If no width matched, skip equals the source's level count and the first test already fails,
    // so height is not asked for a level that does not exist.
    if (skip + b.levels() > a.levels() || a.height(skip) != b.height(0))
        return D3DERR_INVALIDCALL;
    makeCurrent();
    const unsigned faces = a.kind() == CImage::Kind::Cube ? 6 : 1;
    // The loop runs over the destination's levels, so spare small levels of the source are left
    // out. Level 0 of the destination takes level skip of the source, for each face.
    for (unsigned face = 0; face < faces; ++face)
        for (unsigned level = 0; level < b.levels(); ++level)
            b.write(b.sub(face, level), a.read(a.sub(face, level + skip)));
    return D3D_OK;
}

// Copies a colour target back to system memory. Size and format must match exactly, since the data
// moves as one whole level without scaling or conversion.
HRESULT CDevice::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest)
{
    CSurface* src = surfaceOf(renderTarget);
    CSurface* dst = surfaceOf(dest);
    if (!src || !dst || src->width() != dst->width() || src->height() != dst->height() ||
        src->format() != dst->format() || dst->pool() != D3DPOOL_SYSTEMMEM || !src->image().texture() ||
        src->isDepth())
        return D3DERR_INVALIDCALL;
    makeCurrent();
    dst->image().write(dst->sub(), src->image().read(src->sub()));
    return D3D_OK;
}

// Copies between two DEFAULT-pool surfaces on the GPU, scaling if the rectangles differ in size.
// Colour goes to colour and depth to depth; block-compressed formats cannot be attached to a
// framebuffer and are refused, as is a copy of a surface onto itself.
HRESULT CDevice::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                             const RECT* destRect, D3DTEXTUREFILTERTYPE filter)
{
    CSurface* src = surfaceOf(source);
    CSurface* dst = surfaceOf(dest);
    if (!src || !dst || src == dst || !src->image().texture() || !dst->image().texture())
        return D3DERR_INVALIDCALL;
    if (src->pool() != D3DPOOL_DEFAULT || dst->pool() != D3DPOOL_DEFAULT ||
        src->isDepth() != dst->isDepth() || src->image().format().blockBytes ||
        dst->image().format().blockBytes)
        return D3DERR_INVALIDCALL;
    const RECT srcFull = {0, 0, LONG(src->width()), LONG(src->height())};
    const RECT dstFull = {0, 0, LONG(dst->width()), LONG(dst->height())};
    const RECT s = sourceRect ? *sourceRect : srcFull;
    const RECT d = destRect ? *destRect : dstFull;
    if (!validRect(s, src->width(), src->height()) || !validRect(d, dst->width(), dst->height()))
        return D3DERR_INVALIDCALL;
    makeCurrent();
    const GLenum attachment = src->isDepth() ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0;
    attach(m_readFramebuffer, attachment, src);
    // The source uses the device's lasting read framebuffer, while the destination gets a
    // temporary one, so the framebuffer used for drawing keeps its attachments.
    GLuint drawFramebuffer = 0;
    glCreateFramebuffers(1, &drawFramebuffer);
    attach(drawFramebuffer, attachment, dst);
    // The scissor test would clip the blit. Both GL settings changed here are reported to the
    // cache, and m_rasterDirty has the recorded ones applied again later.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    m_gl->raster.scissorSet(false);
    m_gl->raster.allColourWritten();
    m_rasterDirty = true;
    const GLbitfield mask =
        src->isDepth() ? (GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT) : GL_COLOR_BUFFER_BIT;
    // Both sides keep memory row 0 on top, so rectangles copy without a flip.
    glBlitNamedFramebuffer(m_readFramebuffer, drawFramebuffer, s.left, s.top, s.right, s.bottom, d.left,
                           d.top, d.right, d.bottom, mask,
                           (filter == D3DTEXF_LINEAR && !src->isDepth()) ? GL_LINEAR : GL_NEAREST);
    glDeleteFramebuffers(1, &drawFramebuffer);
    // Detaches the source, because this framebuffer is shared with presentToWindow: a depth
    // attachment left behind would sit beside the back buffer there and could differ from it in
    // size.
    glNamedFramebufferTexture(m_readFramebuffer, attachment, 0, 0);
    // The pixels changed in the GL texture and not through the image's own write or lock, so the
    // image has to be told.
    dst->image().markGpuWritten(dst->sub());
    return D3D_OK;
}

HRESULT CDevice::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color)
{
    CSurface* s = surfaceOf(surface);
    if (!s || s->pool() != D3DPOOL_DEFAULT || !s->image().texture() || s->isDepth() ||
        s->image().format().blockBytes)
        return D3DERR_INVALIDCALL;
    const RECT full = {0, 0, LONG(s->width()), LONG(s->height())};
    const RECT r = rect ? *rect : full;
    if (!validRect(r, s->width(), s->height()))
        return D3DERR_INVALIDCALL;
    makeCurrent();
    GLuint framebuffer = 0;
    glCreateFramebuffers(1, &framebuffer);
    attach(framebuffer, GL_COLOR_ATTACHMENT0, s);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    // Clears obey the scissor and the colour mask. The scissor limits the fill to the rectangle,
    // and the full mask makes sure that each channel is written whatever the last draw had set.
    // Row 0 is the top row, so the rectangle needs no flip.
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearNamedFramebufferfv(framebuffer, GL_COLOR, 0, colourOf(color).data());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    // Records what GL was actually left with: this rectangle as the scissor, full colour writes
    // and no draw framebuffer. If the cache kept its older values, later state setting could skip
    // calls that are needed.
    m_gl->raster.scissorSet(r.left, r.top, r.right - r.left, r.bottom - r.top);
    m_gl->raster.allColourWritten();
    m_rasterDirty = true;
    m_gl->bound.drawFramebuffer = 0;
    s->image().markGpuWritten(s->sub());
    return D3D_OK;
}

// ---------------------------------------------------------------- render targets
HRESULT CDevice::SetRenderTarget(DWORD index, IDirect3DSurface9* surface)
{
    if (index >= kMaxRenderTargets || (index == 0 && !surface))
        return D3DERR_INVALIDCALL;
    CSurface* s = surfaceOf(surface);
    if (surface && (!s || !(s->usage() & D3DUSAGE_RENDERTARGET) || !s->image().texture()))
        return D3DERR_INVALIDCALL;
    // The new surface gains its reference before the old one loses its own; when both are the same
    // object, the other order could destroy it. Setting the same target again is not skipped,
    // because for index 0 it still has to reset the viewport and scissor.
    if (s)
        s->AddRef();
    if (m_renderTargets[index])
        m_renderTargets[index]->Release();
    // Must be stored before SetViewport runs below, since that checks the rectangle against
    // m_renderTargets[0] and would otherwise measure it against the old target.
    m_renderTargets[index] = s;
    m_framebufferDirty = true;
    if (index == 0)
    {
        // Direct3D resets the viewport and scissor to the new target.
        D3DVIEWPORT9 vp = {0, 0, s->width(), s->height(), 0.f, 1.f};
        SetViewport(&vp);
        RECT scissor = {0, 0, LONG(s->width()), LONG(s->height())};
        SetScissorRect(&scissor);
    }
    return D3D_OK;
}

HRESULT CDevice::GetRenderTarget(DWORD index, IDirect3DSurface9** surface)
{
    if (!surface || index >= kMaxRenderTargets)
        return D3DERR_INVALIDCALL;
    *surface = m_renderTargets[index];
    if (!*surface)
        return D3DERR_NOTFOUND;
    (*surface)->AddRef();
    return D3D_OK;
}

// Null is allowed and unbinds the depth buffer. The new surface is referenced before the old one
// is released, so binding the same one again is harmless.
HRESULT CDevice::SetDepthStencilSurface(IDirect3DSurface9* surface)
{
    CSurface* s = surfaceOf(surface);
    if (surface && (!s || !s->isDepth()))
        return D3DERR_INVALIDCALL;
    if (s)
        s->AddRef();
    if (m_depthStencil)
        m_depthStencil->Release();
    m_depthStencil = s;
    m_framebufferDirty = true;
    return D3D_OK;
}

HRESULT CDevice::GetDepthStencilSurface(IDirect3DSurface9** surface)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = m_depthStencil;
    if (!*surface)
        return D3DERR_NOTFOUND;
    (*surface)->AddRef();
    return D3D_OK;
}

// ---------------------------------------------------------------- recorded state
HRESULT CDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    if (!matrix || unsigned(state) >= kTransformSlots)
        return D3DERR_INVALIDCALL;
    if (memcmp(&m_transforms[state], matrix, sizeof *matrix) != 0)
    {
        m_transforms[state] = *matrix;
        ++m_fixedFunctionVersion;
    }
    return D3D_OK;
}

HRESULT CDevice::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix)
{
    if (!matrix || unsigned(state) >= kTransformSlots)
        return D3DERR_INVALIDCALL;
    *matrix = m_transforms[state];
    return D3D_OK;
}

HRESULT CDevice::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    if (!matrix || unsigned(state) >= kTransformSlots)
        return D3DERR_INVALIDCALL;
    // The given matrix goes on the left of the stored one. Direct3D multiplies row vectors from
    // the left, so the new matrix acts first: with a stored translation of 5 in x, multiplying by
    // a scale of 2 takes x = 1 to 1 * 2 + 5 = 7.
    const D3DMATRIX a = m_transforms[state];
    D3DMATRIX r = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += matrix->m[i][k] * a.m[k][j];
    m_transforms[state] = r;
    ++m_fixedFunctionVersion;
    return D3D_OK;
}

HRESULT CDevice::SetViewport(const D3DVIEWPORT9* viewport)
{
    if (!viewport)
        return D3DERR_INVALIDCALL;
    // The size checks apply while target 0 is bound. The rectangle must then lie within the target
    // and must not be empty.
    CSurface* rt = m_renderTargets[0];
    if (rt && (viewport->X + viewport->Width > rt->width() || viewport->Y + viewport->Height > rt->height() ||
               viewport->Width == 0 || viewport->Height == 0))
        return D3DERR_INVALIDCALL;
    if (memcmp(&m_viewport, viewport, sizeof m_viewport) != 0)
    {
        // The viewport feeds both the raster state and the fixed-function data, so both are
        // marked.
        m_viewport = *viewport;
        m_rasterDirty = true;
        ++m_fixedFunctionVersion;
    }
    return D3D_OK;
}

HRESULT CDevice::GetViewport(D3DVIEWPORT9* viewport)
{
    if (!viewport)
        return D3DERR_INVALIDCALL;
    *viewport = m_viewport;
    return D3D_OK;
}

HRESULT CDevice::SetMaterial(const D3DMATERIAL9* material)
{
    if (!material)
        return D3DERR_INVALIDCALL;
    if (memcmp(&m_material, material, sizeof *material) != 0)
    {
        m_material = *material;
        ++m_fixedFunctionVersion;
    }
    return D3D_OK;
}

HRESULT CDevice::GetMaterial(D3DMATERIAL9* material)
{
    if (!material)
        return D3DERR_INVALIDCALL;
    *material = m_material;
    return D3D_OK;
}

// Stores a light under an index; indices need not be consecutive, as the lights live in a map. A
// new light starts disabled, an existing one keeps its enabled flag, and setting identical values
// returns early without marking anything.
HRESULT CDevice::SetLight(DWORD index, const D3DLIGHT9* light)
{
    if (!light || light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL)
        return D3DERR_INVALIDCALL;
    auto it = m_lights.find(index);
    if (it == m_lights.end())
        m_lights[index] = {*light, FALSE};
    else if (memcmp(&it->second.first, light, sizeof *light) != 0)
        it->second.first = *light;
    else
        return D3D_OK;
    ++m_fixedFunctionVersion;
    m_programDirty = true; // light types shape the fixed-function program
    return D3D_OK;
}

HRESULT CDevice::GetLight(DWORD index, D3DLIGHT9* light)
{
    auto it = m_lights.find(index);
    if (!light || it == m_lights.end())
        return D3DERR_INVALIDCALL;
    *light = it->second.first;
    return D3D_OK;
}

// The flag is stored as exactly TRUE or FALSE, so enabling with 1 and later with 5 counts as no
// change. Disabling an unknown light creates it too, in the disabled state, after which GetLight
// finds it.
HRESULT CDevice::LightEnable(DWORD index, BOOL enable)
{
    auto it = m_lights.find(index);
    if (it == m_lights.end())
    {
        // Enabling a light never set gives it Direct3D's default light: white,
        // directional, pointing down +z.
        D3DLIGHT9 light = {};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1.f, 1.f, 1.f, 0.f};
        light.Direction = {0.f, 0.f, 1.f};
        m_lights[index] = {light, enable ? TRUE : FALSE};
        ++m_fixedFunctionVersion;
        m_programDirty = true;
        return D3D_OK;
    }
    if (it->second.second != (enable ? TRUE : FALSE))
    {
        it->second.second = enable ? TRUE : FALSE;
        ++m_fixedFunctionVersion;
        m_programDirty = true;
    }
    return D3D_OK;
}

HRESULT CDevice::GetLightEnable(DWORD index, BOOL* enable)
{
    auto it = m_lights.find(index);
    if (!enable || it == m_lights.end())
        return D3DERR_INVALIDCALL;
    *enable = it->second.second;
    return D3D_OK;
}

HRESULT CDevice::SetClipPlane(DWORD index, const float* plane)
{
    if (!plane || index >= kMaxClipPlanes)
        return D3DERR_INVALIDCALL;
    std::copy(plane, plane + 4, m_clipPlanes[index].begin());
    return D3D_OK;
}

HRESULT CDevice::GetClipPlane(DWORD index, float* plane)
{
    if (!plane || index >= kMaxClipPlanes)
        return D3DERR_INVALIDCALL;
    std::copy(m_clipPlanes[index].begin(), m_clipPlanes[index].end(), plane);
    return D3D_OK;
}

// Records a state for later draws and makes no GL call itself. The one check on the state number
// is the array's bounds, so a number without meaning is simply stored.
HRESULT CDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    if (unsigned(state) >= m_renderStates.size())
        return D3DERR_INVALIDCALL;
    if (m_renderStates[state] == value)
        return D3D_OK; // redundant: nothing becomes dirty
    m_renderStates[state] = value;
    m_rasterDirty = true;
    m_programDirty = true; // fixed-function keys and epilogue variants read render states
    ++m_fixedFunctionVersion;
    return D3D_OK;
}

HRESULT CDevice::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value)
{
    if (!value || unsigned(state) >= m_renderStates.size())
        return D3DERR_INVALIDCALL;
    *value = m_renderStates[state];
    return D3D_OK;
}

// An empty stage is not an error: the call succeeds and hands back null.
HRESULT CDevice::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture)
{
    if (!texture || stage >= kMaxStages)
        return D3DERR_INVALIDCALL;
    *texture = m_textures[stage];
    if (*texture)
        (*texture)->AddRef();
    return D3D_OK;
}

HRESULT CDevice::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture)
{
    if (stage >= kMaxStages)
        return D3DERR_INVALIDCALL;
    if (m_textures[stage] == texture)
        return D3D_OK;
    ITextureImpl* impl = nullptr;
    if (texture)
    {
        // The pointer is looked up among the device's live textures before it is used, so an
        // unknown one is refused without being dereferenced. The lookup also yields the
        // implementation object behind the interface.
        const auto found = m_liveTextures.find(texture);
        if (found == m_liveTextures.end())
            return D3DERR_INVALIDCALL; // not a texture of this device
        impl = found->second;
        texture->AddRef();
    }
    // Has to be worked out before the Release below, which may destroy the old texture together
    // with its image.
    const bool wasDepth = m_textureImpls[stage] && m_textureImpls[stage]->image().format().depth;
    if (m_textures[stage])
        m_textures[stage]->Release();
    m_textures[stage] = texture;
    m_textureImpls[stage] = impl;
    // With both shaders set, swapping one colour texture for another leaves the program valid,
    // which keeps the commonest change cheap. If either shader is absent, a fixed-function stage
    // is in use and may depend on the texture.
    if (!m_vertexShader || !m_pixelShader)
        m_programDirty = true; // texture kinds shape the fixed-function programs
    else if (wasDepth != (impl && impl->image().format().depth))
        m_programDirty = true; // depth textures are read by a pixel program's comparing form
    return D3D_OK;
}

HRESULT CDevice::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value)
{
    if (!value || stage >= kMaxStages || unsigned(type) >= m_stageStates[0].size())
        return D3DERR_INVALIDCALL;
    *value = m_stageStates[stage][type];
    return D3D_OK;
}

// Stage states steer the fixed-function stages, so a change marks the program as well as the
// version. Setting an equal value returns early.
HRESULT CDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    if (stage >= kMaxStages || unsigned(type) >= m_stageStates[0].size())
        return D3DERR_INVALIDCALL;
    if (m_stageStates[stage][type] == value)
        return D3D_OK;
    m_stageStates[stage][type] = value;
    ++m_fixedFunctionVersion;
    m_programDirty = true;
    return D3D_OK;
}

HRESULT CDevice::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value)
{
    if (!value || sampler >= kMaxStages || unsigned(type) >= m_samplerStates[0].size())
        return D3DERR_INVALIDCALL;
    *value = m_samplerStates[sampler][type];
    return D3D_OK;
}

HRESULT CDevice::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    if (sampler >= kMaxStages || unsigned(type) >= m_samplerStates[0].size())
        return D3DERR_INVALIDCALL;
    if (m_samplerStates[sampler][type] == value)
        return D3D_OK;
    m_samplerStates[sampler][type] = value;
    // Only this sampler is marked; unlike a stage state, a sampler setting does not call for
    // another program.
    m_samplerDirty[sampler] = true;
    return D3D_OK;
}

HRESULT CDevice::SetScissorRect(const RECT* rect)
{
    if (!rect)
        return D3DERR_INVALIDCALL;
    if (memcmp(&m_scissor, rect, sizeof m_scissor) != 0)
    {
        m_scissor = *rect;
        m_rasterDirty = true;
    }
    return D3D_OK;
}

HRESULT CDevice::GetScissorRect(RECT* rect)
{
    if (!rect)
        return D3DERR_INVALIDCALL;
    *rect = m_scissor;
    return D3D_OK;
}

// ---------------------------------------------------------------- vertex input state
HRESULT CDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                         IDirect3DVertexDeclaration9** decl)
{
    if (!elements || !decl)
        return D3DERR_INVALIDCALL;
    std::vector<D3DVERTEXELEMENT9> list;
    for (const D3DVERTEXELEMENT9* e = elements; e->Stream != 0xFF; ++e)
    {
        // The length test refuses one element beyond the maximum, which also stops the loop from
        // running on through an array without an end marker.
        if (list.size() >= MAXD3DDECLLENGTH || e->Stream >= kMaxStreams || e->Type >= D3DDECLTYPE_UNUSED ||
            e->Usage > MAXD3DDECLUSAGE || e->UsageIndex > MAXD3DDECLUSAGEINDEX)
            return D3DERR_INVALIDCALL;
        for (const D3DVERTEXELEMENT9& other : list)
            if (other.Usage == e->Usage && other.UsageIndex == e->UsageIndex)
                return D3DERR_INVALIDCALL; // one element per semantic
        list.push_back(*e);
    }
    *decl = new CVertexDeclaration(this, std::move(list));
    return D3D_OK;
}

// A declaration and an FVF code exclude each other: setting one clears the other. The new
// declaration is referenced before the old one is released.
HRESULT CDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl)
{
    auto* d = decl ? dynamic_cast<CVertexDeclaration*>(decl) : nullptr;
    if (decl && !d)
        return D3DERR_INVALIDCALL;
    // Setting null while no declaration is bound still has work to do if an FVF code is active,
    // because the code must then be cleared.
    if (d == m_declaration && (d || m_fvf == 0))
        return D3D_OK;
    if (d)
        d->AddRef();
    if (m_declaration)
        m_declaration->Release();
    m_declaration = d;
    m_fvf = 0;
    m_inputsDirty = m_programDirty = true;
    return D3D_OK;
}

HRESULT CDevice::GetVertexDeclaration(IDirect3DVertexDeclaration9** decl)
{
    if (!decl)
        return D3DERR_INVALIDCALL;
    *decl = m_declaration;
    if (*decl)
        (*decl)->AddRef();
    return D3D_OK;
}

// Replaces a bound declaration by an FVF code; 0 clears both. GetVertexDeclaration returns null
// afterwards.
HRESULT CDevice::SetFVF(DWORD fvf)
{
    // The elements are built here just to find out whether the code is valid; the list itself is
    // dropped, and m_fvf alone is kept.
    std::vector<D3DVERTEXELEMENT9> elements;
    if (fvf && !elementsOfFvf(fvf, elements))
        return D3DERR_INVALIDCALL;
    if (fvf == m_fvf && !m_declaration)
        return D3D_OK;
    if (m_declaration)
    {
        m_declaration->Release();
        m_declaration = nullptr;
    }
    m_fvf = fvf;
    m_inputsDirty = m_programDirty = true;
    return D3D_OK;
}

HRESULT CDevice::GetFVF(DWORD* fvf)
{
    if (!fvf)
        return D3DERR_INVALIDCALL;
    *fvf = m_fvf;
    return D3D_OK;
}

// Binds a buffer with its offset and stride, or unbinds with null. A repeated identical call
// returns early, so the streams are not marked for nothing. The frequency of the stream is left as
// it was.
HRESULT CDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride)
{
    if (stream >= kMaxStreams)
        return D3DERR_INVALIDCALL;
    auto* b = buffer ? dynamic_cast<CVertexBuffer*>(buffer) : nullptr;
    if (buffer && !b)
        return D3DERR_INVALIDCALL;
    Stream& s = m_streams[stream];
    if (s.buffer == b && s.offset == offset && s.stride == stride)
        return D3D_OK;
    if (b)
        b->AddRef();
    if (s.buffer)
        s.buffer->Release();
    s.buffer = b;
    s.offset = offset;
    s.stride = stride;
    m_streamsDirty = true;
    return D3D_OK;
}

HRESULT CDevice::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride)
{
    if (stream >= kMaxStreams || !buffer || !offset || !stride)
        return D3DERR_INVALIDCALL;
    const Stream& s = m_streams[stream];
    *buffer = s.buffer;
    if (s.buffer)
        s.buffer->AddRef();
    *offset = s.offset;
    *stride = s.stride;
    return D3D_OK;
}

HRESULT CDevice::SetStreamSourceFreq(UINT stream, UINT setting)
{
    if (stream >= kMaxStreams)
        return D3DERR_INVALIDCALL;
    m_streams[stream].frequency = setting;
    return D3D_OK;
}

HRESULT CDevice::GetStreamSourceFreq(UINT stream, UINT* setting)
{
    if (stream >= kMaxStreams || !setting)
        return D3DERR_INVALIDCALL;
    *setting = m_streams[stream].frequency;
    return D3D_OK;
}

// Holds one reference on the bound index buffer, taken before the old one is released. Null
// unbinds.
HRESULT CDevice::SetIndices(IDirect3DIndexBuffer9* indices)
{
    auto* b = indices ? dynamic_cast<CIndexBuffer*>(indices) : nullptr;
    if (indices && !b)
        return D3DERR_INVALIDCALL;
    if (b == m_indices)
        return D3D_OK;
    if (b)
        b->AddRef();
    if (m_indices)
        m_indices->Release();
    m_indices = b;
    return D3D_OK;
}

HRESULT CDevice::GetIndices(IDirect3DIndexBuffer9** indices)
{
    if (!indices)
        return D3DERR_INVALIDCALL;
    *indices = m_indices;
    if (m_indices)
        m_indices->AddRef();
    return D3D_OK;
}

// ---------------------------------------------------------------- shaders and constants
GLuint CDevice::compileStage(GLenum stage, const std::string& source, const char* what)
{
    makeCurrent();
    // Counts attempts, so a stage that fails to compile is included.
    ++m_builtPrograms;
    GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok)
    {
        char log[4096] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        logGl(what, log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Drops each linked program built from the shader with this id; the first two parts of a program's
// key hold shader ids. It must clear the pointers into the map as well, since erasing an entry
// frees what they point to.
void CDevice::shaderDestroyed(uint64_t id)
{
    if (exitBegun())
        return;
    for (auto it = m_programs.begin(); it != m_programs.end();)
    {
        if (std::get<0>(it->first) == id || std::get<1>(it->first) == id)
        {
            glDeleteProgram(it->second.program);
            // GL may hand out a deleted name again. If the cache still held it, a new program with
            // the same name would look already bound and its glUseProgram could be skipped.
            if (m_gl->program == it->second.program)
                m_gl->program = 0;
            if (m_boundVertexProgram == it->second.vertex)
                m_boundVertexProgram = nullptr;
            if (m_program == &it->second)
                m_program = nullptr;
            it = m_programs.erase(it);
        }
        else
            ++it;
    }
}

template <class I>
HRESULT CDevice::createShader(const DWORD* function, I** shader, ShaderTrans::Stage stage, GLenum glStage,
                              const char* what)
{
    if (!function || !shader)
        return D3DERR_INVALIDCALL;
    ShaderTrans::Program program;
    std::string error;
    *shader = nullptr;
    // The interface passes no length for the byte code, so the translator gets SIZE_MAX as its
    // bound and has to find the end in the code itself.
    if (!ShaderTrans::translate(function, SIZE_MAX, program, error) || program.stage != stage)
    {
        fprintf(stderr, "Direct3D 9 stand-in: %s shader refused: %s\n", what,
                error.empty() ? (std::string("not a ") + what + " program").c_str() : error.c_str());
        return D3DERR_INVALIDCALL;
    }
    const size_t bytes = ShaderTrans::programSize(function, SIZE_MAX);
    // The GLSL text is needed here, so this has to come before program is moved into the new
    // shader object.
    const GLuint compiled = compileStage(glStage, program.glsl, (std::string(what) + " shader").c_str());
    if (!compiled)
        return D3DERR_INVALIDCALL;
    *shader = new CShader<I>(this, std::move(program), compiled,
                             std::vector<DWORD>(function, function + (bytes + 3) / 4));
    return D3D_OK;
}

HRESULT CDevice::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader)
{
    return createShader(function, shader, ShaderTrans::Stage::Vertex, GL_VERTEX_SHADER, "vertex");
}

HRESULT CDevice::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader)
{
    return createShader(function, shader, ShaderTrans::Stage::Pixel, GL_FRAGMENT_SHADER, "pixel");
}

// Null switches back to fixed-function vertex processing. The vertex inputs are marked along with
// the program, which SetPixelShader does not need to do.
HRESULT CDevice::SetVertexShader(IDirect3DVertexShader9* shader)
{
    auto* s = shader ? dynamic_cast<CVertexShader*>(shader) : nullptr;
    if (shader && !s)
        return D3DERR_INVALIDCALL;
    if (s == m_vertexShader)
        return D3D_OK;
    if (s)
        s->AddRef();
    if (m_vertexShader)
        m_vertexShader->Release();
    m_vertexShader = s;
    m_inputsDirty = m_programDirty = true;
    return D3D_OK;
}

HRESULT CDevice::GetVertexShader(IDirect3DVertexShader9** shader)
{
    if (!shader)
        return D3DERR_INVALIDCALL;
    *shader = m_vertexShader;
    if (m_vertexShader)
        m_vertexShader->AddRef();
    return D3D_OK;
}

HRESULT CDevice::SetPixelShader(IDirect3DPixelShader9* shader)
{
    auto* s = shader ? dynamic_cast<CPixelShader*>(shader) : nullptr;
    if (shader && !s)
        return D3DERR_INVALIDCALL;
    if (s == m_pixelShader)
        return D3D_OK;
    if (s)
        s->AddRef();
    if (m_pixelShader)
        m_pixelShader->Release();
    m_pixelShader = s;
    m_programDirty = true;
    return D3D_OK;
}

HRESULT CDevice::GetPixelShader(IDirect3DPixelShader9** shader)
{
    if (!shader)
        return D3DERR_INVALIDCALL;
    *shader = m_pixelShader;
    if (m_pixelShader)
        m_pixelShader->AddRef();
    return D3D_OK;
}

// ---------------------------------------------------------------- register files
template <class T> template <class U> bool RegisterFile<T>::set(unsigned start, const U* data, unsigned count)
{
    // Written as a subtraction so that a huge count cannot wrap around: with 256 registers, start
    // 250 and count 10 fail because 10 is more than 6.
    if (start > registers() || count > registers() - start)
        return false;
    bool bumped = false; // one new version per call that changes something
    for (unsigned r = start; r < start + count; ++r)
    {
        bool changedHere = false;
        for (unsigned k = 0; k < width; ++k)
        {
            const T value = T(data[size_t(r - start) * width + k]);
            T& slot = values[size_t(r) * width + k];
            // Compares bytes and not values. For floats, 0.0 and -0.0 count as different, and a
            // NaN with the same bits counts as unchanged, which a plain comparison would get
            // wrong.
            if (memcmp(&slot, &value, sizeof(T)) != 0)
            {
                slot = value;
                changedHere = true;
            }
        }
        if (!changedHere)
            continue;
        if (!bumped)
        {
            ++version;
            bumped = true;
        }
        // Stamps the register with the version of its last change. The range kept below is half
        // open, so registers 3 and 4 give 3 to 5.
        changed[r] = version;
        rangeFirst = std::min(rangeFirst, r);
        rangeLast = std::max(rangeLast, r + 1);
    }
    return true;
}

// Fills the file with one value and stamps each register as changed, even those that already held
// it, so that a reader with an older version uploads them all again.
template <class T> void RegisterFile<T>::reset(T value)
{
    std::fill(values.begin(), values.end(), value);
    ++version;
    std::fill(changed.begin(), changed.end(), version);
    rangeFirst = 0;
    rangeLast = registers();
}

template <class T>
bool RegisterFile<T>::stale(uint64_t seen, unsigned count, unsigned& first, unsigned& last) const
{
    if (seen == version || count == 0)
        return false;
    count = std::min(count, registers());
    // Quick path for a reader that is current as of the last uploaded call: the collected range
    // covers the changes since then. If version 5 was uploaded and registers 3 and 4 then changed,
    // the answer is 3 to 5; with count 4 it is cut to 3 to 4.
    if (seen == rangeBase)
    {
        first = rangeFirst;
        last = std::min(rangeLast, count);
        return first < last;
    }
    // Other readers need a scan of the stamps. Starting with first at count and last at 0 gives an
    // empty range if nothing newer is found. The result spans from the first to the last change
    // and may include unchanged registers between them.
    first = count;
    last = 0;
    for (unsigned r = 0; r < count; ++r)
        if (changed[r] > seen)
        {
            first = std::min(first, r);
            last = r + 1;
        }
    return first < last;
}

// Starts a new collection of changes at the current version. The range is emptied with first at
// the largest value and last at 0, so the next min and max in set take the first changed register
// as it is.
template <class T> void RegisterFile<T>::uploaded()
{
    rangeBase = version;
    rangeFirst = ~0u;
    rangeLast = 0;
}

// The member functions are defined in this source file, so the class is instantiated here for use
// from other ones. set is a member template, which these lines do not cover; it is instantiated by
// its calls below.
template struct RegisterFile<float>;
template struct RegisterFile<int>;

namespace
{
// Null data is tested first and refused even when count is 0; a range that does not fit is refused
// by set, without writing anything.
template <class T, class U> HRESULT setRegisters(RegisterFile<T>& file, UINT start, const U* data, UINT count)
{
    return data && file.set(start, data, count) ? D3D_OK : D3DERR_INVALIDCALL;
}

// Reads back the recorded values with the same overflow-proof range test as set, converting each
// to the caller's type. The caller's array must have room for count times width values.
template <class T, class U> HRESULT getRegisters(const RegisterFile<T>& file, UINT start, U* data, UINT count)
{
    const size_t registers = file.registers();
    if (!data || start > registers || count > registers - start)
        return D3DERR_INVALIDCALL;
    for (size_t i = 0; i < size_t(count) * file.width; ++i)
        data[i] = U(file.values[size_t(start) * file.width + i]);
    return D3D_OK;
}
} // namespace

HRESULT CDevice::SetVertexShaderConstantF(UINT start, const float* data, UINT count)
{
    return setRegisters(m_vertexFloats, start, data, count);
}
HRESULT CDevice::GetVertexShaderConstantF(UINT start, float* data, UINT count)
{
    return getRegisters(m_vertexFloats, start, data, count);
}
HRESULT CDevice::SetVertexShaderConstantI(UINT start, const int* data, UINT count)
{
    return setRegisters(m_vertexInts, start, data, count);
}
HRESULT CDevice::GetVertexShaderConstantI(UINT start, int* data, UINT count)
{
    return getRegisters(m_vertexInts, start, data, count);
}
HRESULT CDevice::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count)
{
    return setRegisters(m_vertexBools, start, data, count);
}
HRESULT CDevice::GetVertexShaderConstantB(UINT start, BOOL* data, UINT count)
{
    return getRegisters(m_vertexBools, start, data, count);
}
HRESULT CDevice::SetPixelShaderConstantF(UINT start, const float* data, UINT count)
{
    return setRegisters(m_pixelFloats, start, data, count);
}
HRESULT CDevice::GetPixelShaderConstantF(UINT start, float* data, UINT count)
{
    return getRegisters(m_pixelFloats, start, data, count);
}
HRESULT CDevice::SetPixelShaderConstantI(UINT start, const int* data, UINT count)
{
    return setRegisters(m_pixelInts, start, data, count);
}
HRESULT CDevice::GetPixelShaderConstantI(UINT start, int* data, UINT count)
{
    return getRegisters(m_pixelInts, start, data, count);
}
HRESULT CDevice::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count)
{
    return setRegisters(m_pixelBools, start, data, count);
}
HRESULT CDevice::GetPixelShaderConstantB(UINT start, BOOL* data, UINT count)
{
    return getRegisters(m_pixelBools, start, data, count);
}
} // namespace D3D9Impl
