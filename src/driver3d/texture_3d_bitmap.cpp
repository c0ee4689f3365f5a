#include "driver3d/texture_3d_bitmap.h"

#include "util/stream.h"

#include <cassert>

namespace Driver3D
{
int CTexture3DBitmap::getWidth()
{
    return m_slices.empty() || m_slices[0].isEmpty() ? 0 : int(m_slices[0].getWidth());
}

int CTexture3DBitmap::getHeight()
{
    return m_slices.empty() || m_slices[0].isEmpty() ? 0 : int(m_slices[0].getHeight());
}

Util::CBitmap* CTexture3DBitmap::getSlice(uint32_t index)
{
    assert(index < m_slices.size());
    return &m_slices[index];
}

void CTexture3DBitmap::serial(Util::IMStream& stream)
{
    CTexture::serial(stream);
    stream.serialTag(SERIAL_TAG);
    stream.serialVersion(0);
    uint32_t count = uint32_t(m_slices.size());
    stream.serial(count);
    if (stream.isReading())
    {
        // Slice by slice, so a damaged count runs into the end of the data
        // instead of reserving memory for it.
        std::vector<Util::CBitmap> slices;
        for (uint32_t i = 0; i < count; ++i)
        {
            slices.emplace_back();
            slices.back().serial(stream);
        }
        m_slices.swap(slices);
    }
    else
    {
        for (Util::CBitmap& slice : m_slices)
            slice.serial(stream);
    }
}
} // namespace Driver3D
