// Render targets, target sets, surface copies and read-back of the driver.
#include "render_target.h"

#include "driver_dx9.h"

#include "util/bitmap.h"
#include "util/log.h"

#include <cstring>
#include <stdexcept>

namespace Driver3D
{
namespace
{
// The cast is unchecked because both target constructors accept only a CDriverDX9, so the observed
// pointer can be nothing else. The result is null once the driver is gone, and callers test for
// that.
CDriverDX9* driverOf(const Util::CObsPtr<IDriver>& driver)
{
    return static_cast<CDriverDX9*>(driver.get());
}

const D3DCUBEMAP_FACES CUBE_FACES[6] = {D3DCUBEMAP_FACE_POSITIVE_X, D3DCUBEMAP_FACE_NEGATIVE_X,
                                        D3DCUBEMAP_FACE_POSITIVE_Y, D3DCUBEMAP_FACE_NEGATIVE_Y,
                                        D3DCUBEMAP_FACE_POSITIVE_Z, D3DCUBEMAP_FACE_NEGATIVE_Z};

// Maps 0 to 5 through the table. Any other number falls back to the positive X face, so face 3
// gives negative Y while -1 or 6 gives positive X, and the table is never read out of bounds.
D3DCUBEMAP_FACES cubeFace(int face)
{
    return CUBE_FACES[face >= 0 && face < 6 ? face : 0];
}
} // namespace

// ---- 2D target

CTexture2DRenderableDX9::CTexture2DRenderableDX9(CDriverDX9* driver, int bufferType, int width, int height,
                                                 const std::string& shareName, bool systemMemory)
    : m_driver(driver), m_type(bufferType), m_width(width), m_height(height), m_systemMemory(systemMemory),
      m_shareName(shareName)
{
}

// The driver keeps raw pointers to its targets, so a dying target has to take itself out of the
// set, or the next device loss would walk over a dangling pointer. With the driver already gone
// there is nothing to leave.
CTexture2DRenderableDX9::~CTexture2DRenderableDX9()
{
    releaseResource(false);
    if (CDriverDX9* driver = driverOf(m_driver))
        driver->forgetTarget(this);
}

// Reads the flag and, on request, resets it in one step. The flag starts out true and create()
// leaves it alone, so a freshly made or re-made target still reports that its contents have to be
// drawn.
bool CTexture2DRenderableDX9::takeContentsLost(bool clear)
{
    const bool lost = m_contentsLost;
    if (clear)
        m_contentsLost = false;
    return lost;
}

bool CTexture2DRenderableDX9::create()
{
    CDriverDX9* driver = driverOf(m_driver);
    if (!driver || !driver->getDevice())
        return false;
    IDirect3DDevice9* device = driver->getDevice();
    // create() may run on a target that still has its resource. The old one is released first,
    // since the creation calls below overwrite the pointers and would leak it.
    releaseResource(false);
    HRESULT hr;
    // Exactly one of the two pointers gets filled: system-memory, depth-stencil buffer and PBUFFER
    // targets are bare surfaces, the others single-level textures. System memory is tested first,
    // so for such a target the type only picks the format.
    if (m_systemMemory)
        hr = device->CreateOffscreenPlainSurface(UINT(m_width), UINT(m_height),
                                                 CDriverDX9::textureFormatToD3D(m_type), D3DPOOL_SYSTEMMEM,
                                                 &m_surface, nullptr);
    else if (m_type == DEPTH_STENCIL_BUFFER)
        hr = device->CreateDepthStencilSurface(UINT(m_width), UINT(m_height), D3DFMT_D24S8,
                                               D3DMULTISAMPLE_NONE, 0, FALSE, &m_surface, nullptr);
    else if (m_type == PBUFFER)
        hr = device->CreateRenderTarget(UINT(m_width), UINT(m_height), D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE,
                                        0, FALSE, &m_surface, nullptr);
    else if (m_type == DEPTH_STENCIL_TEXTURE)
        hr = device->CreateTexture(UINT(m_width), UINT(m_height), 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8,
                                   D3DPOOL_DEFAULT, &m_texture, nullptr);
    else
        hr = device->CreateTexture(UINT(m_width), UINT(m_height), 1, D3DUSAGE_RENDERTARGET,
                                   CDriverDX9::textureFormatToD3D(m_type), D3DPOOL_DEFAULT, &m_texture,
                                   nullptr);
    // Clearing both pointers keeps hasResource() false, so the next use of the target tries the
    // creation again.
    if (FAILED(hr))
    {
        m_texture = nullptr;
        m_surface = nullptr;
        return false;
    }
    m_needsRecreate = false;
    return true;
}

// The pointers are cleared after the release, so a second call does nothing more to the device.
// Direct3D 9 refuses to reset a device while default-pool resources exist, which is why device
// loss comes through here with `lost` set; destruction and re-creation pass false.
void CTexture2DRenderableDX9::releaseResource(bool lost)
{
    if (m_texture)
        m_texture->Release();
    if (m_surface)
        m_surface->Release();
    m_texture = nullptr;
    m_surface = nullptr;
    if (lost)
    {
        m_needsRecreate = true;
        m_contentsLost = true;
    }
}

// Only drops the old resource and stores the new size. The device object of that size is made by
// the next deviceTexture() or acquireSurface(), so a resize costs no allocation by itself and a
// failure shows up there.
void CTexture2DRenderableDX9::resize(int width, int height)
{
    releaseResource(true);
    m_width = width;
    m_height = height;
}

// The returned pointer is borrowed: unlike acquireSurface(), no reference is added, so the caller
// must not release it. A failed create() needs no test, as it leaves m_texture null.
IDirect3DBaseTexture9* CTexture2DRenderableDX9::deviceTexture()
{
    if (!hasResource())
        create();
    return m_texture;
}

IDirect3DSurface9* CTexture2DRenderableDX9::acquireSurface()
{
    if (!hasResource() && !create())
        return nullptr;
    if (m_surface)
    {
        // GetSurfaceLevel below returns a surface with a reference already added. Adding one here
        // makes both paths alike, so the caller releases once whatever the kind of target.
        m_surface->AddRef();
        return m_surface;
    }
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(m_texture->GetSurfaceLevel(0, &surface)))
        return nullptr;
    return surface;
}

// The checks run in a fixed order: a target that is no system-memory surface answers 4 even with
// the flag set, and the flag answers 3 before anything is locked. The bitmap is touched only on
// the way to result 1. The pixels have to be brought into this surface beforehand, for instance
// with CDriverDX9::getRenderTargetData.
int CTexture2DRenderableDX9::readBack(Util::CBitmap& bitmap, bool flag)
{
    if (!m_systemMemory || !m_surface)
        return 4;
    if (flag)
        return 3;
    D3DLOCKED_RECT locked;
    if (FAILED(m_surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        return 4;
    if (m_type != FMT_A32B32G32R32F)
    {
        // The surface is already locked here, so this early return has to unlock it too.
        m_surface->UnlockRect();
        return 2;
    }
    bitmap.create(uint32_t(m_width), uint32_t(m_height), Util::CBitmap::PixelRGBAFloat);
    // Four floats take 16 bytes, so a width of 256 gives rows of 4096 bytes. The locked surface
    // may pad its rows to a larger Pitch, hence one copy per row instead of one for the whole
    // block.
    const size_t rowBytes = size_t(m_width) * 16;
    for (int y = 0; y < m_height; ++y)
        std::memcpy(bitmap.getLevelData(0) + size_t(y) * rowBytes,
                    static_cast<const uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch), rowBytes);
    m_surface->UnlockRect();
    return 1;
}

// ---- cube target

CTextureCubicRenderableDX9::CTextureCubicRenderableDX9(CDriverDX9* driver, int bufferType, int size,
                                                       const std::string& shareName)
    : m_driver(driver), m_type(bufferType), m_size(size), m_shareName(shareName)
{
}

CTextureCubicRenderableDX9::~CTextureCubicRenderableDX9()
{
    releaseResource(false);
    if (CDriverDX9* driver = driverOf(m_driver))
        driver->forgetTarget(this);
}

bool CTextureCubicRenderableDX9::takeContentsLost(bool clear)
{
    const bool lost = m_contentsLost;
    if (clear)
        m_contentsLost = false;
    return lost;
}

bool CTextureCubicRenderableDX9::create()
{
    CDriverDX9* driver = driverOf(m_driver);
    if (!driver || !driver->getDevice())
        return false;
    // Any earlier cube is released before CreateCubeTexture overwrites the pointer.
    releaseResource(false);
    // Colour buffers are A8R8G8B8; other types name their device format by number.
    const D3DFORMAT format = m_type == COLOR_BUFFER ? D3DFMT_A8R8G8B8 : D3DFORMAT(m_type);
    if (FAILED(driver->getDevice()->CreateCubeTexture(UINT(m_size), 1, D3DUSAGE_RENDERTARGET, format,
                                                      D3DPOOL_DEFAULT, &m_texture, nullptr)))
    {
        m_texture = nullptr;
        return false;
    }
    m_needsRecreate = false;
    return true;
}

void CTextureCubicRenderableDX9::releaseResource(bool lost)
{
    if (m_texture)
        m_texture->Release();
    m_texture = nullptr;
    if (lost)
    {
        m_needsRecreate = true;
        m_contentsLost = true;
    }
}

// As with the 2D resize, the new edge length is only stored; the cube is made again by the next
// deviceTexture() or acquireSurface().
void CTextureCubicRenderableDX9::setSize(int size)
{
    releaseResource(true);
    m_size = size;
}

IDirect3DBaseTexture9* CTextureCubicRenderableDX9::deviceTexture()
{
    if (!m_texture)
        create();
    return m_texture;
}

// Gives level 0 of one face. GetCubeMapSurface adds a reference, which passes to the caller to
// release.
IDirect3DSurface9* CTextureCubicRenderableDX9::acquireSurface(int face)
{
    if (!m_texture && !create())
        return nullptr;
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(m_texture->GetCubeMapSurface(cubeFace(face), 0, &surface)))
        return nullptr;
    return surface;
}

// ---- driver operations

CTexture2DRenderable* CDriverDX9::createRenderTarget2D(int32_t bufferType, int32_t width, int32_t height,
                                                       const std::string& shareName, bool systemMemory)
{
    // The device resource is made at once, so a caller learns of a failure here and not at the
    // first bind. Only a working target enters the set; a failed one is deleted, and its
    // destructor's forgetTarget() then finds nothing to erase.
    CTexture2DRenderableDX9* target =
        new CTexture2DRenderableDX9(this, bufferType, width, height, shareName, systemMemory);
    if (!target->create())
    {
        delete target;
        return nullptr;
    }
    m_rsc.targets2D.insert(target);
    notifyListeners(&IResourceListener::onTextureCreated);
    return target;
}

CTextureCubicRenderable* CDriverDX9::createRenderTargetCube(int32_t bufferType, int32_t size,
                                                            const std::string& shareName)
{
    // Half-float cubes are turned down before anything is allocated.
    if (bufferType == CTexture::COLOR_BUFFER_FP16)
        return nullptr;
    CTextureCubicRenderableDX9* target = new CTextureCubicRenderableDX9(this, bufferType, size, shareName);
    if (!target->create())
    {
        delete target;
        return nullptr;
    }
    m_rsc.targetsCube.insert(target);
    return target;
}

// Called from the target's destructor. It changes the set that releaseTextureResources() and
// restoreTextureResources() loop over, so no target may be destroyed inside those loops.
void CDriverDX9::forgetTarget(CTexture2DRenderableDX9* target)
{
    m_rsc.targets2D.erase(target);
}

void CDriverDX9::forgetTarget(CTextureCubicRenderableDX9* target)
{
    m_rsc.targetsCube.erase(target);
}

// Copies a render target into a system-memory target, from which readBack() can then read.
// Direct3D requires both to have the same size and format, otherwise the call fails and the result
// is false. Note the order: this method takes the destination first, the device call the source.
bool CDriverDX9::getRenderTargetData(CTexture2DRenderable* destination, CTexture2DRenderable* source)
{
    if (!destination || !source)
        return false;
    CTexture2DRenderableDX9* toTarget = dynamic_cast<CTexture2DRenderableDX9*>(destination);
    CTexture2DRenderableDX9* fromTarget = dynamic_cast<CTexture2DRenderableDX9*>(source);
    IDirect3DSurface9* to = toTarget ? toTarget->acquireSurface() : nullptr;
    IDirect3DSurface9* from = fromTarget ? fromTarget->acquireSurface() : nullptr;
    const bool ok = to && from && SUCCEEDED(m_device->GetRenderTargetData(from, to));
    // Each acquired surface carries its own reference, so each is released on its own, even when
    // the other could not be had.
    if (to)
        to->Release();
    if (from)
        from->Release();
    return ok;
}

// Direct3D 9 does not allow a texture to be sampled while it is being drawn into, so
// setRenderTargets() calls this before binding one. The cache entry is cleared along with the
// device stage to keep the two in agreement; a texture may sit in several stages, so the loop does
// not stop at the first match.
void CDriverDX9::unbindSamplers(CTexture* texture)
{
    for (int i = 0; i < m_numSamplers && i < MAX_TEXTURE_SAMPLERS; ++i)
        if (m_samplerCache[i].texture.get() == texture)
        {
            m_device->SetTexture(DWORD(i), nullptr);
            m_samplerCache[i].texture = nullptr;
        }
}

void CDriverDX9::setRenderTargets(const CRenderTargetSet& targets)
{
    // Direct3D 9 cannot run with target 0 unset. This check and the loop below throw before any
    // device call, so a rejected set leaves the current targets as they were.
    if (!targets.enabled[0])
        throw std::runtime_error("Render target 0 can't be NULL!");
    bool multisampled = false;
    bool first = true;
    for (int i = 0; i < MAX_RENDER_TARGETS; ++i)
    {
        if (!targets.enabled[i])
            continue;
        // An enabled slot without a texture means the back buffer, the only target here that can
        // be multisampled, as the target textures are made without it. With multisampling on, back
        // buffer in slot 0 and a texture in slot 1 therefore throws.
        const bool thisMultisampled = !targets.colorTargets[i].get() && m_settings.multiSampleType != 0;
        if (!first && thisMultisampled != multisampled)
            throw std::runtime_error("All render target must have the same multi sampling type!");
        if (thisMultisampled && targets.depthTarget.get())
            throw std::runtime_error(
                "Can't use multisampled render-target with non multisampled depthstencil surface!");
        multisampled = thisMultisampled;
        first = false;
    }

    for (int i = 0; i < m_caps.numRenderTargets && i < MAX_RENDER_TARGETS; ++i)
    {
        CTexture* texture = targets.enabled[i] ? targets.colorTargets[i].get() : nullptr;
        const bool isCube = texture && texture->getType() == TEXTURE_CUBE_RENDER_TARGET;
        // 6 stands for "no face", since real faces are 0 to 5. The face is part of the comparison
        // below: going from face 2 to face 3 of the same cube leaves the texture unchanged but
        // still needs a new surface.
        const int face = isCube ? targets.cubeFaces[i] : 6;
        if (targets.enabled[i] == m_targets.enabled[i] && texture == m_targets.colorTargets[i].get() &&
            face == m_targets.cubeFaces[i])
            continue;
        IDirect3DSurface9* surface = nullptr;
        bool owned = false;
        CTexture2DRenderableDX9* target2D = dynamic_cast<CTexture2DRenderableDX9*>(texture);
        CTextureCubicRenderableDX9* targetCube = dynamic_cast<CTextureCubicRenderableDX9*>(texture);
        if (target2D)
        {
            // A PBUFFER target has only a surface and no texture, so it cannot be bound to a
            // sampler.
            if (target2D->getFormat() != CTexture::PBUFFER)
                unbindSamplers(texture);
            surface = target2D->acquireSurface();
            owned = true;
        }
        else if (targetCube)
        {
            unbindSamplers(texture);
            surface = targetCube->acquireSurface(face);
            owned = true;
        }
        else if (targets.enabled[i])
        {
            // The back buffer is borrowed from the driver, so `owned` stays false and it is not
            // released below. A disabled slot arrives at the device call with a null surface,
            // which unbinds it.
            surface = m_backBuffer;
        }
        m_device->SetRenderTarget(DWORD(i), surface);
        m_targets.colorTargets[i] = texture;
        m_targets.cubeFaces[i] = face;
        m_targets.enabled[i] = targets.enabled[i];
        // The device holds its own reference to a bound target, so the one from acquireSurface()
        // can go now.
        if (owned && surface)
            surface->Release();
    }

    CTexture* depth = targets.depthTarget.get();
    // The multisampling state is compared too, because the depth surface can change while the
    // depth target stays null. With multisampling on, moving from the back buffer to a texture
    // turns `multisampled` from true to false, and the driver's own depth surface has to give way
    // to the single-sampled one.
    if (depth != m_targets.depthTarget.get() || multisampled != m_depthMultisampled)
    {
        IDirect3DSurface9* surface = nullptr;
        bool owned = false;
        if (CTexture2DRenderableDX9* depth2D = dynamic_cast<CTexture2DRenderableDX9*>(depth))
        {
            surface = depth2D->acquireSurface();
            owned = true;
        }
        else if (m_settings.multiSampleType != 0 && targets.colorTargets[0].get() && m_rsc.depthTarget)
        {
            // Colour and depth surfaces must agree in multisampling, and createDepthTarget() makes
            // this one without it, to match the texture in slot 0.
            surface = m_rsc.depthTarget;
        }
        else
        {
            surface = m_depthStencil;
        }
        m_device->SetDepthStencilSurface(surface);
        m_targets.depthTarget = depth;
        m_depthMultisampled = multisampled;
        if (owned && surface)
            surface->Release();
    }

    // A new target restarts with the full scissor and depth range.
    m_scissor = Util::CVector4(-1.f, -1.f, -1.f, -1.f);
    setScissor(0.f, 0.f, 1.f, 1.f);
    // -1 lies outside the range of 0 to 1, so the remembered depth range cannot equal the one set
    // next, just as with the scissor above.
    m_minZ = m_maxZ = -1.f;
    setDepthRange(0.f, 1.f);
}

// Finds the surface to copy from or to, a null texture meaning the back buffer. Each non-null
// result carries a reference, which is why the back buffer gets an AddRef: copyRects() releases
// whatever it receives.
IDirect3DSurface9* CDriverDX9::copySurface(CTexture* texture, int face)
{
    if (!texture)
    {
        if (m_backBuffer)
            m_backBuffer->AddRef();
        return m_backBuffer;
    }
    switch (texture->getType())
    {
    case TEXTURE_2D_RENDER_TARGET:
    {
        CTexture2DRenderableDX9* target = dynamic_cast<CTexture2DRenderableDX9*>(texture);
        return target ? target->acquireSurface() : nullptr;
    }
    case TEXTURE_CUBE_RENDER_TARGET:
    {
        CTextureCubicRenderableDX9* target = dynamic_cast<CTextureCubicRenderableDX9*>(texture);
        return target ? target->acquireSurface(face) : nullptr;
    }
    case TEXTURE_2D:
    case TEXTURE_CUBE:
    {
        IDirect3DBaseTexture9* base = deviceTexture(texture);
        if (!base)
            return nullptr;
        // If the call below fails, the pointer stays null, which is what the caller tests, so the
        // HRESULT is not looked at.
        IDirect3DSurface9* surface = nullptr;
        if (texture->getType() == TEXTURE_2D)
            static_cast<IDirect3DTexture9*>(base)->GetSurfaceLevel(0, &surface);
        else
            static_cast<IDirect3DCubeTexture9*>(base)->GetCubeMapSurface(cubeFace(face), 0, &surface);
        return surface;
    }
    default:
        return nullptr; // volume textures have no surface to copy
    }
}

// Both arrays need `count` elements, and pair i describes one copy. Source and destination
// rectangles may differ in size, since StretchRect scales.
void CDriverDX9::copyRects(CTexture* source, CTexture* destination, uint32_t count,
                           const CTextureRect* sourceRects, const CTextureRect* destinationRects,
                           int32_t sourceFace, int32_t destinationFace)
{
    if (count == 0)
        return;
    IDirect3DSurface9* from = copySurface(source, sourceFace);
    IDirect3DSurface9* to = copySurface(destination, destinationFace);
    if (from && to)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            const CTextureRect& s = sourceRects[i];
            const CTextureRect& d = destinationRects[i];
            // RECT wants exclusive right and bottom edges: x 10 with width 20 becomes left 10,
            // right 30.
            RECT sourceRect = {s.x, s.y, s.x + s.width, s.y + s.height};
            RECT destinationRect = {d.x, d.y, d.x + d.width, d.y + d.height};
            m_device->StretchRect(from, &sourceRect, to, &destinationRect, D3DTEXF_NONE);
        }
    }
    if (from)
        from->Release();
    if (to)
        to->Release();
}

void CDriverDX9::copyTexture(CTexture* source, CTexture* destination, uint32_t count,
                             const CTextureRect* sourceRects, const CTextureRect* destinationRects,
                             int32_t sourceFace, int32_t destinationFace)
{
    // The same copy as copyRects: callers rely on the destination receiving it.
    copyRects(source, destination, count, sourceRects, destinationRects, sourceFace, destinationFace);
}

// Handles 32-bit and 5-6-5 back buffers; other formats return false before anything is created.
// The pixels come out as blue, green, red, alpha in either case.
bool CDriverDX9::readBackBuffer(Util::CBitmap& bitmap)
{
    if (!m_backBuffer)
        return false;
    D3DSURFACE_DESC desc{};
    if (FAILED(m_backBuffer->GetDesc(&desc)))
        return false;
    const bool is32 = desc.Format == D3DFMT_A8R8G8B8 || desc.Format == D3DFMT_X8R8G8B8;
    const bool is565 = desc.Format == D3DFMT_R5G6B5;
    if (!is32 && !is565)
        return false;
    IDirect3DSurface9* copy = nullptr;
    // GetRenderTargetData needs a system-memory surface of the same size and format as its source,
    // so the copy takes all three values from the description.
    if (FAILED(m_device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                     &copy, nullptr)))
        return false;
    bool ok = false;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(m_device->GetRenderTargetData(m_backBuffer, copy)))
    {
        HRESULT hr;
        while ((hr = copy->LockRect(&locked, nullptr, D3DLOCK_READONLY)) == D3DERR_WASSTILLDRAWING)
        {
        }
        if (SUCCEEDED(hr))
        {
            bitmap.create(desc.Width, desc.Height, Util::CBitmap::PixelRGBA);
            uint8_t* pixels = bitmap.getLevelData(0);
            for (UINT i = 0; i < desc.Height; ++i)
            {
                // Bitmaps keep their rows bottom-up.
                const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) +
                                     size_t(desc.Height - 1 - i) * size_t(locked.Pitch);
                // Output rows are packed at four bytes a pixel, while the source rows are Pitch
                // bytes apart.
                uint8_t* out = pixels + size_t(i) * desc.Width * 4;
                if (is32)
                {
                    std::memcpy(out, row, size_t(desc.Width) * 4);
                    // The X byte holds no defined value, so alpha is set to opaque.
                    if (desc.Format == D3DFMT_X8R8G8B8)
                        for (UINT x = 0; x < desc.Width; ++x)
                            out[x * 4 + 3] = 255;
                    continue;
                }
                for (UINT x = 0; x < desc.Width; ++x)
                {
                    uint16_t texel;
                    std::memcpy(&texel, row + x * 2, 2);
                    const uint32_t r = (texel >> 11) & 31, g = (texel >> 5) & 63, b = texel & 31;
                    // Scales to 0 to 255, and adding half the divisor rounds to the nearest: blue
                    // 16 gives 4095 / 31 = 132, and 31 gives 255. A texel of 0xF800 is pure red
                    // and is written as 0, 0, 255, 255.
                    out[x * 4 + 0] = uint8_t((b * 255 + 15) / 31);
                    out[x * 4 + 1] = uint8_t((g * 255 + 31) / 63);
                    out[x * 4 + 2] = uint8_t((r * 255 + 15) / 31);
                    out[x * 4 + 3] = 255;
                }
            }
            copy->UnlockRect();
            ok = true;
        }
    }
    copy->Release();
    return ok;
}

// Releases the default-pool objects ahead of a device reset. The targets stay registered with
// their size and type, so restoreTextureResources() can make them again.
void CDriverDX9::releaseTextureResources()
{
    for (CTexture2DRenderableDX9* target : m_rsc.targets2D)
        target->releaseResource(true);
    for (CTextureCubicRenderableDX9* target : m_rsc.targetsCube)
        target->releaseResource(true);
    releaseDepthTarget();
}

void CDriverDX9::restoreTextureResources()
{
    // Failures are not reported here: a target that could not be made stays without a resource and
    // tries again when next used.
    for (CTexture2DRenderableDX9* target : m_rsc.targets2D)
        target->create();
    for (CTextureCubicRenderableDX9* target : m_rsc.targetsCube)
        target->create();
}

// Makes the depth surface that setRenderTargets() pairs with texture targets while the back buffer
// is multisampled. It has the size from the settings, and on failure the pointer stays null.
void CDriverDX9::createDepthTarget()
{
    releaseDepthTarget();
    if (FAILED(m_device->CreateDepthStencilSurface(UINT(m_settings.width), UINT(m_settings.height),
                                                   D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                   &m_rsc.depthTarget, nullptr)))
        m_rsc.depthTarget = nullptr;
}

void CDriverDX9::releaseDepthTarget()
{
    if (m_rsc.depthTarget)
        m_rsc.depthTarget->Release();
    m_rsc.depthTarget = nullptr;
}
} // namespace Driver3D
