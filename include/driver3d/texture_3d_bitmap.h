// Volume texture over a list of slice bitmaps the user fills; the slices stay
// in memory after the upload. Never shared. Serialisable as "CTexture3DBitmap".
// Slices of unequal size are the device layer's to refuse.
#pragma once

#include "driver3d/texture_3d.h"
#include "util/bitmap.h"

#include <vector>

namespace Driver3D
{
class CTexture3DBitmap : public CTexture3D
{
public:
    // Serial tag ('mb3t').
    static const uint32_t SERIAL_TAG = 0x7433626D;

    CTexture3DBitmap() = default;

    bool isShared() override { return false; }
    void releaseBitmaps() override {}
    std::string getShareName() override { return std::string(); }
    // The first slice's level 0 (0 without slices).
    int getWidth() override;
    int getHeight() override;

    uint32_t getNumSlices() override { return uint32_t(m_slices.size()); }
    Util::CBitmap* getSlice(uint32_t index) override;
    void releaseSlice(uint32_t index) override {}

    std::string getClassName() const override { return "CTexture3DBitmap"; }
    // Texture part, tag, version 0, uint32 slice count, the slices.
    void serial(Util::IMStream& stream) override;

    // The slices to fill.
    std::vector<Util::CBitmap>& slices() { return m_slices; }

private:
    std::vector<Util::CBitmap> m_slices;
};
} // namespace Driver3D
