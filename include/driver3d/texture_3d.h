// A volume texture made from a list of equally sized slice bitmaps, slice 0
// first. The device layer reads the slices at upload and calls releaseSlice
// after each one.
//
// Slots after the 15 of CTexture: 15 getNumSlices, 16 getSlice, 17 releaseSlice.
#pragma once

#include "driver3d/texture.h"

#include <cstdint>

namespace Util
{
class CBitmap;
}

namespace Driver3D
{
class CTexture3D : public CTexture
{
public:
    int getType() override { return TEXTURE_VOLUME; }
    int getDimension() override { return 3; }

    virtual uint32_t getNumSlices() = 0;
    // Slice `index` (< getNumSlices), owned by the texture.
    virtual Util::CBitmap* getSlice(uint32_t index) = 0;
    // The device layer is done with slice `index`.
    virtual void releaseSlice(uint32_t index) = 0;
};
} // namespace Driver3D
