// Textures, surfaces, volumes and buffers of the Direct3D 9 stand-in.
#include "resources.h"
#include "exit_guard.h"

#include "device.h"
#include "gl_cache.h"

#include <algorithm>
#include <new>
#include <cstring>

namespace D3D9Impl
{
// ---------------------------------------------------------------- resource base
template <class I>
CResource<I>::CResource(CDevice* device, D3DPOOL pool, DWORD usage, D3DRESOURCETYPE type, bool counted)
    : m_device(device), m_pool(pool), m_usage(usage), m_type(type), m_counted(counted)
{
    // The pool and the counted flag are kept in members because the destructor must report the
    // same pair for the device's tally to balance.
    m_device->childCreated(pool, counted);
}

template <class I> CResource<I>::~CResource()
{
    m_device->childDestroyed(m_pool, m_counted);
}

template <class I> HRESULT CResource<I>::GetDevice(IDirect3DDevice9** device)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    *device = m_device;
    // The caller receives its own reference and has to release it.
    m_device->AddRef();
    return D3D_OK;
}

template <class I>
HRESULT CResource<I>::SetPrivateData(REFGUID guid, const void* data, DWORD size, DWORD flags)
{
    if (!data && size)
        return D3DERR_INVALIDCALL;
    // Setting a GUID again replaces its data, so at most one entry per GUID exists. The not-found
    // result for a new GUID is expected and ignored.
    FreePrivateData(guid);
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_privateData.emplace_back(guid, std::vector<uint8_t>(bytes, bytes + size));
    return D3D_OK;
}

template <class I> HRESULT CResource<I>::GetPrivateData(REFGUID guid, void* data, DWORD* size)
{
    if (!size)
        return D3DERR_INVALIDCALL;
    for (auto& entry : m_privateData)
        if (entry.first == guid)
        {
            const DWORD needed = DWORD(entry.second.size());
            // Null data asks for the size alone and succeeds. With 16 bytes stored and *size at 8,
            // nothing is copied, *size becomes 16 and the call returns D3DERR_MOREDATA.
            if (!data || *size < needed)
            {
                *size = needed;
                return data ? D3DERR_MOREDATA : D3D_OK;
            }
            memcpy(data, entry.second.data(), needed);
            *size = needed;
            return D3D_OK;
        }
    return D3DERR_NOTFOUND;
}

template <class I> HRESULT CResource<I>::FreePrivateData(REFGUID guid)
{
    for (auto it = m_privateData.begin(); it != m_privateData.end(); ++it)
        if (it->first == guid)
        {
            m_privateData.erase(it);
            return D3D_OK;
        }
    return D3DERR_NOTFOUND;
}

template <class I> DWORD CResource<I>::SetPriority(DWORD priority)
{
    // The priority is only stored for GetPriority; nothing else in this class acts on it.
    const DWORD previous = m_priority;
    m_priority = priority;
    return previous;
}

// ---------------------------------------------------------------- textures
namespace
{
// A locked part of a block-compressed level starts and ends on block edges
// (or at the level's own edge).
bool blockAligned(const FormatInfo& format, LONG left, LONG top, LONG right, LONG bottom, unsigned width,
                  unsigned height)
{
    // A blockBytes of zero marks an uncompressed format, where a lock may start and end at any
    // texel.
    if (!format.blockBytes)
        return true;
    // In a level 10 texels wide, right may be 4, 8 or 10 but not 9: the last block is cut short by
    // the level's edge, so 10 still ends on a whole block.
    return left % 4 == 0 && top % 4 == 0 && (right % 4 == 0 || right == LONG(width)) &&
           (bottom % 4 == 0 || bottom == LONG(height));
}

// Byte offset of texel (x, y) in locked memory of row pitch `pitch`.
size_t texelOffset(const FormatInfo& format, unsigned pitch, unsigned x, unsigned y)
{
    // For compressed formats the pitch spans one row of 4x4 blocks, not one row of texels. With
    // 8-byte blocks and a pitch of 32, texel (8, 4) lies at 1 * 32 + 2 * 8 = 48.
    if (format.blockBytes)
        return size_t(y / 4) * pitch + size_t(x / 4) * format.blockBytes;
    return size_t(y) * pitch + size_t(x) * format.bytesPerPixel;
}
} // namespace

template <class I>
CTextureBase<I>::CTextureBase(CDevice* device, D3DPOOL pool, DWORD usage, D3DRESOURCETYPE type,
                              std::unique_ptr<CImage> image)
    : CResource<I>(device, pool, usage, type, true), m_image(std::move(image))
{
    // Paired with textureDestroyed in the destructor, so the device knows of the texture for as
    // long as it exists.
    device->textureCreated(this, this);
}

template <class I> CTextureBase<I>::~CTextureBase()
{
    // Runs before m_image is freed, since members are destroyed after the destructor body, and
    // before the base class reports childDestroyed.
    this->m_device->textureDestroyed(this);
}

template <class I> DWORD CTextureBase<I>::SetLOD(DWORD lod)
{
    const DWORD previous = m_lod;
    // Other pools ignore the request and keep reporting the unchanged value.
    if (this->m_pool == D3DPOOL_MANAGED)
    {
        // Clamped to the smallest level: with 4 levels, a request for 9 stores 3.
        m_lod = std::min<DWORD>(lod, m_image->levels() - 1);
        if (m_image->texture())
        {
            this->m_device->makeCurrent();
            // Sampling then starts at this level, and the larger ones are skipped.
            glTextureParameteri(m_image->texture(), GL_TEXTURE_BASE_LEVEL, GLint(m_lod));
        }
    }
    return previous;
}

template <class I> HRESULT CTextureBase<I>::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter)
{
    // Any other filter is refused and the previous choice stays in place.
    if (filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR)
        return D3DERR_INVALIDCALL;
    m_autoGenFilter = filter;
    return D3D_OK;
}

template <class I> void CTextureBase<I>::GenerateMipSubLevels()
{
    // Nothing to do without a GL texture or without levels below the top one; depth formats are
    // left out as well.
    if (!m_image->texture() || m_image->levels() < 2 || m_image->format().depth)
        return;
    this->m_device->makeCurrent();
    glGenerateTextureMipmap(m_image->texture());
    // GL has just rewritten the levels below the top one, so they are flagged as GPU-written on
    // each face of a cube. Level 0 was only read as the source and keeps its state.
    for (unsigned s = 0; s < m_image->subCount(); ++s)
        if (m_image->levelOf(s) > 0)
            m_image->markGpuWritten(s);
}

template <class I> bool CTextureBase<I>::isInterface(REFIID riid) const
{
    if (riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9)
        return true;
    // The image kind decides the one specific interface that is answered, so a cube texture does
    // not pass for a 2D one.
    switch (m_image->kind())
    {
    case CImage::Kind::Tex2D:
        return riid == IID_IDirect3DTexture9;
    case CImage::Kind::Cube:
        return riid == IID_IDirect3DCubeTexture9;
    default:
        return riid == IID_IDirect3DVolumeTexture9;
    }
}

template <class I> HRESULT CTextureBase<I>::fillSurfaceDesc(unsigned level, D3DSURFACE_DESC* desc) const
{
    if (!desc || level >= m_image->levels())
        return D3DERR_INVALIDCALL;
    desc->Format = m_image->format().format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = this->m_usage;
    desc->Pool = this->m_pool;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->MultiSampleQuality = 0;
    desc->Width = m_image->width(level);
    desc->Height = m_image->height(level);
    return D3D_OK;
}

HRESULT CSurface::lockRect(CImage& image, unsigned sub, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags,
                           bool lockable)
{
    // Shared by 2D textures, cube faces and surfaces. It does not make the context current, so
    // each caller does that first. Depth formats can never be locked here.
    if (!locked || !lockable || image.format().depth)
        return D3DERR_INVALIDCALL;
    const unsigned level = image.levelOf(sub);
    const unsigned width = image.width(level), height = image.height(level);
    // Checks run before the image is locked, so a refused rectangle leaves no lock behind. Empty
    // and inverted rectangles are refused too.
    if (rect && (rect->left < 0 || rect->top < 0 || rect->right > LONG(width) ||
                 rect->bottom > LONG(height) || rect->left >= rect->right || rect->top >= rect->bottom))
        return D3DERR_INVALIDCALL;
    if (rect &&
        !blockAligned(image.format(), rect->left, rect->top, rect->right, rect->bottom, width, height))
        return D3DERR_INVALIDCALL;
    // Edges become origin and extent, with a depth of one slice: the rectangle (4, 8)-(12, 24)
    // gives origin (4, 8, 0) and size 8 x 16 x 1. Without a rectangle the region stays unused and
    // null is passed instead.
    CImage::Region region;
    if (rect)
        region = {unsigned(rect->left),
                  unsigned(rect->top),
                  0,
                  unsigned(rect->right - rect->left),
                  unsigned(rect->bottom - rect->top),
                  1};
    // The returned pointer is taken as the start of the whole level, which is why the rectangle's
    // offset is added afterwards.
    uint8_t* bytes = image.lock(sub, (flags & D3DLOCK_READONLY) != 0, (flags & D3DLOCK_DISCARD) != 0,
                                rect ? &region : nullptr);
    if (!bytes)
        return D3DERR_INVALIDCALL; // already locked
    const unsigned pitch = image.rowPitch(level);
    if (rect)
        bytes += texelOffset(image.format(), pitch, unsigned(rect->left), unsigned(rect->top));
    // The pitch is that of the full level even for a small rectangle; callers must step rows by it
    // and not by the rectangle's width.
    locked->Pitch = INT(pitch);
    locked->pBits = bytes;
    return D3D_OK;
}

CTexture::CTexture(CDevice* device, D3DPOOL pool, DWORD usage, std::unique_ptr<CImage> image)
    : CTextureBase(device, pool, usage, D3DRTYPE_TEXTURE, std::move(image))
{
    // Pushed in level order, because GetSurfaceLevel uses the level as the index. Each surface
    // holds a bare pointer to the image, which the base class owns.
    for (unsigned level = 0; level < m_image->levels(); ++level)
        m_surfaces.push_back(std::make_unique<CSurface>(device, this, m_image.get(), 0, level, pool, usage));
}

CTexture::~CTexture()
{
    // The surfaces go first, while the image they point to still exists; the base destructor frees
    // it afterwards, with the context already current.
    m_device->makeCurrent();
    m_surfaces.clear();
}

HRESULT CTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    return fillSurfaceDesc(level, desc);
}

HRESULT CTexture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface)
{
    // The surface stays owned by m_surfaces. The AddRef that follows lands on the texture, so the
    // caller's reference keeps both alive.
    if (!surface || level >= m_image->levels())
        return D3DERR_INVALIDCALL;
    *surface = m_surfaces[level].get();
    (*surface)->AddRef();
    return D3D_OK;
}

HRESULT CTexture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    if (level >= m_image->levels())
        return D3DERR_INVALIDCALL;
    m_device->makeCurrent();
    // A render target in the DEFAULT pool cannot be locked through the texture; one in another
    // pool can. A 2D texture has only face 0.
    return CSurface::lockRect(*m_image, m_image->sub(0, level), locked, rect, flags,
                              !(m_usage & D3DUSAGE_RENDERTARGET) || m_pool != D3DPOOL_DEFAULT);
}

HRESULT CTexture::UnlockRect(UINT level)
{
    // The level is checked first because sub() is only meant for existing levels. Unlocking a
    // level that is not locked is an error.
    if (level >= m_image->levels() || !m_image->isLocked(m_image->sub(0, level)))
        return D3DERR_INVALIDCALL;
    m_device->makeCurrent();
    m_image->unlock(m_image->sub(0, level));
    return D3D_OK;
}

HRESULT CTexture::AddDirtyRect(const RECT*)
{
    return D3D_OK; // every unlock uploads its level
}

CCubeTexture::CCubeTexture(CDevice* device, D3DPOOL pool, DWORD usage, std::unique_ptr<CImage> image)
    : CTextureBase(device, pool, usage, D3DRTYPE_CUBETEXTURE, std::move(image))
{
    // Faces are the outer loop, levels the inner one, and GetCubeMapSurface looks surfaces up by
    // m_image->sub(face, level). Both must agree on the order: with 3 levels, face 2 level 1 is
    // pushed at index 2 * 3 + 1 = 7.
    for (unsigned face = 0; face < 6; ++face)
        for (unsigned level = 0; level < m_image->levels(); ++level)
            m_surfaces.push_back(
                std::make_unique<CSurface>(device, this, m_image.get(), face, level, pool, usage));
}

CCubeTexture::~CCubeTexture()
{
    // Same order as for 2D textures: surfaces before the image they refer to.
    m_device->makeCurrent();
    m_surfaces.clear();
}

HRESULT CCubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    return fillSurfaceDesc(level, desc);
}

HRESULT CCubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface)
{
    // The unsigned cast turns a negative face into a huge number, so one comparison rejects both
    // ends of the range.
    if (!surface || unsigned(face) > 5 || level >= m_image->levels())
        return D3DERR_INVALIDCALL;
    *surface = m_surfaces[m_image->sub(face, level)].get();
    (*surface)->AddRef();
    return D3D_OK;
}

HRESULT CCubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                               DWORD flags)
{
    if (unsigned(face) > 5 || level >= m_image->levels())
        return D3DERR_INVALIDCALL;
    m_device->makeCurrent();
    return CSurface::lockRect(*m_image, m_image->sub(face, level), locked, rect, flags,
                              !(m_usage & D3DUSAGE_RENDERTARGET) || m_pool != D3DPOOL_DEFAULT);
}

HRESULT CCubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level)
{
    // The range tests must stay ahead of isLocked, which is given the index computed from face and
    // level.
    if (unsigned(face) > 5 || level >= m_image->levels() || !m_image->isLocked(m_image->sub(face, level)))
        return D3DERR_INVALIDCALL;
    m_device->makeCurrent();
    m_image->unlock(m_image->sub(face, level));
    return D3D_OK;
}

HRESULT CCubeTexture::AddDirtyRect(D3DCUBEMAP_FACES, const RECT*)
{
    return D3D_OK;
}

CVolumeTexture::CVolumeTexture(CDevice* device, D3DPOOL pool, DWORD usage, std::unique_ptr<CImage> image)
    : CTextureBase(device, pool, usage, D3DRTYPE_VOLUMETEXTURE, std::move(image))
{
    // Volumes are indexed by level in GetVolumeLevel. They keep a pointer to this texture and take
    // no reference, since a counted one would keep the texture alive forever.
    for (unsigned level = 0; level < m_image->levels(); ++level)
        m_volumes.push_back(std::make_unique<CVolume>(device, this, level));
}

CVolumeTexture::~CVolumeTexture()
{
    m_device->makeCurrent();
    m_volumes.clear();
}

HRESULT CVolumeTexture::GetLevelDesc(UINT level, D3DVOLUME_DESC* desc)
{
    if (!desc || level >= m_image->levels())
        return D3DERR_INVALIDCALL;
    desc->Format = m_image->format().format;
    desc->Type = D3DRTYPE_VOLUME;
    desc->Usage = m_usage;
    desc->Pool = m_pool;
    desc->Width = m_image->width(level);
    desc->Height = m_image->height(level);
    desc->Depth = m_image->depth(level);
    return D3D_OK;
}

HRESULT CVolumeTexture::GetVolumeLevel(UINT level, IDirect3DVolume9** volume)
{
    if (!volume || level >= m_image->levels())
        return D3DERR_INVALIDCALL;
    *volume = m_volumes[level].get();
    (*volume)->AddRef();
    return D3D_OK;
}

HRESULT CVolumeTexture::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags)
{
    if (!locked || level >= m_image->levels())
        return D3DERR_INVALIDCALL;
    const unsigned w = m_image->width(level), h = m_image->height(level), d = m_image->depth(level);
    // Box members are unsigned, so no test for negative values is needed. Only x and y are held to
    // block edges; any range of slices may be locked.
    if (box && (box->Left >= box->Right || box->Top >= box->Bottom || box->Front >= box->Back ||
                box->Right > w || box->Bottom > h || box->Back > d ||
                !blockAligned(m_image->format(), LONG(box->Left), LONG(box->Top), LONG(box->Right),
                              LONG(box->Bottom), w, h)))
        return D3DERR_INVALIDCALL;
    m_device->makeCurrent();
    CImage::Region region;
    if (box)
        region = {box->Left,
                  box->Top,
                  box->Front,
                  box->Right - box->Left,
                  box->Bottom - box->Top,
                  box->Back - box->Front};
    // Null comes back when the level is already locked, and the call then fails without touching
    // `locked`.
    uint8_t* bytes = m_image->lock(m_image->sub(0, level), (flags & D3DLOCK_READONLY) != 0,
                                   (flags & D3DLOCK_DISCARD) != 0, box ? &region : nullptr);
    if (!bytes)
        return D3DERR_INVALIDCALL;
    const unsigned rowPitch = m_image->rowPitch(level), slicePitch = m_image->slicePitch(level);
    // Whole slices are skipped first, then rows and texels within the slice. With a slice pitch of
    // 1024, Front = 2 adds 2048 before the offset of (Left, Top).
    if (box)
        bytes +=
            size_t(box->Front) * slicePitch + texelOffset(m_image->format(), rowPitch, box->Left, box->Top);
    locked->RowPitch = INT(rowPitch);
    locked->SlicePitch = INT(slicePitch);
    locked->pBits = bytes;
    return D3D_OK;
}

HRESULT CVolumeTexture::UnlockBox(UINT level)
{
    if (level >= m_image->levels() || !m_image->isLocked(m_image->sub(0, level)))
        return D3DERR_INVALIDCALL;
    m_device->makeCurrent();
    m_image->unlock(m_image->sub(0, level));
    return D3D_OK;
}

HRESULT CVolumeTexture::AddDirtyBox(const D3DBOX*)
{
    return D3D_OK; // every unlock uploads its level
}

// ---------------------------------------------------------------- surfaces
CSurface::CSurface(CDevice* device, IDirect3DBaseTexture9* container, CImage* image, unsigned face,
                   unsigned level, D3DPOOL pool, DWORD usage)
    : CResource(device, pool, usage, D3DRTYPE_SURFACE, false), m_container(container), m_image(image),
      m_face(face), m_level(level)
{
}

CSurface::CSurface(CDevice* device, std::unique_ptr<CImage> image, D3DPOOL pool, DWORD usage, bool lockable,
                   bool internal)
    : CResource(device, pool, usage, D3DRTYPE_SURFACE, !internal), m_owned(std::move(image)),
      m_image(m_owned.get()), m_lockable(lockable)
{
}

ULONG CSurface::AddRef()
{
    // A texture level has no lifetime of its own and counts on its container; a stand-alone
    // surface uses its own count.
    return m_container ? m_container->AddRef() : CResource::AddRef();
}

ULONG CSurface::Release()
{
    // A texture level never deletes itself: the container's unique_ptr does that when the texture
    // dies.
    if (m_container)
        return m_container->Release();
    const ULONG left = --m_refs;
    if (left == 0)
    {
        // Deleting a stand-alone surface also frees the image it owns, so the context is made
        // current beforehand.
        m_device->makeCurrent();
        delete this;
    }
    return left;
}

HRESULT CSurface::GetContainer(REFIID riid, void** container)
{
    if (!container)
        return D3DERR_INVALIDCALL;
    // A stand-alone surface has no texture behind it and names the device as its container.
    if (m_container)
        return m_container->QueryInterface(riid, container);
    return m_device->QueryInterface(riid, container);
}

HRESULT CSurface::GetDesc(D3DSURFACE_DESC* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    desc->Format = m_image->format().format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = m_usage;
    desc->Pool = m_pool;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->MultiSampleQuality = 0;
    desc->Width = width();
    desc->Height = height();
    return D3D_OK;
}

HRESULT CSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    m_device->makeCurrent();
    // A render-target level of a DEFAULT-pool texture is refused, as in CTexture::LockRect. A
    // stand-alone render target has no container and depends only on the m_lockable flag it was
    // created with.
    const bool lockable =
        m_lockable && (!(m_usage & D3DUSAGE_RENDERTARGET) || m_pool != D3DPOOL_DEFAULT || !m_container);
    return lockRect(*m_image, sub(), locked, rect, flags, lockable);
}

HRESULT CSurface::UnlockRect()
{
    if (!m_image->isLocked(sub()))
        return D3DERR_INVALIDCALL;
    m_device->makeCurrent();
    m_image->unlock(sub());
    return D3D_OK;
}

// ---------------------------------------------------------------- volumes
CVolume::CVolume(CDevice* device, CVolumeTexture* container, unsigned level)
    : m_device(device), m_container(container), m_level(level)
{
}

ULONG CVolume::AddRef()
{
    // The volume belongs to its texture, so holding one level keeps the whole texture alive.
    return m_container->AddRef();
}

ULONG CVolume::Release()
{
    return m_container->Release();
}

HRESULT CVolume::GetDevice(IDirect3DDevice9** device)
{
    return m_container->GetDevice(device);
}

HRESULT CVolume::GetContainer(REFIID riid, void** container)
{
    return m_container->QueryInterface(riid, container);
}

HRESULT CVolume::GetDesc(D3DVOLUME_DESC* desc)
{
    // Description, locking and unlocking all go through the texture with this volume's level, so
    // the two ways of locking share one lock state and one set of checks.
    return m_container->GetLevelDesc(m_level, desc);
}

HRESULT CVolume::LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags)
{
    return m_container->LockBox(m_level, locked, box, flags);
}

HRESULT CVolume::UnlockBox()
{
    return m_container->UnlockBox(m_level);
}

// ---------------------------------------------------------------- buffers
template <class I>
CBuffer<I>::CBuffer(CDevice* device, UINT length, DWORD usage, D3DPOOL pool, D3DRESOURCETYPE type)
    : CResource<I>(device, pool, usage, type, true),
      m_data(static_cast<uint8_t*>(std::calloc(std::max<size_t>(length, 1), 1))), m_length(length)
{
    // At least one byte is requested even for length 0, so null here can only mean that memory ran
    // out. Throwing happens before any GL buffer exists.
    if (!m_data)
        throw std::bad_alloc();
    // The context must already be current, as the constructor does not select it.
    glCreateBuffers(1, &m_buffer);
    // Only reserves storage of the full length; the bytes arrive later through Unlock. The usage
    // flag merely picks the GL hint.
    glNamedBufferData(m_buffer, GLsizeiptr(length), nullptr,
                      (usage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
}

template <class I> CBuffer<I>::~CBuffer()
{
    // Skips only the GL deletion. The CPU copy is still freed and the base destructor still
    // reports to the device.
    if (exitBegun())
        return;
    this->m_device->makeCurrent();
    glDeleteBuffers(1, &m_buffer);
    ++glObjectsDeleted;
}

template <class I> HRESULT CBuffer<I>::Lock(UINT offset, UINT size, void** data, DWORD flags)
{
    // One lock at a time: a second Lock fails until Unlock is called.
    if (!data || m_locked)
        return D3DERR_INVALIDCALL;
    const UINT length = m_length;
    // Size 0 means up to the end: length 100 and offset 40 lock 60 bytes. An offset equal to the
    // length gives a valid but empty lock.
    if (size == 0)
    {
        if (offset > length)
            return D3DERR_INVALIDCALL;
        size = length - offset;
    }
    // Subtracting avoids overflow. For offset 8 and size 0xFFFFFFFC the sum would wrap to 4 and
    // seem to fit, whereas comparing the size with length - 8 refuses it. The offset test comes
    // first so that the subtraction cannot wrap.
    if (offset > length || size > length - offset)
        return D3DERR_INVALIDCALL;
    m_locked = true;
    m_lockOffset = offset;
    m_lockSize = size;
    // READONLY is the only flag that matters here. With the others the caller still sees the
    // previous contents, because the pointer leads straight into the CPU copy.
    m_lockReadOnly = (flags & D3DLOCK_READONLY) != 0;
    *data = m_data.get() + offset;
    return D3D_OK;
}

template <class I> HRESULT CBuffer<I>::Unlock()
{
    if (!m_locked)
        return D3DERR_INVALIDCALL;
    m_locked = false;
    // A read-only or empty lock uploads nothing and leaves the version alone, so data derived from
    // the buffer remains valid. Writes made under a read-only lock would not reach GL.
    if (m_lockReadOnly || m_lockSize == 0)
        return D3D_OK;
    this->m_device->makeCurrent();
    // Draws already issued keep reading the contents they were issued with.
    glNamedBufferSubData(m_buffer, GLintptr(m_lockOffset), GLsizeiptr(m_lockSize),
                         m_data.get() + m_lockOffset);
    // Raised once per upload, so a cache that remembers the version it was built from can tell
    // that it is stale.
    ++m_version;
    return D3D_OK;
}

CVertexBuffer::CVertexBuffer(CDevice* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : CBuffer(device, length, usage, pool, D3DRTYPE_VERTEXBUFFER), m_fvf(fvf)
{
}

HRESULT CVertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    desc->Format = D3DFMT_VERTEXDATA;
    desc->Type = D3DRTYPE_VERTEXBUFFER;
    desc->Usage = m_usage;
    desc->Pool = m_pool;
    desc->Size = length();
    // The FVF is returned as given at creation; the buffer does not interpret it.
    desc->FVF = m_fvf;
    return D3D_OK;
}

CIndexBuffer::CIndexBuffer(CDevice* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : CBuffer(device, length, usage, pool, D3DRTYPE_INDEXBUFFER), m_format(format)
{
}

HRESULT CIndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    desc->Format = m_format;
    desc->Type = D3DRTYPE_INDEXBUFFER;
    desc->Usage = m_usage;
    desc->Pool = m_pool;
    desc->Size = length();
    return D3D_OK;
}

ITextureImpl* textureImpl(IDirect3DBaseTexture9* texture)
{
    // A cross-cast between two unrelated bases of CTextureBase, so it has to be dynamic_cast: a
    // static_cast would not compile.
    return texture ? dynamic_cast<ITextureImpl*>(texture) : nullptr;
}

// The template bodies live in this source file, so other sources can link only against the
// instantiations listed here. A new resource interface needs its own lines for CResource and for
// whichever of CTextureBase or CBuffer it builds on.
template class CResource<IDirect3DTexture9>;
template class CResource<IDirect3DCubeTexture9>;
template class CResource<IDirect3DVolumeTexture9>;
template class CResource<IDirect3DSurface9>;
template class CResource<IDirect3DVertexBuffer9>;
template class CResource<IDirect3DIndexBuffer9>;
template class CTextureBase<IDirect3DTexture9>;
template class CTextureBase<IDirect3DCubeTexture9>;
template class CTextureBase<IDirect3DVolumeTexture9>;
template class CBuffer<IDirect3DVertexBuffer9>;
template class CBuffer<IDirect3DIndexBuffer9>;
} // namespace D3D9Impl
