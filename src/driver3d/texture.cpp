/*
 * Holds the sampling settings common to the textures, their driver data and their stream format.
 * Code that changes a filter or address mode must also raise filterChanged or addressChanged, as
 * both serial and setPointFiltering do.
 */
#include "driver3d/texture.h"

namespace Driver3D
{
CTextureDrvInfo::~CTextureDrvInfo() = default;

CTexture::CTexture()
    : minFilter(TFILTER_LINEAR), magFilter(TFILTER_LINEAR), mipFilter(TFILTER_LINEAR),
      addressU(TADDRESS_WRAP), addressV(TADDRESS_WRAP), addressW(TADDRESS_WRAP), projected(false),
      mipmaps(true), compressible(true), filterChanged(true), addressChanged(true)
{
}

CTexture::~CTexture()
{
    // The texture owns its driver data, so that data goes when the texture does.
    delete drvInfo.get();
    drvInfo = nullptr;
}

void CTexture::serial(Util::IMStream& stream)
{
    stream.serialTag(SERIAL_TAG);
    stream.serialVersion(0);
    stream.serial(minFilter);
    stream.serial(magFilter);
    stream.serial(mipFilter);
    stream.serial(addressU);
    stream.serial(addressV);
    stream.serial(addressW);
    stream.serial(projected);
    stream.serial(mipmaps);
    stream.serial(compressible);
    // Reading replaces all the sampling settings, so both change flags are raised; writing alters
    // nothing and leaves them alone.
    if (stream.isReading())
    {
        filterChanged = true;
        addressChanged = true;
    }
}

void CTexture::setPointFiltering()
{
    minFilter = TFILTER_POINT;
    magFilter = TFILTER_POINT;
    mipFilter = TFILTER_POINT;
    // Clearing this flag does not remove mip levels that a bitmap already has.
    mipmaps = false;
    filterChanged = true;
}

std::string CTexture::bufferTypeToString(int id)
{
    switch (id)
    {
    case DEPTH_STENCIL_BUFFER:
        return "DepthStencilBuffer";
    case COLOR_BUFFER:
        return "ColorBuffer";
    case COLOR_BUFFER_FP16:
        return "ColorBufferFP16";
    case PBUFFER:
        return "PBuffer";
    default:
        return "unknown CTexture::TBufferType value";
    }
}
} // namespace Driver3D
