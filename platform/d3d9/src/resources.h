// Resources of the Direct3D 9 stand-in: textures (2D, cube, volume), their
// surfaces and volumes, stand-alone surfaces, vertex and index buffers.
//
// Surfaces and volumes of a texture share the texture's reference count (each
// AddRef/Release goes to the container), so a held level keeps its texture
// alive. Every resource is counted by its device per pool, which is how Reset
// knows whether DEFAULT-pool resources still live.
#pragma once

#include "com_object.h"
#include "image.h"

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace D3D9Impl
{
class CDevice;

// Registers with the device for its whole life; implements the common
// IDirect3DResource9 methods.
template <class I> class CResource : public CComObject<I>
{
public:
    CResource(CDevice* device, D3DPOOL pool, DWORD usage, D3DRESOURCETYPE type, bool counted);
    ~CResource() override;

    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override;
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, const void* data, DWORD size,
                                             DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, void* data, DWORD* size) override;
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID guid) override;
    DWORD STDMETHODCALLTYPE SetPriority(DWORD priority) override;
    DWORD STDMETHODCALLTYPE GetPriority() override { return m_priority; }
    void STDMETHODCALLTYPE PreLoad() override {}
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return m_type; }

    D3DPOOL pool() const { return m_pool; }
    DWORD usage() const { return m_usage; }
    CDevice* device() const { return m_device; }

protected:
    CDevice* m_device;
    D3DPOOL m_pool;
    DWORD m_usage;
    D3DRESOURCETYPE m_type;
    bool m_counted;
    DWORD m_priority = 0;
    std::vector<std::pair<GUID, std::vector<uint8_t>>> m_privateData;
};

class CSurface;
class CVolume;

// What every texture kind shares: its image, level count and sampling state.
class ITextureImpl
{
public:
    virtual ~ITextureImpl() = default;
    virtual CImage& image() = 0;
    virtual IDirect3DBaseTexture9* asBase() = 0;
};

template <class I> class CTextureBase : public CResource<I>, public ITextureImpl
{
public:
    CTextureBase(CDevice* device, D3DPOOL pool, DWORD usage, D3DRESOURCETYPE type,
                 std::unique_ptr<CImage> image);
    ~CTextureBase() override;

    DWORD STDMETHODCALLTYPE SetLOD(DWORD lod) override;
    DWORD STDMETHODCALLTYPE GetLOD() override { return m_lod; }
    DWORD STDMETHODCALLTYPE GetLevelCount() override { return m_image->levels(); }
    HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
    D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return m_autoGenFilter; }
    void STDMETHODCALLTYPE GenerateMipSubLevels() override;

    CImage& image() override { return *m_image; }
    IDirect3DBaseTexture9* asBase() override { return this; }

protected:
    bool isInterface(REFIID riid) const override;
    HRESULT fillSurfaceDesc(unsigned level, D3DSURFACE_DESC* desc) const;

    std::unique_ptr<CImage> m_image;
    DWORD m_lod = 0;
    D3DTEXTUREFILTERTYPE m_autoGenFilter = D3DTEXF_LINEAR;
};

class CTexture : public CTextureBase<IDirect3DTexture9>
{
public:
    CTexture(CDevice* device, D3DPOOL pool, DWORD usage, std::unique_ptr<CImage> image);
    ~CTexture() override;

    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                       DWORD flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) override;
    HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT* rect) override;

private:
    std::vector<std::unique_ptr<CSurface>> m_surfaces;
};

class CCubeTexture : public CTextureBase<IDirect3DCubeTexture9>
{
public:
    CCubeTexture(CDevice* device, D3DPOOL pool, DWORD usage, std::unique_ptr<CImage> image);
    ~CCubeTexture() override;

    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level,
                                                IDirect3DSurface9** surface) override;
    HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked,
                                       const RECT* rect, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
    HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES face, const RECT* rect) override;

private:
    std::vector<std::unique_ptr<CSurface>> m_surfaces;
};

class CVolumeTexture : public CTextureBase<IDirect3DVolumeTexture9>
{
public:
    CVolumeTexture(CDevice* device, D3DPOOL pool, DWORD usage, std::unique_ptr<CImage> image);
    ~CVolumeTexture() override;

    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE GetVolumeLevel(UINT level, IDirect3DVolume9** volume) override;
    HRESULT STDMETHODCALLTYPE LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box,
                                      DWORD flags) override;
    HRESULT STDMETHODCALLTYPE UnlockBox(UINT level) override;
    HRESULT STDMETHODCALLTYPE AddDirtyBox(const D3DBOX* box) override;

private:
    std::vector<std::unique_ptr<CVolume>> m_volumes;
};

// A surface: one face/level of a texture, or a stand-alone image (render
// target, depth-stencil, off-screen plain, back buffer).
class CSurface : public CResource<IDirect3DSurface9>
{
public:
    // A level of a texture; shares the container's reference count.
    CSurface(CDevice* device, IDirect3DBaseTexture9* container, CImage* image, unsigned face, unsigned level,
             D3DPOOL pool, DWORD usage);
    // A stand-alone surface owning its image. `internal`: made by the device for
    // itself (back buffer, automatic depth-stencil); not counted for Reset.
    CSurface(CDevice* device, std::unique_ptr<CImage> image, D3DPOOL pool, DWORD usage, bool lockable,
             bool internal);

    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetContainer(REFIID riid, void** container) override;
    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect() override;
    HRESULT STDMETHODCALLTYPE GetDC(HDC* hdc) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE ReleaseDC(HDC hdc) override { return D3DERR_INVALIDCALL; }

    CImage& image() { return *m_image; }
    unsigned sub() const { return m_image->sub(m_face, m_level); }
    unsigned face() const { return m_face; }
    unsigned level() const { return m_level; }
    unsigned width() const { return m_image->width(m_level); }
    unsigned height() const { return m_image->height(m_level); }
    D3DFORMAT format() const { return m_image->format().format; }
    bool isDepth() const { return m_image->format().depth; }

    // Locks a rectangle (null: the whole surface) of `image`'s subresource.
    static HRESULT lockRect(CImage& image, unsigned sub, D3DLOCKED_RECT* locked, const RECT* rect,
                            DWORD flags, bool lockable);

protected:
    bool isInterface(REFIID riid) const override
    {
        return riid == IID_IDirect3DSurface9 || riid == IID_IDirect3DResource9;
    }

private:
    IDirect3DBaseTexture9* m_container = nullptr;
    std::unique_ptr<CImage> m_owned;
    CImage* m_image;
    unsigned m_face = 0;
    unsigned m_level = 0;
    bool m_lockable = true;
};

class CVolume : public CComObject<IDirect3DVolume9>
{
public:
    CVolume(CDevice* device, CVolumeTexture* container, unsigned level);

    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override;
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return D3DERR_NOTFOUND; }
    HRESULT STDMETHODCALLTYPE GetContainer(REFIID riid, void** container) override;
    HRESULT STDMETHODCALLTYPE GetDesc(D3DVOLUME_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE UnlockBox() override;

private:
    CDevice* m_device;
    CVolumeTexture* m_container;
    unsigned m_level;
};

// Vertex and index buffers: a GL buffer plus a CPU copy that Lock hands out.
// Unlock uploads the locked range; GL keeps draws issued before the upload on
// the old contents, which is what DISCARD and NOOVERWRITE promise callers.
template <class I> class CBuffer : public CResource<I>
{
public:
    CBuffer(CDevice* device, UINT length, DWORD usage, D3DPOOL pool, D3DRESOURCETYPE type);
    ~CBuffer() override;

    HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Unlock() override;

    GLuint buffer() const { return m_buffer; }
    UINT length() const { return m_length; }
    const uint8_t* data() const { return m_data.get(); }
    // Changes each time the contents change (for caches of derived data).
    unsigned version() const { return m_version; }

protected:
    GLuint m_buffer = 0;
    // The CPU copy, zeroed by calloc: pages the caller never writes are never
    // touched (a large dynamic buffer costs nothing until it is filled).
    struct FreeBytes
    {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], FreeBytes> m_data;
    UINT m_length = 0;
    bool m_locked = false;
    UINT m_lockOffset = 0;
    UINT m_lockSize = 0;
    bool m_lockReadOnly = false;
    unsigned m_version = 0;
};

class CVertexBuffer : public CBuffer<IDirect3DVertexBuffer9>
{
public:
    CVertexBuffer(CDevice* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
    HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

protected:
    bool isInterface(REFIID riid) const override
    {
        return riid == IID_IDirect3DVertexBuffer9 || riid == IID_IDirect3DResource9;
    }

private:
    DWORD m_fvf;
};

class CIndexBuffer : public CBuffer<IDirect3DIndexBuffer9>
{
public:
    CIndexBuffer(CDevice* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    HRESULT STDMETHODCALLTYPE GetDesc(D3DINDEXBUFFER_DESC* desc) override;
    D3DFORMAT format() const { return m_format; }
    unsigned indexSize() const { return m_format == D3DFMT_INDEX32 ? 4 : 2; }

protected:
    bool isInterface(REFIID riid) const override
    {
        return riid == IID_IDirect3DIndexBuffer9 || riid == IID_IDirect3DResource9;
    }

private:
    D3DFORMAT m_format;
};

// The texture behind a base-texture pointer handed to the device; null for
// objects this stand-in did not make.
ITextureImpl* textureImpl(IDirect3DBaseTexture9* texture);
} // namespace D3D9Impl
