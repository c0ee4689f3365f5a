/*
 * Serves a texture from a bitmap held in memory, reporting a size of zero while it is empty.
 */
#include "driver3d/texture_2d_bitmap.h"

#include "util/stream.h"

namespace Driver3D
{
int CTexture2DBitmap::getWidth()
{
    return m_bitmap.isEmpty() ? 0 : int(m_bitmap.getWidth());
}

int CTexture2DBitmap::getHeight()
{
    return m_bitmap.isEmpty() ? 0 : int(m_bitmap.getHeight());
}

Util::CBitmap* CTexture2DBitmap::getBitmap()
{
    // Exactly one level means the chain is not built yet, so repeated calls do not rebuild it.
    if (mipmaps && m_bitmap.getLevelCount() == 1)
        m_bitmap.buildMipMaps();
    return &m_bitmap;
}

void CTexture2DBitmap::serial(Util::IMStream& stream)
{
    CTexture::serial(stream);
    stream.serialTag(SERIAL_TAG);
    stream.serialVersion(0);
    m_bitmap.serial(stream);
}
} // namespace Driver3D
