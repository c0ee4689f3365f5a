// Program-side texture: a counted, observable, serialisable description of what
// a device texture must hold (kind, format, size, sampler settings) plus a link
// to the device-side record the device layer attaches on upload. Render targets
// are textures too (CTexture2DRenderable, CTextureCubicRenderable), implemented
// by the device layer.
//
// The virtual slot order below is shared by both deliverables and must not
// change. Deleting a texture deletes its device-side record.
#pragma once

#include "util/obs_ptr.h"
#include "util/ref_counter.h"
#include "util/stream.h"
#include "util/streamable.h"

#include <cstdint>
#include <string>

namespace Util
{
class CBitmap;
}

namespace Driver3D
{
// Device-side record of a texture; made and owned by the device layer, reached
// through CTexture::drvInfo, deleted with its texture.
class CTextureDrvInfo : public Util::CObsPtrTarget
{
public:
    virtual ~CTextureDrvInfo();
};

// Sampler filter codes.
enum ETextureFilter
{
    TFILTER_POINT = 0,
    TFILTER_LINEAR = 1,
    TFILTER_NONE = 2,
};

// Sampler address codes.
enum ETextureAddress
{
    TADDRESS_CLAMP = 0,
    TADDRESS_WRAP = 1,
    TADDRESS_MIRROR = 2,
    TADDRESS_MIRRORONCE = 3,
};

// Texture kinds (CTexture::getType).
enum ETextureType
{
    TEXTURE_2D = 0,
    TEXTURE_VOLUME = 1,
    TEXTURE_CUBE = 2,
    TEXTURE_2D_RENDER_TARGET = 3,
    TEXTURE_CUBE_RENDER_TARGET = 4,
};

class CTexture : public Util::CRefCounter, public Util::CObsPtrTarget, public Util::IStreamable
{
public:
    // Texture-format ids: ids 0-3 are also the render-target buffer kinds;
    // containers indexed by id have NUM_BUFFER_TYPES entries.
    enum TBufferType
    {
        DEPTH_STENCIL_BUFFER = 0, // "DepthStencilBuffer": D24S8 surface
        COLOR_BUFFER = 1,         // "ColorBuffer": 8-bit ARGB target
        COLOR_BUFFER_FP16 = 2,    // "ColorBufferFP16": four 16-bit floats
        PBUFFER = 3,              // "PBuffer": ARGB off-screen surface, not a texture
        DEPTH_STENCIL_TEXTURE = 4,
        FMT_R8G8B8 = 5,
        FMT_A8R8G8B8 = 6, // default format of textures
        FMT_X8R8G8B8 = 7,
        FMT_R5G6B5 = 8,
        FMT_X1R5G5B5 = 9,
        FMT_A1R5G5B5 = 10,
        FMT_A4R4G4B4 = 11,
        FMT_R3G3B2 = 12,
        FMT_A8R3G3B2 = 13,
        FMT_X4R4G4B4 = 14,
        FMT_A2B10G10R10 = 15,
        FMT_A8B8G8R8 = 16,
        FMT_X8B8G8R8 = 17,
        FMT_G16R16 = 18,
        FMT_A2R10G10B10 = 19,
        FMT_A16B16G16R16 = 20,
        FMT_MULTI2_ARGB8 = 21, // two A8R8G8B8 elements
        FMT_R16F = 22,
        FMT_G16R16F = 23,
        FMT_A16B16G16R16F = 24,
        FMT_R32F = 25,
        FMT_G32R32F = 26,
        FMT_A32B32G32R32F = 27,
        NUM_BUFFER_TYPES = 28
    };

    // Tag of the texture part of the serial form ('text').
    static const uint32_t SERIAL_TAG = 0x74657874;

    CTexture();

    // Slot 0: deletes the device-side record when it still exists.
    virtual ~CTexture();
    // Slots 1-14, in this order.
    virtual int getFormat() { return FMT_A8R8G8B8; }
    virtual bool isStatic() { return true; }
    virtual bool isShared() { return true; }
    virtual bool needsRefresh() { return false; }
    virtual int getType() = 0;
    virtual void releaseBitmaps() = 0;
    virtual std::string getShareName() = 0;
    virtual int getDimension() = 0;
    // True once after the contents were lost (render targets); `clear` takes it.
    virtual bool takeContentsLost(bool clear) { return false; }
    virtual int getWidth() { return 0; }
    virtual int getHeight() { return 0; }
    // Reads the texels into the bitmap; returns what was read (0: nothing).
    virtual int readBack(Util::CBitmap& bitmap, bool flag) { return 0; }
    virtual std::string getFileName() { return std::string(); }
    // Fills the six face file names of a cube made of files; nothing otherwise.
    virtual void getFaceFileNames(std::string names[6]) {}

    // Util::IStreamable: registered kinds override the class name.
    std::string getClassName() const override { return std::string(); }
    // The texture part: tag, version 0, the six sampler codes, then projected,
    // mipmaps, compressible. Reading marks filter and address as changed.
    void serial(Util::IMStream& stream) override;

    // Called once per texture by the device layer at upload.
    void setDrvInfo(CTextureDrvInfo* info) { drvInfo = info; }
    CTextureDrvInfo* getDrvInfo() const { return drvInfo.get(); }
    // Point sampling without mip levels (lookup textures).
    void setPointFiltering();
    void setCompressible(bool on) { compressible = on; }

    // "DepthStencilBuffer", "ColorBuffer", "ColorBufferFP16", "PBuffer" for
    // 0-3, else "unknown CTexture::TBufferType value".
    static std::string bufferTypeToString(int id);
    // Every id but the two depth-stencil ones (0 and 4).
    static bool isColorBufferType(int id)
    {
        return id != DEPTH_STENCIL_BUFFER && id != DEPTH_STENCIL_TEXTURE;
    }

    int32_t minFilter;
    int32_t magFilter;
    int32_t mipFilter;
    int32_t addressU;
    int32_t addressV;
    int32_t addressW;
    bool projected;
    bool mipmaps;
    bool compressible;
    Util::CObsPtr<CTextureDrvInfo> drvInfo;
    bool filterChanged;
    bool addressChanged;
};

// 2D render target; the device layer implements it (format, share name, size).
class CTexture2DRenderable : public CTexture
{
public:
    CTexture2DRenderable() { mipmaps = false; }
    bool isStatic() override { return false; }
    bool isShared() override { return true; }
    bool needsRefresh() override { return false; }
    int getType() override { return TEXTURE_2D_RENDER_TARGET; }
    void releaseBitmaps() override {}
    virtual void resize(int width, int height) = 0;
};

// Cube render target; the device layer implements it.
class CTextureCubicRenderable : public CTexture
{
public:
    CTextureCubicRenderable() { mipmaps = false; }
    bool isStatic() override { return false; }
    int getType() override { return TEXTURE_CUBE_RENDER_TARGET; }
    int getDimension() override { return 3; }
    // Edge length in texels.
    virtual int getSize() = 0;
    virtual void setSize(int size) = 0;
};
} // namespace Driver3D
