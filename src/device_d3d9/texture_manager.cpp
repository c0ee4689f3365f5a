// Device textures of the driver: creation from the program-side texture kinds,
// upload of their images, sharing by share name through the texture manager.
#include "driver_dx9.h"

#include "leak_counters.h"
#include "render_target.h"

#include "driver3d/cubic_texture.h"
#include "driver3d/texture_2d.h"
#include "driver3d/texture_3d.h"
#include "util/bitmap.h"
#include "util/log.h"

#include <d3dx9tex.h>

#include <algorithm>
#include <cstring>

namespace Driver3D
{
namespace
{
// Bytes per texel of the uncompressed formats images are stored in.
uint32_t formatBytes(D3DFORMAT format)
{
    // The zero for other formats, DXT5 among them, makes copyRows refuse them, since their data
    // can't be copied texel by texel.
    switch (format)
    {
    case D3DFMT_A8:
    case D3DFMT_L8:
        return 1;
    case D3DFMT_V8U8:
        return 2;
    case D3DFMT_A8R8G8B8:
        return 4;
    case D3DFMT_G32R32F:
        return 8;
    case D3DFMT_A32B32G32R32F:
        return 16;
    default:
        return 0;
    }
}

// Copies one image level row by row into a locked level of width x height
// texels. Refuses (false) an image whose texel size or level size is not the
// device level's (an image that changed since the device texture was made),
// so that a mismatched image never writes past the locked rows.
bool copyRows(const Util::CBitmap& image, uint32_t level, D3DFORMAT format, UINT width, UINT height,
              uint8_t* destination, int pitch)
{
    const uint32_t bytes = Util::CBitmap::getBytesPerPixel(image.getPixelType(level));
    if (bytes == 0 || bytes != formatBytes(format) || image.getWidth(level) != width ||
        image.getHeight(level) != height)
        return false;
    // Image rows are packed without gaps, while the device may pad its rows. For a one-byte image
    // 5 wide with a pitch of 8, row 2 is read at offset 10 and written at offset 16.
    const uint32_t rowBytes = image.getWidth(level) * bytes;
    const uint8_t* source = image.getLevelData(level);
    for (uint32_t y = 0; y < image.getHeight(level); ++y)
        std::memcpy(destination + size_t(y) * size_t(pitch), source + size_t(y) * rowBytes, rowBytes);
    return true;
}

// Fills one level surface of a 2D or cube texture from an image level, then
// releases the surface: DXT5 levels are compressed from the A8R8G8B8 image
// through D3DX, others are locked and copied row by row. False when the
// level could not be filled (the caller drops the device texture).
bool fillLevel(IDirect3DSurface9* surface, const Util::CBitmap& image, uint32_t level, D3DFORMAT format)
{
    // The surface reference is used up here on success and failure alike, so the caller must not
    // touch it afterwards.
    bool filled = false;
    if (format == D3DFMT_DXT5)
    {
        // imageFormat picks DXT5 for PixelRGBA images alone, which is why the source can be
        // declared as A8R8G8B8. Its pitch is that of packed rows: 32 texels of 4 bytes give 128.
        const UINT rowPitch =
            image.getWidth(level) * Util::CBitmap::getBytesPerPixel(image.getPixelType(level));
        // Covers the whole level. With no filter the texels are taken one to one and nothing is
        // scaled.
        RECT rect = {0, 0, LONG(image.getWidth(level)), LONG(image.getHeight(level))};
        filled = SUCCEEDED(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, image.getLevelData(level),
                                                     D3DFMT_A8R8G8B8, rowPitch, nullptr, &rect,
                                                     D3DX_FILTER_NONE, 0));
    }
    else
    {
        // The size is asked from the surface and not from the image, so that copyRows compares the
        // image with what was really locked. The unlock follows even when the copy is refused.
        D3DSURFACE_DESC desc;
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(surface->GetDesc(&desc)) && SUCCEEDED(surface->LockRect(&locked, nullptr, 0)))
        {
            filled = copyRows(image, level, format, desc.Width, desc.Height,
                              static_cast<uint8_t*>(locked.pBits), locked.Pitch);
            surface->UnlockRect();
        }
    }
    surface->Release();
    return filled;
}

// Turns the face index 0 to 5 used by the program-side cube texture into the device's face, so the
// order here must match the order of its face images.
const D3DCUBEMAP_FACES CUBE_FACES[6] = {D3DCUBEMAP_FACE_POSITIVE_X, D3DCUBEMAP_FACE_NEGATIVE_X,
                                        D3DCUBEMAP_FACE_POSITIVE_Y, D3DCUBEMAP_FACE_NEGATIVE_Y,
                                        D3DCUBEMAP_FACE_POSITIVE_Z, D3DCUBEMAP_FACE_NEGATIVE_Z};
} // namespace

// ---- the driver's resource bookkeeping

CDX9ResourceState::CDX9ResourceState() : textures(new CTextureManager) {}

CDX9ResourceState::~CDX9ResourceState() = default;

// ---- device texture and texture record

CD3D9Texture::CD3D9Texture(const std::string& shareName) : Util::CRsc(shareName)
{
    ++leakCounters().textures;
}

// Drops the device texture along with the object. Records point at this object and not at the
// device texture, so the latter can be replaced without touching them.
CD3D9Texture::~CD3D9Texture()
{
    release();
    --leakCounters().textures;
}

// The pointer is cleared, so the call may be repeated and the object filled again. Failed uploads
// use this to leave no half-filled texture in use.
void CD3D9Texture::release()
{
    if (texture)
        texture->Release();
    texture = nullptr;
}

// The record enters itself in the driver's set, from which deleteTextureRecords finds it. The
// owner must not be null.
CTextureDrvInfoD3D9::CTextureDrvInfoD3D9(CDriverDX9* owner, CD3D9Texture* deviceTexture)
    : texture(deviceTexture), driver(owner)
{
    ++leakCounters().textureRecords;
    driver->resources().textureRecords.insert(this);
}

CTextureDrvInfoD3D9::~CTextureDrvInfoD3D9()
{
    // A record whose driver pointer is null has no set to leave, so that step is passed over.
    if (driver)
        driver->resources().textureRecords.erase(this);
    texture = nullptr;
    --leakCounters().textureRecords;
}

// ---- images asked once

Util::CBitmap* CTextureImages::image()
{
    // The flag is kept apart from the pointer because null is a valid answer: a texture without a
    // bitmap is asked once, not again at each step. The cast requires a 2D texture.
    if (!m_fetched[0])
    {
        CTexture2D* texture2D = static_cast<CTexture2D*>(m_texture);
        m_images[0] = texture2D->hasBitmap() ? texture2D->getBitmap() : nullptr;
        m_fetched[0] = true;
    }
    return m_images[0];
}

// The index must be 0 to 5 and the texture a cube. Format choice and upload then work on the same
// bitmap of a face. Slot 0 is shared with image(), which serves 2D textures.
Util::CBitmap* CTextureImages::face(int index)
{
    if (!m_fetched[index])
    {
        m_images[index] = static_cast<CCubicTexture*>(m_texture)->getFaceBitmap(index);
        m_fetched[index] = true;
    }
    return m_images[index];
}

// ---- driver operations

void CDriverDX9::uploadTexture(CTexture* texture)
{
    if (!texture)
        return;
    const int type = texture->getType();
    if (type == TEXTURE_2D_RENDER_TARGET || type == TEXTURE_CUBE_RENDER_TARGET)
        return;
    createTextureDrvInfo(texture);
}

// Gives the texture its record, with a device object found by share name or newly made. The record
// is set even if creation or upload failed. It then leads to no device texture, and further calls
// return at once instead of trying again.
void CDriverDX9::createTextureDrvInfo(CTexture* texture)
{
    if (texture->getDrvInfo())
        return;
    CD3D9Texture* deviceTexture = nullptr;
    const bool shared = texture->isShared();
    const std::string shareName = shared ? texture->getShareName() : std::string();
    if (shared)
        deviceTexture = m_rsc.textures->find(shareName);
    // Holds the new object until the record has been given it at the end, since an unshared
    // texture is not entered in the manager.
    Util::CSmartPtr<CD3D9Texture> fresh;
    if (!deviceTexture)
    {
        fresh = new CD3D9Texture(shareName);
        deviceTexture = fresh.get();
        // One set of images serves both steps, so the layout is chosen from the same bitmaps that
        // are uploaded.
        CTextureImages images(texture);
        if (createDeviceTexture(texture, *deviceTexture, images))
            uploadDeviceTexture(texture, *deviceTexture, images);
        // Added after the upload was tried. Later textures with this share name find the object
        // and skip both steps, so they use the first texture's images.
        if (shared)
            m_rsc.textures->add(deviceTexture);
    }
    texture->setDrvInfo(new CTextureDrvInfoD3D9(this, deviceTexture));
}

bool CDriverDX9::compressionAllowed(CTexture* texture, uint32_t width, uint32_t height, D3DRESOURCETYPE kind)
{
    // Both sides must be multiples of 4, as DXT5 works in blocks of 4 x 4 texels, and larger than
    // 16. So 20 x 20 passes, while 16 x 16 fails by size and 64 x 30 because 30 leaves a rest of
    // 2. These tests come first and save the device query.
    if (!texture->compressible || width % 4 != 0 || height % 4 != 0 || width <= 16 || height <= 16)
        return false;
    return SUCCEEDED(
        m_d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, kind, D3DFMT_DXT5));
}

// Chooses the device format from the pixel type of level 0 and gives the level count to create.
// False means a pixel type without a device format, and the format is then left unchanged. Only
// RGBA images can become compressed.
bool CDriverDX9::imageFormat(CTexture* texture, const Util::CBitmap& image, D3DRESOURCETYPE kind,
                             D3DFORMAT& format, uint32_t& levels)
{
    levels = image.getLevelCount();
    switch (image.getPixelType(0))
    {
    case Util::CBitmap::PixelRGBA:
        format = compressionAllowed(texture, image.getWidth(0), image.getHeight(0), kind) ? D3DFMT_DXT5
                                                                                          : D3DFMT_A8R8G8B8;
        return true;
    case Util::CBitmap::PixelDUDV:
        format = D3DFMT_V8U8;
        // Overrides the image's own count, so a DUDV image with five levels still gets one device
        // level.
        levels = 1;
        return true;
    case Util::CBitmap::PixelAlpha8:
        format = D3DFMT_A8;
        return true;
    case Util::CBitmap::PixelLuminance8:
        format = D3DFMT_L8;
        return true;
    case Util::CBitmap::PixelRGBAFloat:
        format = D3DFMT_A32B32G32R32F;
        return true;
    case Util::CBitmap::PixelRGFloat:
        format = D3DFMT_G32R32F;
        return true;
    default:
        return false;
    }
}

// Makes an unfilled device texture that fits the images. The old one is released first, so after a
// false return the target holds none. The format is stored next to the texture because the upload
// picks its way of copying by it.
bool CDriverDX9::createDeviceTexture(CTexture* texture, CD3D9Texture& target, CTextureImages& images)
{
    target.release();
    switch (texture->getType())
    {
    case TEXTURE_2D:
    {
        Util::CBitmap* image = images.image();
        D3DFORMAT format = D3DFMT_A8R8G8B8;
        // These values apply to a 2D texture without an image: it gets one uncompressed level of
        // the texture's own size, and the upload later leaves it as it is. With an image, the
        // image's size wins.
        uint32_t levels = 1, width = uint32_t(texture->getWidth()), height = uint32_t(texture->getHeight());
        if (image && !image->isEmpty())
        {
            if (!imageFormat(texture, *image, D3DRTYPE_TEXTURE, format, levels))
                return false;
            width = image->getWidth(0);
            height = image->getHeight(0);
        }
        IDirect3DTexture9* created = nullptr;
        // The size test comes first, so a texture with a zero side does not reach the device.
        if (width == 0 || height == 0 ||
            FAILED(m_device->CreateTexture(width, height, levels, 0, format, D3DPOOL_MANAGED, &created,
                                           nullptr)))
            return false;
        target.texture = created;
        target.format = format;
        notifyListeners(&IResourceListener::onTextureCreated);
        return true;
    }
    case TEXTURE_VOLUME:
    {
        CTexture3D* volume = static_cast<CTexture3D*>(texture);
        const uint32_t slices = volume->getNumSlices();
        // Without slices there is no slice 0 to ask for, and null leads to the same refusal as an
        // empty slice.
        Util::CBitmap* first = slices ? volume->getSlice(0) : nullptr;
        if (!first || first->isEmpty())
            return false;
        // Every slice is copied with slice 0's layout.
        for (uint32_t i = 1; i < slices; ++i)
        {
            const Util::CBitmap* slice = volume->getSlice(i);
            if (!slice || slice->isEmpty() || slice->getWidth(0) != first->getWidth(0) ||
                slice->getHeight(0) != first->getHeight(0) ||
                slice->getPixelType(0) != first->getPixelType(0))
            {
                Util::debugPrintf(
                    "Volume texture slice %d differs from slice 0 (%d x %d, pixel type %d), tex id is %s",
                    int(i), int(first->getWidth(0)), int(first->getHeight(0)), int(first->getPixelType(0)),
                    texture->getShareName().c_str());
                return false;
            }
        }
        D3DFORMAT format = D3DFMT_A8R8G8B8;
        uint32_t levels = 1;
        if (!imageFormat(texture, *first, D3DRTYPE_VOLUMETEXTURE, format, levels))
            return false;
        IDirect3DVolumeTexture9* created = nullptr;
        const UINT width = first->getWidth(0), height = first->getHeight(0);
        // Volumes are made with one level, whatever level count imageFormat returned. The second
        // try gives an RGBA volume another chance, uncompressed, when the device refuses it as
        // DXT5.
        if (FAILED(m_device->CreateVolumeTexture(width, height, slices, 1, 0, format, D3DPOOL_MANAGED,
                                                 &created, nullptr)))
        {
            format = D3DFMT_A8R8G8B8;
            if (FAILED(m_device->CreateVolumeTexture(width, height, slices, 1, 0, format, D3DPOOL_MANAGED,
                                                     &created, nullptr)))
                return false;
        }
        target.texture = created;
        target.format = format;
        return true;
    }
    case TEXTURE_CUBE:
    {
        D3DFORMAT format = D3DFMT_A8R8G8B8;
        uint32_t levels = 1, edge = 0;
        // Kept apart from the edge length so that a first face of width 0 still counts as found.
        // It is then refused by the zero test after the loop.
        bool haveEdge = false;
        for (int face = 0; face < 6; ++face)
        {
            const Util::CBitmap* image = images.face(face);
            // Faces may be missing. The upload passes over them in the same way, and one face with
            // an image is enough to create the cube.
            if (!image || image->isEmpty())
                continue;
            if (!haveEdge)
            {
                edge = image->getWidth(0);
                haveEdge = true;
            }
            // Faces are square and all of one size; the first face is checked too.
            if (image->getWidth(0) != edge || image->getHeight(0) != edge)
            {
                Util::debugPrintf(
                    "Required size is %d x %d, found size \t\t\t\t\t\t\t\t         for face %d is %d x "
                    "%d, tex id is %s",
                    int(edge), int(edge), face, int(image->getWidth(0)), int(image->getHeight(0)),
                    texture->getShareName().c_str());
                return false;
            }
            if (!imageFormat(texture, *image, D3DRTYPE_CUBETEXTURE, format, levels))
                return false;
        }
        if (!haveEdge || edge == 0)
            return false;
        // Overrides the image's level count on a device without mip levels for cubes. The upload
        // makes the same test.
        if (!m_caps.cubeMipMaps)
            levels = 1;
        IDirect3DCubeTexture9* created = nullptr;
        if (FAILED(m_device->CreateCubeTexture(edge, levels, 0, format, D3DPOOL_MANAGED, &created, nullptr)))
            return false;
        target.texture = created;
        target.format = format;
        return true;
    }
    default:
        return false;
    }
}

// Fills an existing device texture from the images. The target must have been made for this
// texture's type, as the casts don't check it. On a failed step the target is released, leaving no
// partly filled texture. On success the bitmaps are let go and the listeners are told.
void CDriverDX9::uploadDeviceTexture(CTexture* texture, CD3D9Texture& target, CTextureImages& images)
{
    if (!target.texture)
        return;
    switch (texture->getType())
    {
    case TEXTURE_2D:
    {
        Util::CBitmap* image = images.image();
        // Nothing to copy is not a failure: the device texture stays and no listener is called.
        if (!image || image->isEmpty())
            return;
        IDirect3DTexture9* device2D = static_cast<IDirect3DTexture9*>(target.texture);
        uint32_t levels = image->getLevelCount();
        if (texture->mipmaps)
        {
            if (image->isRGBA())
                image->buildMipMaps();
            else
                levels = 1;
        }
        // The device texture can have fewer levels than the image. A DUDV image with five levels
        // has one device level, so min(5, 1) keeps the loop from asking for a level that does not
        // exist.
        levels = std::min<uint32_t>(levels, device2D->GetLevelCount());
        for (uint32_t level = 0; level < levels; ++level)
        {
            IDirect3DSurface9* surface = nullptr;
            // The order of the two calls matters: when the surface can't be fetched, fillLevel is
            // not reached and has no null surface to release.
            if (FAILED(device2D->GetSurfaceLevel(level, &surface)) ||
                !fillLevel(surface, *image, level, target.format))
            {
                target.release();
                return;
            }
        }
        texture->releaseBitmaps();
        notifyListeners(&IResourceListener::onTextureUploaded);
        return;
    }
    case TEXTURE_VOLUME:
    {
        CTexture3D* volume = static_cast<CTexture3D*>(texture);
        IDirect3DVolumeTexture9* device3D = static_cast<IDirect3DVolumeTexture9*>(target.texture);
        const uint32_t slices = volume->getNumSlices();
        D3DVOLUME_DESC desc;
        // The slice count may have grown since the device texture was made. A count above the
        // device's depth is refused, because slice i is written at depth i.
        if (FAILED(device3D->GetLevelDesc(0, &desc)) || slices > desc.Depth)
        {
            target.release();
            return;
        }
        if (target.format == D3DFMT_DXT5)
        {
            IDirect3DVolume9* level0 = nullptr;
            bool loaded = SUCCEEDED(device3D->GetVolumeLevel(0, &level0));
            if (loaded)
            {
                for (uint32_t i = 0; i < slices && loaded; ++i)
                {
                    const Util::CBitmap* slice = volume->getSlice(i);
                    const UINT width = slice->getWidth(0), height = slice->getHeight(0);
                    const UINT rowPitch = width * Util::CBitmap::getBytesPerPixel(slice->getPixelType(0));
                    // Places the slice at its depth in the volume, while the source is a single
                    // slice at depth 0. Slice 2 of a 64 x 64 volume goes to depth 2 to 3, with a
                    // row pitch of 256 bytes and a slice pitch of 64 * 256 = 16384.
                    D3DBOX destination = {0, 0, width, height, i, i + 1};
                    D3DBOX source = {0, 0, width, height, 0, 1};
                    loaded = SUCCEEDED(D3DXLoadVolumeFromMemory(
                        level0, nullptr, &destination, slice->getLevelData(0), D3DFMT_A8R8G8B8, rowPitch,
                        height * rowPitch, nullptr, &source, D3DX_FILTER_NONE, 0));
                    // Released right after its use, so the slices' bitmaps need not stay in memory
                    // until the last one is loaded.
                    volume->releaseSlice(i);
                }
                // Gives back the reference GetVolumeLevel added. It comes before the target is
                // released on failure.
                level0->Release();
            }
            if (!loaded)
            {
                target.release();
                return;
            }
        }
        else
        {
            D3DLOCKED_BOX locked;
            if (FAILED(device3D->LockBox(0, &locked, nullptr, 0)))
            {
                target.release();
                return;
            }
            bool copied = true;
            // Stops at the first slice copyRows refuses. The flag then stays false and the target
            // is dropped after the unlock.
            for (uint32_t i = 0; i < slices && copied; ++i)
            {
                copied = copyRows(*volume->getSlice(i), 0, target.format, desc.Width, desc.Height,
                                  static_cast<uint8_t*>(locked.pBits) + size_t(i) * size_t(locked.SlicePitch),
                                  locked.RowPitch);
                volume->releaseSlice(i);
            }
            // Done before the result is looked at, so the box is unlocked on both paths and the
            // texture is not released while locked.
            device3D->UnlockBox(0);
            if (!copied)
            {
                target.release();
                return;
            }
            // Null stands for the whole volume, so the managed texture passes the full new
            // contents on to the device.
            device3D->AddDirtyBox(nullptr);
        }
        texture->releaseBitmaps();
        notifyListeners(&IResourceListener::onTextureUploaded);
        return;
    }
    case TEXTURE_CUBE:
    {
        IDirect3DCubeTexture9* deviceCube = static_cast<IDirect3DCubeTexture9*>(target.texture);
        for (int face = 0; face < 6; ++face)
        {
            Util::CBitmap* image = images.face(face);
            if (!image || image->isEmpty())
                continue;
            uint32_t levels = m_caps.cubeMipMaps ? image->getLevelCount() : 1;
            // Taken per face, since each image brings its own level count while the cube has one
            // for all six faces.
            levels = std::min<uint32_t>(levels, deviceCube->GetLevelCount());
            for (uint32_t level = 0; level < levels; ++level)
            {
                IDirect3DSurface9* surface = nullptr;
                if (FAILED(deviceCube->GetCubeMapSurface(CUBE_FACES[face], level, &surface)) ||
                    !fillLevel(surface, *image, level, target.format))
                {
                    // One bad level gives up the whole cube, including faces already filled, and
                    // the bitmaps are not released.
                    target.release();
                    return;
                }
            }
        }
        texture->releaseBitmaps();
        notifyListeners(&IResourceListener::onCubeTextureUploaded);
        return;
    }
    default:
        return;
    }
}

// Gives the texture to bind, or null when there is none. Ordinary textures are created and
// uploaded here on first use. The texture must not be null.
IDirect3DBaseTexture9* CDriverDX9::deviceTexture(CTexture* texture)
{
    const int type = texture->getType();
    // Targets are this library's own objects, so their type is checked.
    if (type == TEXTURE_2D_RENDER_TARGET)
    {
        CTexture2DRenderableDX9* target = dynamic_cast<CTexture2DRenderableDX9*>(texture);
        return target ? target->deviceTexture() : nullptr;
    }
    if (type == TEXTURE_CUBE_RENDER_TARGET)
    {
        CTextureCubicRenderableDX9* target = dynamic_cast<CTextureCubicRenderableDX9*>(texture);
        return target ? target->deviceTexture() : nullptr;
    }
    createTextureDrvInfo(texture);
    CTextureDrvInfoD3D9* record = static_cast<CTextureDrvInfoD3D9*>(texture->getDrvInfo());
    return record && record->texture ? record->texture->texture : nullptr;
}

// Tells whether the current image can be uploaded into the existing device texture. Only 2D
// textures are compared. Volumes, cubes and objects without a device texture count as fitting, so
// refreshTexture goes straight on to the upload for them.
bool CDriverDX9::fitsDeviceTexture(CTexture* texture, const CD3D9Texture& target, CTextureImages& images)
{
    if (!target.texture || texture->getType() != TEXTURE_2D)
        return true;
    Util::CBitmap* image = images.image();
    if (!image || image->isEmpty())
        return true; // nothing to upload
    D3DFORMAT format = D3DFMT_UNKNOWN;
    uint32_t levels = 0;
    D3DSURFACE_DESC desc;
    IDirect3DTexture9* device2D = static_cast<IDirect3DTexture9*>(target.texture);
    // The format is chosen anew, so a change of size can also change it: a compressible 64 x 64
    // image may have DXT5, but at 16 x 16 it becomes A8R8G8B8 and no longer fits. The size is
    // compared only after GetLevelDesc has filled the description.
    return imageFormat(texture, *image, D3DRTYPE_TEXTURE, format, levels) && format == target.format &&
           SUCCEEDED(device2D->GetLevelDesc(0, &desc)) && desc.Width == image->getWidth(0) &&
           desc.Height == image->getHeight(0);
}

// Uploads the images again for a texture that already has a record. One without a record is left
// to deviceTexture, which uploads at first use. A replacement goes into the same shared object, so
// other textures with this share name see it as well.
void CDriverDX9::refreshTexture(CTexture* texture)
{
    const int type = texture->getType();
    if (type == TEXTURE_2D_RENDER_TARGET || type == TEXTURE_CUBE_RENDER_TARGET)
        return;
    CTextureDrvInfoD3D9* record = static_cast<CTextureDrvInfoD3D9*>(texture->getDrvInfo());
    if (!record || !record->texture)
        return;
    // An image that no longer fits the device texture (its size or format
    // changed) gets a device texture of its own layout.
    CTextureImages images(texture);
    // The right side runs only for a misfit, and a failure there leaves the object without a
    // device texture.
    if (!fitsDeviceTexture(texture, *record->texture, images) &&
        !createDeviceTexture(texture, *record->texture, images))
        return;
    uploadDeviceTexture(texture, *record->texture, images);
}

void CDriverDX9::setTextureCacheLimit(uint32_t count)
{
    m_rsc.textures->setMaxSize(count);
}

// Clears the idle textures and then takes the limit down to 0 as well. Later caching needs a new
// call of setTextureCacheLimit.
void CDriverDX9::clearTextureCache()
{
    m_rsc.textures->clearIdle();
    if (m_rsc.textures->getMaxSize() != 0)
        m_rsc.textures->setMaxSize(0);
}

void CDriverDX9::deleteTextureRecords()
{
    // Deleting a record takes it out of the set, which is what ends the loop. The first element is
    // fetched anew each time because the delete invalidates its iterator.
    while (!m_rsc.textureRecords.empty())
        delete *m_rsc.textureRecords.begin();
}
} // namespace Driver3D
