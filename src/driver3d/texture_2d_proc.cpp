/*
 * Fills a bitmap by calling a function object once per texel, running it anew on each getBitmap
 * call. The texture owns the function object and deletes it.
 */
#include "driver3d/texture_2d_proc.h"

#include <cstring>

namespace Driver3D
{
CTexture2DProc::CTexture2DProc(I2DTexFn* fn, uint32_t width, uint32_t height, const std::string& shareName)
    : m_fn(fn), m_shareName(shareName), m_width(width), m_height(height)
{
}

CTexture2DProc::~CTexture2DProc()
{
    delete m_fn;
}

Util::CBitmap* CTexture2DProc::getBitmap()
{
    m_bitmap.create(m_width, m_height, Util::CBitmap::PixelRGBA);
    uint8_t* texels = m_bitmap.getPixels();
    for (uint32_t y = 0; y < m_height; ++y)
        for (uint32_t x = 0; x < m_width; ++x)
        {
            Util::CRGBA colour;
            // Coordinates start at 0 and stop short of 1: a width of 4 gives 0, 0.25, 0.5 and
            // 0.75.
            m_fn->eval(colour, float(x) / float(m_width), float(y) / float(m_height));
            std::memcpy(texels + (size_t(y) * m_width + x) * 4, &colour, 4);
        }
    if (mipmaps)
        m_bitmap.buildMipMaps();
    return &m_bitmap;
}
} // namespace Driver3D
