// IDirect3D9 of the stand-in: one adapter (the GL renderer), its display
// modes, format and multisample checks, capabilities and device creation;
// and the test hooks of d3d9_standin.h.
#include "direct3d9.h"

#include "d3d9_standin.h"
#include "device.h"
#include "formats.h"
#include "gl_cache.h"
#include "shadertrans/translation_cache.h"
#include "win32_standin.h"

#include <SDL.h>

#include <cstring>
#include <mutex>

namespace D3D9Impl
{
namespace
{
// The mutex and the hooks below are function-local statics, built on first call. That makes them
// usable even from another file's static initialiser, and C++11 makes the first call thread-safe.
std::mutex& hooksMutex()
{
    static std::mutex m;
    return m;
}

// Hands out the one shared TestHooks by reference and takes no lock itself. The caller must hold
// hooksMutex() for as long as it uses the reference, as currentHooks() and setTestHooks() do.
D3D9StandIn::TestHooks& hooks()
{
    static D3D9StandIn::TestHooks h;
    return h;
}

struct Mode
{
    UINT width, height;
};

// The modes every adapter lists, for each of the three display formats.
const Mode kModes[] = {{640, 480},  {800, 600},   {1024, 768},  {1152, 864},
                       {1280, 720}, {1280, 1024}, {1600, 1200}, {1920, 1080}};

// Serves as the filter for adapter formats and for back buffer formats alike, so a format added
// here becomes valid in mode listing, CheckDeviceType and CheckDeviceFormat at once.
bool isDisplayFormat(D3DFORMAT format)
{
    return format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8 || format == D3DFMT_R5G6B5;
}
} // namespace

// Returns a copy made under the lock, so a caller can read several fields that belong together
// while another thread sets new hooks. std::mutex is not recursive: calling this with hooksMutex()
// already held would deadlock.
D3D9StandIn::TestHooks currentHooks()
{
    std::lock_guard<std::mutex> lock(hooksMutex());
    return hooks();
}

CDirect3D9::CDirect3D9() = default;

HRESULT CDirect3D9::RegisterSoftwareDevice(void*)
{
    return D3DERR_INVALIDCALL;
}

UINT CDirect3D9::GetAdapterCount()
{
    return 1;
}

HRESULT CDirect3D9::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id)
{
    if (adapter != 0 || !id)
        return D3DERR_INVALIDCALL;
    // Clearing first makes the version, vendor and device numbers and the GUID read as zero, since
    // only three strings and the WHQL level are filled in.
    memset(id, 0, sizeof *id);
    strcpy(id->Driver, "lf_d3d9");
    strcpy(id->Description, "Lumenfold Direct3D 9 stand-in (OpenGL 4.5)");
    strcpy(id->DeviceName, "\\\\.\\DISPLAY1");
    id->WHQLLevel = 1;
    return D3D_OK;
}

// Returns 0 for a wrong adapter or a format outside the three display formats. EnumAdapterModes
// relies on this: with a count of 0 no index is in range, so it needs no checks of its own for
// these.
UINT CDirect3D9::GetAdapterModeCount(UINT adapter, D3DFORMAT format)
{
    if (adapter != 0 || !isDisplayFormat(format))
        return 0;
    const D3D9StandIn::TestHooks h = currentHooks();
    if (!h.replaceModes)
        return UINT(sizeof kModes / sizeof kModes[0]);
    // A replacement list may mix formats, so only the entries of the requested one count. An empty
    // list is valid and gives an adapter without modes.
    UINT count = 0;
    for (const D3DDISPLAYMODE& mode : h.modes)
        if (mode.Format == format)
            ++count;
    return count;
}

HRESULT CDirect3D9::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index, D3DDISPLAYMODE* mode)
{
    // The count carries the adapter and format checks as well as the range check; past this line
    // both arguments are known to be good.
    if (!mode || index >= GetAdapterModeCount(adapter, format))
        return D3DERR_INVALIDCALL;
    const D3D9StandIn::TestHooks h = currentHooks();
    if (h.replaceModes)
    {
        for (const D3DDISPLAYMODE& listed : h.modes)
        {
            if (listed.Format != format)
                continue;
            // The index counts matching entries, not positions in the list. With formats X8R8G8B8,
            // R5G6B5, X8R8G8B8 and index 1 for X8R8G8B8, the first entry lowers the index to 0,
            // the second is skipped and the third is returned. On the hit the unsigned index wraps
            // around, which is harmless because the function returns at once.
            if (index-- == 0)
            {
                *mode = listed;
                return D3D_OK;
            }
        }
        // Reached only if the hooks were changed after the count above was taken and the new list
        // has fewer matches.
        return D3DERR_INVALIDCALL;
    }
    mode->Width = kModes[index].width;
    mode->Height = kModes[index].height;
    mode->RefreshRate = 60;
    mode->Format = format;
    return D3D_OK;
}

HRESULT CDirect3D9::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode)
{
    if (adapter != 0 || !mode)
        return D3DERR_INVALIDCALL;
    // The size comes from the screen metrics, not from kModes or the hooks, so the current mode
    // need not appear among the enumerated ones.
    mode->Width = UINT(GetSystemMetrics(SM_CXSCREEN));
    mode->Height = UINT(GetSystemMetrics(SM_CYSCREEN));
    mode->RefreshRate = 60;
    mode->Format = D3DFMT_X8R8G8B8;
    return D3D_OK;
}

HRESULT CDirect3D9::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                    D3DFORMAT backBufferFormat, BOOL)
{
    if (adapter != 0 || type != D3DDEVTYPE_HAL || !isDisplayFormat(adapterFormat))
        return D3DERR_NOTAVAILABLE;
    // D3DFMT_UNKNOWN is let through because Direct3D 9 allows it for windowed devices, where it
    // means the current display format. The two formats need not match: an R5G6B5 adapter format
    // with an A8R8G8B8 back buffer passes.
    if (backBufferFormat != D3DFMT_UNKNOWN && !isDisplayFormat(backBufferFormat))
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

// Works by elimination: each test below refuses one unsupported combination, and what is left is
// accepted. Bad adapter, device type or adapter format give D3DERR_INVALIDCALL, while an
// unsupported combination gives D3DERR_NOTAVAILABLE. Usage bits not named in a test have no
// influence on the answer.
HRESULT CDirect3D9::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                      D3DRESOURCETYPE resourceType, D3DFORMAT format)
{
    if (adapter != 0 || type != D3DDEVTYPE_HAL || !isDisplayFormat(adapterFormat))
        return D3DERR_INVALIDCALL;
    const FormatInfo* info = formatInfo(format);
    if (!info)
        return D3DERR_NOTAVAILABLE; // unknown and palettised formats
    if (resourceType == D3DRTYPE_VERTEXBUFFER || resourceType == D3DRTYPE_INDEXBUFFER)
        return D3DERR_NOTAVAILABLE;
    // Depth usage is settled entirely in this branch, so the render target and query bits further
    // down are not looked at when it is set.
    if (usage & D3DUSAGE_DEPTHSTENCIL)
    {
        // Depth formats make surfaces and, as shadow-map hardware offers them,
        // 2D textures (sampled as a depth comparison).
        if (!info->depth || (resourceType != D3DRTYPE_SURFACE && resourceType != D3DRTYPE_TEXTURE))
            return D3DERR_NOTAVAILABLE;
        return D3D_OK;
    }
    // A depth format asked for without D3DUSAGE_DEPTHSTENCIL is refused, for textures too;
    // shadow-map callers must pass that usage to get a yes.
    if (info->depth)
        return D3DERR_NOTAVAILABLE;
    // Cube textures may be render targets if the format is renderable; volume textures may not,
    // whatever the format.
    if ((usage & D3DUSAGE_RENDERTARGET) && (!info->renderable || resourceType == D3DRTYPE_VOLUMETEXTURE))
        return D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_QUERY_FILTER) && !info->filterable)
        return D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && !info->blendable)
        return D3DERR_NOTAVAILABLE;
    // These are refused for all formats. This agrees with fillCaps(), which leaves
    // VertexTextureFilterCaps at zero.
    if (usage & (D3DUSAGE_QUERY_VERTEXTEXTURE | D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE |
                 D3DUSAGE_QUERY_LEGACYBUMPMAP | D3DUSAGE_DMAP))
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT CDirect3D9::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL,
                                               D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels)
{
    if (adapter != 0 || type != D3DDEVTYPE_HAL)
        return D3DERR_INVALIDCALL;
    const FormatInfo* info = formatInfo(format);
    // Single sampling needs only a renderable or depth format and is not affected by
    // refuseMultisample. Beyond that just 2 and 4 samples exist; 8 samples, for example, gives
    // D3DERR_NOTAVAILABLE and a quality count of 0.
    const bool supported = info && (info->renderable || info->depth) &&
                           (multiSample == D3DMULTISAMPLE_NONE ||
                            (!currentHooks().refuseMultisample && (multiSample == D3DMULTISAMPLE_2_SAMPLES ||
                                                                   multiSample == D3DMULTISAMPLE_4_SAMPLES)));
    // Written on refusal as well, so the caller reads 0 instead of an old value. The early return
    // for a bad adapter or device type leaves it untouched.
    if (qualityLevels)
        *qualityLevels = supported ? 1 : 0;
    return supported ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT CDirect3D9::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT, D3DFORMAT renderTarget,
                                           D3DFORMAT depthStencil)
{
    if (adapter != 0 || type != D3DDEVTYPE_HAL)
        return D3DERR_INVALIDCALL;
    const FormatInfo* rt = formatInfo(renderTarget);
    const FormatInfo* ds = formatInfo(depthStencil);
    // There are no forbidden pairings: whichever renderable colour format is combined with
    // whichever depth format, the answer is yes. The adapter format plays no part.
    return (rt && rt->renderable && ds && ds->depth) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT CDirect3D9::CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE, D3DFORMAT source, D3DFORMAT target)
{
    const FormatInfo* s = formatInfo(source);
    const FormatInfo* t = formatInfo(target);
    // The test is symmetric, so a conversion offered one way is also offered the other way. The
    // device type is ignored.
    return (adapter == 0 && s && t && s->renderable && t->renderable) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// Starts from all zeros and adds what is offered, so a capability not named here reads as absent.
// The test hooks are applied last, because they must win over the values set before them.
void fillCaps(D3DCAPS9& caps)
{
    memset(&caps, 0, sizeof caps);
    caps.DeviceType = D3DDEVTYPE_HAL;
    caps.AdapterOrdinal = 0;
    caps.Caps2 = D3DCAPS2_DYNAMICTEXTURES | D3DCAPS2_CANAUTOGENMIPMAP | D3DCAPS2_FULLSCREENGAMMA;
    caps.Caps3 =
        D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
    caps.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
    caps.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY |
                   D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TLVERTEXVIDEOMEMORY |
                   D3DDEVCAPS_TEXTUREVIDEOMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX |
                   D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX |
                   D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE;
    caps.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW |
                             D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPTLVERTS |
                             D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_INDEPENDENTWRITEMASKS |
                             D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS |
                             D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING;
    caps.RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_ANISOTROPY |
                      D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS |
                      D3DPRASTERCAPS_DEPTHBIAS | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                      D3DPRASTERCAPS_ZFOG;
    caps.ZCmpCaps = caps.AlphaCmpCaps = 0xFF;
    caps.SrcBlendCaps = caps.DestBlendCaps = 0x3FFF;
    caps.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB |
                     D3DPSHADECAPS_ALPHAGOURAUDBLEND | D3DPSHADECAPS_FOGGOURAUD;
    // D3DPTEXTURECAPS_POW2 is left out on purpose of meaning: without that bit an application may
    // use texture sizes that are not powers of two.
    caps.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                       D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP |
                       D3DPTEXTURECAPS_MIPVOLUMEMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
    const DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                          D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MIPFPOINT |
                          D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                          D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    caps.TextureFilterCaps = caps.CubeTextureFilterCaps = caps.VolumeTextureFilterCaps = filters;
    // StretchRect has no mip or anisotropic filtering, hence its own shorter list instead of the
    // shared one above.
    caps.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                                 D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    const DWORD address = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                          D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV |
                          D3DPTADDRESSCAPS_MIRRORONCE;
    caps.TextureAddressCaps = caps.VolumeTextureAddressCaps = address;
    caps.LineCaps =
        D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
    caps.MaxTextureWidth = caps.MaxTextureHeight = 8192;
    caps.MaxVolumeExtent = 2048;
    caps.MaxTextureRepeat = 8192;
    caps.MaxTextureAspectRatio = 8192;
    caps.MaxAnisotropy = 16;
    caps.MaxVertexW = 1e10f;
    caps.GuardBandLeft = caps.GuardBandTop = -1e8f;
    caps.GuardBandRight = caps.GuardBandBottom = 1e8f;
    caps.StencilCaps = 0x1FF;
    caps.FVFCaps = 8 | D3DFVFCAPS_PSIZE;
    caps.TextureOpCaps = 0x03FFFFFF;
    caps.MaxTextureBlendStages = 8;
    caps.MaxSimultaneousTextures = 8;
    caps.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 |
                                D3DVTXPCAPS_DIRECTIONALLIGHTS | D3DVTXPCAPS_POSITIONALLIGHTS |
                                D3DVTXPCAPS_LOCALVIEWER;
    caps.MaxActiveLights = 8;
    // This limit, like the stream, vertex constant and render target limits below, is taken from a
    // named constant, so changing the constant also changes what applications are told.
    caps.MaxUserClipPlanes = kMaxClipPlanes;
    caps.MaxVertexBlendMatrices = 4;
    // Zero tells applications that indexed vertex blending is unavailable; plain blending with up
    // to four matrices is still reported.
    caps.MaxVertexBlendMatrixIndex = 0;
    caps.MaxPointSize = 256.f;
    caps.MaxPrimitiveCount = 0x00FFFFFF;
    caps.MaxVertexIndex = 0x00FFFFFF;
    caps.MaxStreams = kMaxStreams;
    caps.MaxStreamStride = 255;
    caps.VertexShaderVersion = D3DVS_VERSION(2, 0);
    caps.MaxVertexShaderConst = kVertexFloatConstants;
    caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
    caps.PixelShader1xMaxValue = 8.f;
    caps.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES |
                    D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET;
    caps.MasterAdapterOrdinal = 0;
    caps.AdapterOrdinalInGroup = 0;
    caps.NumberOfAdaptersInGroup = 1;
    caps.DeclTypes = 0x3FF;
    caps.NumSimultaneousRTs = kMaxRenderTargets;
    // The VS20Caps and PS20Caps fields refine shader version 2.0: applications read them to decide
    // whether they can use the extended 2.x profiles.
    caps.VS20Caps.Caps = D3DVS20CAPS_PREDICATION;
    caps.VS20Caps.DynamicFlowControlDepth = 24;
    caps.VS20Caps.NumTemps = 32;
    caps.VS20Caps.StaticFlowControlDepth = 4;
    caps.PS20Caps.Caps = D3DPS20CAPS_ARBITRARYSWIZZLE | D3DPS20CAPS_GRADIENTINSTRUCTIONS |
                         D3DPS20CAPS_PREDICATION | D3DPS20CAPS_NODEPENDENTREADLIMIT |
                         D3DPS20CAPS_NOTEXINSTRUCTIONLIMIT;
    caps.PS20Caps.DynamicFlowControlDepth = 24;
    caps.PS20Caps.NumTemps = 32;
    caps.PS20Caps.StaticFlowControlDepth = 4;
    caps.PS20Caps.NumInstructionSlots = 512;
    caps.MaxVShaderInstructionsExecuted = 65535;
    caps.MaxPShaderInstructionsExecuted = 65535;

    const D3D9StandIn::TestHooks h = currentHooks();
    // Zero means no override. Only the version number changes: with a hook of D3DPS_VERSION(1, 1)
    // the PS20Caps fields still describe the 2.x features set above.
    if (h.pixelShaderVersion)
        caps.PixelShaderVersion = h.pixelShaderVersion;
    if (h.vertexShaderVersion)
        caps.VertexShaderVersion = h.vertexShaderVersion;
}

HRESULT CDirect3D9::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps)
{
    if (adapter != 0 || type != D3DDEVTYPE_HAL || !caps)
        return D3DERR_INVALIDCALL;
    fillCaps(*caps);
    return D3D_OK;
}

HMONITOR CDirect3D9::GetAdapterMonitor(UINT adapter)
{
    // The handle is only a non-null marker for adapter 0 and points at nothing, so it must not be
    // dereferenced. Going through uintptr_t gives the integer the width of a pointer before the
    // cast.
    return adapter == 0 ? reinterpret_cast<HMONITOR>(uintptr_t(1)) : nullptr;
}

HRESULT CDirect3D9::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                 D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device)
{
    // The output pointer is checked and cleared before anything else, so on each later failure the
    // caller finds a null device.
    if (!device)
        return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (adapter != 0 || type != D3DDEVTYPE_HAL || !params)
        return D3DERR_INVALIDCALL;
    const D3D9StandIn::TestHooks h = currentHooks();
    // Only a failure code short-circuits creation; a success code in the hook lets the real path
    // run. This comes after the argument checks, so bad arguments still give D3DERR_INVALIDCALL.
    if (FAILED(h.createDeviceResult))
        return h.createDeviceResult;
    // Keeps creation in line with CheckDeviceMultiSampleType, which refuses the same sample types
    // under this hook.
    if (h.refuseMultisample && params->MultiSampleType != D3DMULTISAMPLE_NONE)
        return D3DERR_NOTAVAILABLE;
    HRESULT result = D3D_OK;
    CDevice* created = CDevice::create(this, focus, behaviour, *params, result);
    // A null device must never be reported as success. If create() returns null but leaves result
    // at a success value, the caller gets D3DERR_NOTAVAILABLE.
    if (!created)
        return FAILED(result) ? result : D3DERR_NOTAVAILABLE;
    *device = created;
    return D3D_OK;
}
} // namespace D3D9Impl

namespace D3D9StandIn
{
// Gives a copy, so editing it has no effect by itself. To change one hook, take this copy, alter
// the field and pass it to setTestHooks().
TestHooks testHooks()
{
    return D3D9Impl::currentHooks();
}

// Replaces the whole set, and for the whole process: the hooks belong to no single IDirect3D9
// object. A call that has already taken its copy finishes with the old values.
void setTestHooks(const TestHooks& h)
{
    std::lock_guard<std::mutex> lock(D3D9Impl::hooksMutex());
    D3D9Impl::hooks() = h;
}

void resetTestHooks()
{
    // Goes through setTestHooks() for its lock; taking hooksMutex() here as well would deadlock.
    setTestHooks(TestHooks());
}

void setDeviceLost(IDirect3DDevice9* device, bool lost)
{
    // The cast yields null for a null pointer or for a device of another class, and the call then
    // does nothing.
    if (auto* d = dynamic_cast<D3D9Impl::CDevice*>(device))
        d->setLost(lost);
}

unsigned presentedFrames(IDirect3DDevice9* device)
{
    auto* d = dynamic_cast<D3D9Impl::CDevice*>(device);
    // A null or foreign device gives 0, which a test cannot tell from a device that has presented
    // nothing. The two counters below behave the same way.
    return d ? d->presentedFrames() : 0;
}

unsigned builtPrograms(IDirect3DDevice9* device)
{
    auto* d = dynamic_cast<D3D9Impl::CDevice*>(device);
    return d ? d->builtPrograms() : 0;
}

unsigned uniformUploads(IDirect3DDevice9* device)
{
    auto* d = dynamic_cast<D3D9Impl::CDevice*>(device);
    return d ? d->uniformUploads() : 0;
}

// Copies the device's counters field by field into the type of the test interface. A counter added
// to GLBindingCalls stays invisible to tests until it is added to BindingCalls and copied here.
BindingCalls bindingCalls(IDirect3DDevice9* device)
{
    BindingCalls counts;
    if (auto* d = dynamic_cast<D3D9Impl::CDevice*>(device))
    {
        const D3D9Impl::GLBindingCalls& calls = d->bindingCalls();
        counts.vertexLayout = calls.vertexLayout;
        counts.buffers = calls.buffers;
        counts.framebuffer = calls.framebuffer;
        counts.stencilSeparate = calls.stencilSeparate;
        counts.stencilState = calls.stencilState;
        counts.samplerParameters = calls.samplerParameters;
        counts.pixelStore = calls.pixelStore;
        counts.uniformQueries = calls.uniformQueries;
    }
    return counts;
}

unsigned long long uploadedTexels(IDirect3DBaseTexture9* texture)
{
    // The cast goes from the Direct3D interface to the implementation interface that gives access
    // to the image. An object that does not implement it counts as 0 texels, like a null texture.
    auto* t = texture ? dynamic_cast<D3D9Impl::ITextureImpl*>(texture) : nullptr;
    return t ? t->image().uploadedTexels() : 0;
}
} // namespace D3D9StandIn

// Exported with C linkage so that the entry point keeps its plain name. Each call makes a new
// object, which the caller owns and gives up through Release().
extern "C" IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion)
{
    // A mismatched SDK version yields null, so callers must test the result. The check comes
    // first, so in that case the setting below is not read.
    if (sdkVersion != D3D_SDK_VERSION)
        return nullptr;
    // A setting of the platform: a bad value ends the run now, not at the
    // first program compiled.
    ShaderTrans::readTranslationCacheSetting();
    return new D3D9Impl::CDirect3D9();
}
