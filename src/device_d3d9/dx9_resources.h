// Device-side objects of textures, render targets, shaders, fonts and
// occlusion queries, and the bookkeeping the driver keeps of them.
//
// Invariants:
// - a texture record holds one reference on its device texture; textures with
//   a share name share one device texture through the texture manager, which
//   keeps a bounded number of unused ones idle;
// - every record, target, font and query is in exactly one of the driver's
//   sets while it lives and leaves it in its destructor;
// - device shaders are shared per shader description; the records of
//   program-side shaders point at them and die with them on device loss.
#pragma once

#include "shader_cache.h"

#include "driver3d/font.h"
#include "driver3d/occlusion_query.h"
#include "driver3d/shader_drv_info.h"
#include "driver3d/texture.h"
#include "util/obs_ptr.h"
#include "util/rsc_manager.h"
#include "util/smart_ptr.h"

#include <d3d9.h>
#include <d3dx9core.h>

#include <map>
#include <set>
#include <string>

namespace Driver3D
{
class CDriverDX9;

// A device texture, shared by share name (empty: not shared). Counts 1
// against the manager's idle limit.
class CD3D9Texture : public Util::CRsc
{
public:
    explicit CD3D9Texture(const std::string& shareName);
    ~CD3D9Texture() override;
    void release(); // drops the device texture (null afterwards)

    IDirect3DBaseTexture9* texture = nullptr;
    D3DFORMAT format = D3DFMT_UNKNOWN;
};

typedef Util::CRscManager<CD3D9Texture> CTextureManager;

// The images of one texture for one creation and upload of its device
// texture: each (the 2D image, or a cube face) is asked of the texture once.
// Procedural textures compute their image again on every request, so asking
// at creation and again at upload would compute it twice.
class CTextureImages
{
public:
    explicit CTextureImages(CTexture* texture) : m_texture(texture) {}
    Util::CBitmap* image();         // the 2D image (null without one)
    Util::CBitmap* face(int index); // cube face 0-5 (null for none)

private:
    CTexture* m_texture;
    Util::CBitmap* m_images[6] = {};
    bool m_fetched[6] = {};
};

// The device-side record a CTexture holds through its drvInfo pointer.
class CTextureDrvInfoD3D9 : public CTextureDrvInfo
{
public:
    CTextureDrvInfoD3D9(CDriverDX9* driver, CD3D9Texture* texture);
    ~CTextureDrvInfoD3D9() override;

    Util::CSmartPtr<CD3D9Texture> texture;
    CDriverDX9* driver;
};

// A shared device shader (vertex or pixel) with a copy of its program's entry.
class CDeviceShader
{
public:
    CDeviceShader(bool pixel, IUnknown* shader, const CShaderCacheEntry* entry);
    ~CDeviceShader();

    const bool pixel;
    IUnknown* shader; // IDirect3DVertexShader9 or IDirect3DPixelShader9; may be null
    CShaderCacheEntry entry;
};

class CDX9VertexShaderDrvInfo : public CVertexShaderDrvInfo
{
public:
    CDX9VertexShaderDrvInfo(CDriverDX9* driver, CDeviceShader* shader);
    ~CDX9VertexShaderDrvInfo() override;
    const CShaderCacheEntry* getShaderInfo() override { return &shader->entry; }

    CDriverDX9* driver;
    CDeviceShader* shader;
};

class CDX9PixelShaderDrvInfo : public CPixelShaderDrvInfo
{
public:
    CDX9PixelShaderDrvInfo(CDriverDX9* driver, CDeviceShader* shader);
    ~CDX9PixelShaderDrvInfo() override;
    const CShaderCacheEntry* getShaderInfo() override { return &shader->entry; }

    CDriverDX9* driver;
    CDeviceShader* shader;
};

class CTexture2DRenderableDX9;
class CTextureCubicRenderableDX9;
class CDX9Font;
class CDX9OcclusionQuery;

// What the driver keeps of the objects above.
struct CDX9ResourceState
{
    CDX9ResourceState();
    ~CDX9ResourceState();

    Util::CSmartPtr<CTextureManager> textures;
    std::set<CTextureDrvInfoD3D9*> textureRecords;
    std::set<CTexture2DRenderableDX9*> targets2D;
    std::set<CTextureCubicRenderableDX9*> targetsCube;
    IDirect3DSurface9* depthTarget = nullptr; // non-multisampled depth of texture targets

    CShaderCache cache;
    std::map<std::string, CShaderCacheEntry> precompiled; // by file name
    std::map<std::string, CDeviceShader*> vertexShaders;  // by description key
    std::map<std::string, CDeviceShader*> pixelShaders;
    std::set<CDX9VertexShaderDrvInfo*> vertexRecords;
    std::set<CDX9PixelShaderDrvInfo*> pixelRecords;

    std::set<CDX9Font*> fonts;
    std::set<CDX9OcclusionQuery*> queries;
    CDX9OcclusionQuery* currentQuery = nullptr;
};
} // namespace Driver3D
