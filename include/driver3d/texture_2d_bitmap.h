// 2D texture over a bitmap the user fills before the first upload. Never
// shared: every such texture has its own device texture. Serialisable as
// "CTexture2DBitmap".
#pragma once

#include "driver3d/texture_2d.h"
#include "util/bitmap.h"

namespace Driver3D
{
class CTexture2DBitmap : public CTexture2D
{
public:
    // Serial tag ('mbxt').
    static const uint32_t SERIAL_TAG = 0x7478626D;

    CTexture2DBitmap() = default;

    bool isShared() override { return false; }
    void releaseBitmaps() override { m_bitmap.clear(); }
    std::string getShareName() override { return std::string(); }
    // Level 0 of the bitmap (0 while it is empty).
    int getWidth() override;
    int getHeight() override;
    // Builds the mip levels first when `mipmaps` is set and the bitmap has only
    // level 0.
    Util::CBitmap* getBitmap() override;

    std::string getClassName() const override { return "CTexture2DBitmap"; }
    // Texture part, tag, version 0, the bitmap.
    void serial(Util::IMStream& stream) override;

    // The bitmap to fill.
    Util::CBitmap& bitmap() { return m_bitmap; }

private:
    Util::CBitmap m_bitmap;
};
} // namespace Driver3D
