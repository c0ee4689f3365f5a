// 2D texture computed texel by texel by a functor, recomputed at every upload.
// Shared by its share name (users give equal names to equal contents). Not
// serialisable: its serial form is the texture part alone.
#pragma once

#include "driver3d/texture_2d.h"
#include "util/bitmap.h"
#include "util/rgba.h"

#include <string>

namespace Driver3D
{
// Texel functor of procedural 2D textures.
class I2DTexFn
{
public:
    // The colour at (u, v), both in [0, 1).
    virtual void eval(Util::CRGBA& colour, float u, float v) = 0;
    virtual ~I2DTexFn() {}
};

class CTexture2DProc : public CTexture2D
{
public:
    // Takes ownership of `fn` (deleted with the texture).
    CTexture2DProc(I2DTexFn* fn, uint32_t width, uint32_t height, const std::string& shareName);
    ~CTexture2DProc() override;
    CTexture2DProc(const CTexture2DProc&) = delete;
    CTexture2DProc& operator=(const CTexture2DProc&) = delete;

    void releaseBitmaps() override { m_bitmap.clear(); }
    std::string getShareName() override { return m_shareName; }
    int getWidth() override { return int(m_width); }
    int getHeight() override { return int(m_height); }
    // width x height, texel (x, y) = eval (x / width, y / height); mip levels
    // when `mipmaps` is set.
    Util::CBitmap* getBitmap() override;
    // The functor that computes the texels (owned by the texture).
    I2DTexFn* getFunctor() const { return m_fn; }

private:
    I2DTexFn* m_fn;
    std::string m_shareName;
    uint32_t m_width;
    uint32_t m_height;
    Util::CBitmap m_bitmap;
};
} // namespace Driver3D
