/*
 * Loads a texture from an image file on first use and converts it to the wanted format. The
 * converted bitmap and the share name are both kept after they are first made, and reading from a
 * stream drops them because they depend on the file name and format.
 */
#include "driver3d/texture_2d_file.h"

#include "util/file_stream.h"
#include "util/file_util.h"
#include "util/log.h"
#include "util/stream.h"

#include <exception>

namespace Driver3D
{
CTexture2DFile::CTexture2DFile() : m_format(RGBA) {}

CTexture2DFile::CTexture2DFile(const std::string& fileName, TFormat format)
    : m_fileName(fileName), m_format(format)
{
}

// The empty result also marks an unknown format, which getShareName and getBitmap test for.
const char* CTexture2DFile::sharePrefix(int format)
{
    switch (format)
    {
    case RGBA:
        return "@fileTexRGBA@:";
    case DUDV:
        return "@fileTexDUDV@:";
    case DUDVPackedAsRGBA:
        return "@fileTexDUDVPackedAsRGBA@:";
    case NormalMap:
        return "@fileTexNormalMap@:";
    case DUDVNormalized:
        return "@fileTexDUDVNormalized@:";
    case DUDVPackedAsRGBANormalized:
        return "@fileTexDUDVPackedAsRGBANormalized@:";
    default:
        return "";
    }
}

std::string CTexture2DFile::getShareName()
{
    if (m_shareName.empty())
    {
        const char* prefix = sharePrefix(m_format);
        // The format is part of the name, so one file used in two formats gets two names, such as
        // "@fileTexRGBA@:a.tga" and "@fileTexDUDV@:a.tga".
        if (*prefix)
            m_shareName = prefix + m_fileName;
    }
    return m_shareName;
}

Util::CBitmap* CTexture2DFile::getBitmap()
{
    if (!*sharePrefix(m_format))
        return nullptr;
    if (!m_bitmap.isEmpty())
        return &m_bitmap;

    // Loading goes into a local bitmap because most formats are converted from it into m_bitmap.
    Util::CBitmap loaded;
    try
    {
        loaded.load(m_fileName);
    }
    catch (const std::exception& e)
    {
        // A file that is there but does not decode is named as damaged, with
        // the loader's reason.
        if (Util::findMemoryFile(m_fileName) || Util::fileExists(m_fileName))
            Util::debugPrintf("Damaged texture %s (%s), building default texture", m_fileName.c_str(),
                              e.what());
        else
            Util::debugPrintf("Can't find texture %s, building default texture", m_fileName.c_str());
        // A failed load still yields a bitmap, which then passes through the same conversion as a
        // real image.
        loaded.makeDefault();
    }

    switch (m_format)
    {
    case RGBA:
        m_bitmap = std::move(loaded);
        break;
    case DUDV:
    case DUDVNormalized:
        m_bitmap.toDUDV(loaded, m_format == DUDVNormalized);
        break;
    case DUDVPackedAsRGBA:
    case DUDVPackedAsRGBANormalized:
        m_bitmap.toDUDVPackedAsRGBA(loaded, m_format == DUDVPackedAsRGBANormalized);
        break;
    case NormalMap:
        m_bitmap.toNormalMap(loaded, mipmaps);
        // The mipmaps flag was already passed to toNormalMap, so the general mipmap step below is
        // skipped.
        return &m_bitmap;
    }
    if (mipmaps)
        m_bitmap.buildMipMaps();
    return &m_bitmap;
}

void CTexture2DFile::serial(Util::IMStream& stream)
{
    CTexture::serial(stream);
    stream.serialTag(SERIAL_TAG);
    stream.serialString(m_fileName);
    int32_t format = m_format;
    stream.serial(format);
    if (stream.isReading())
    {
        // The number is stored unchecked; one outside the known formats makes getBitmap return
        // null.
        m_format = TFormat(format);
        m_shareName.clear();
        m_bitmap.clear();
    }
}
} // namespace Driver3D
