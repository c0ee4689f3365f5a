// A 2D texture whose device texture is made from one system-memory bitmap
// (level 0 and, when present, its mip levels). The device layer asks for the
// bitmap at upload and calls releaseBitmaps once it is copied.
//
// Slots after the 15 of CTexture: 15 getBitmap, 16 hasBitmap.
#pragma once

#include "driver3d/texture.h"

namespace Util
{
class CBitmap;
}

namespace Driver3D
{
class CTexture2D : public CTexture
{
public:
    int getType() override { return TEXTURE_2D; }
    int getDimension() override { return 2; }

    // The bitmap to upload, owned by the texture and valid until the next
    // getBitmap or releaseBitmaps; null when the texture has none to give.
    virtual Util::CBitmap* getBitmap() = 0;
    // True when the device texture is made from getBitmap.
    virtual bool hasBitmap() { return true; }
};
} // namespace Driver3D
