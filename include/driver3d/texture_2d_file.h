// 2D texture loaded from an image file (disk, then memory files) when the
// device layer first asks for its bitmap, converted as its format says. The
// share name is the format's prefix followed by the file name, so one file in
// one format makes one device texture. A file that cannot be loaded gives the
// default bitmap and a log line, never an error. Serialisable as
// "CTexture2DFile".
#pragma once

#include "driver3d/texture_2d.h"
#include "util/bitmap.h"

#include <string>

namespace Driver3D
{
class CTexture2DFile : public CTexture2D
{
public:
    // Conversion applied after loading (stored as int32).
    enum TFormat : int32_t
    {
        RGBA = 0,
        DUDV = 1,
        DUDVPackedAsRGBA = 2,
        NormalMap = 3,
        DUDVNormalized = 4,
        DUDVPackedAsRGBANormalized = 5,
    };

    // Serial tag ('f2xt').
    static const uint32_t SERIAL_TAG = 0x74783266;

    // For the class registry: empty name, RGBA until read.
    CTexture2DFile();
    CTexture2DFile(const std::string& fileName, TFormat format);

    void releaseBitmaps() override { m_bitmap.clear(); }
    // Prefix of the format + file name; empty for a format outside TFormat.
    std::string getShareName() override;
    std::string getFileName() override { return m_fileName; }
    // Loads (or builds the default), converts and adds mip levels when the
    // bitmap is empty; null for a format outside TFormat.
    Util::CBitmap* getBitmap() override;
    // Slot 17: always empty.
    virtual std::string getAuxiliaryName() { return std::string(); }

    TFormat getFormatKind() const { return m_format; }

    std::string getClassName() const override { return "CTexture2DFile"; }
    // Texture part, tag, file name, format as int32 (no version byte).
    void serial(Util::IMStream& stream) override;

    // The share-name prefix of a format ("" outside TFormat).
    static const char* sharePrefix(int format);

private:
    std::string m_fileName;
    std::string m_shareName; // built on first request
    Util::CBitmap m_bitmap;
    TFormat m_format;
};
} // namespace Driver3D
