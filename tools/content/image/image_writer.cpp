/*
 * Saves an RGBA bitmap to disk in the format that the path's extension names. The writer first
 * checks the bitmap and the format, then saves under a temporary name and renames the result, so
 * the final path never receives a partly saved image. BMP goes through the bitmap's own saver; the
 * other formats are first copied into a FreeImage image. Bad arguments and failed writes are
 * reported as different exception types.
 */
#include "content/image/image_writer.h"

#include "util/path.h"
#include "util/rgba.h"

#include <FreeImage.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace Content
{
namespace
{
enum class EFormat
{
    TGA,
    BMP,
    JPG,
    PNG
};

struct FreeImageDeleter
{
    void operator()(FIBITMAP* image) const { FreeImage_Unload(image); }
};
using ImagePtr = std::unique_ptr<FIBITMAP, FreeImageDeleter>;

// The result keeps its leading dot, as the comparisons in the callers expect. A name without an
// extension gives an empty string, which matches no format.
std::string lowerExtension(const std::string& path)
{
    // Only the file name counts: "dir.d/readme" has no extension.
    const std::string name = Util::getFileName(path);
    const char* extension = Util::getExtension(name.c_str());
    std::string lower = extension ? extension : "";
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

EFormat formatOf(const std::string& path)
{
    const std::string extension = lowerExtension(path);
    if (extension == ".tga")
        return EFormat::TGA;
    if (extension == ".bmp")
        return EFormat::BMP;
    if (extension == ".jpg")
        return EFormat::JPG;
    if (extension == ".png")
        return EFormat::PNG;
    throw std::invalid_argument("Unsupported image extension: " + path);
}

bool isOpaque(const Util::CBitmap& bitmap)
{
    const auto* texel = reinterpret_cast<const Util::CRGBA*>(bitmap.getPixels());
    // Widened before multiplying, so the texel count of a large image cannot overflow 32 bits.
    const size_t count = size_t(bitmap.getWidth()) * bitmap.getHeight();
    for (size_t i = 0; i < count; ++i)
        if (texel[i].A != 255)
            return false;
    return true;
}

// Scanline y of the image is bitmap row y; a 32-bit scanline has the CRGBA
// byte order (blue, green, red, alpha), a 24-bit one drops the alpha.
ImagePtr toFreeImage(const Util::CBitmap& bitmap, unsigned bitsPerPixel)
{
    const uint32_t width = bitmap.getWidth(), height = bitmap.getHeight();
    ImagePtr image(FreeImage_Allocate(int(width), int(height), int(bitsPerPixel), FI_RGBA_RED_MASK,
                                      FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    if (!image)
        return image;
    const auto* texel = reinterpret_cast<const Util::CRGBA*>(bitmap.getPixels());
    for (uint32_t y = 0; y < height; ++y)
    {
        // FreeImage counts scanlines from the bottom, so bitmap row 0 becomes the bottom of the
        // picture. It also pads each line to a multiple of 4 bytes (5 texels of 24 bits take 16,
        // not 15), so the address is fetched anew for every row.
        BYTE* line = FreeImage_GetScanLine(image.get(), int(y));
        const Util::CRGBA* row = texel + size_t(y) * width;
        if (bitsPerPixel == 32)
            std::memcpy(line, row, size_t(width) * 4);
        else
            for (uint32_t x = 0; x < width; ++x)
            {
                line[3 * x + FI_RGBA_BLUE] = row[x].B;
                line[3 * x + FI_RGBA_GREEN] = row[x].G;
                line[3 * x + FI_RGBA_RED] = row[x].R;
            }
    }
    return image;
}

// Writes the file at `target` (the temporary name); false on any failure.
bool saveAs(EFormat format, const Util::CBitmap& bitmap, const std::string& target)
{
    if (format == EFormat::BMP)
    {
        // A failed BMP save is turned into false here, so that the caller cleans up the temporary
        // file just as for the other formats.
        try
        {
            bitmap.saveBMP(target);
            return true;
        }
        catch (const std::runtime_error&)
        {
            return false;
        }
    }
    // FreeImage's JPEG writer takes no 32-bit images. Dropping alpha loses nothing, since
    // writeImage has already refused a JPEG whose alpha is not 255 throughout.
    ImagePtr image = toFreeImage(bitmap, format == EFormat::JPG ? 24 : 32);
    if (!image)
        return false;
    // The format is passed explicitly because the target ends in ".tmp" and its name no longer
    // tells it.
    switch (format)
    {
    case EFormat::TGA:
        return FreeImage_Save(FIF_TARGA, image.get(), target.c_str(), TARGA_DEFAULT);
    case EFormat::JPG:
        // A quality number in the low bits stands for itself.
        return FreeImage_Save(FIF_JPEG, image.get(), target.c_str(), 95 | JPEG_SUBSAMPLING_444);
    case EFormat::PNG:
        return FreeImage_Save(FIF_PNG, image.get(), target.c_str(), PNG_DEFAULT);
    default:
        return false;
    }
}
} // namespace

bool isContentImageName(const std::string& name)
{
    // Narrower than what writeImage accepts: PNG can be written but does not count here.
    const std::string extension = lowerExtension(name);
    return extension == ".tga" || extension == ".jpg" || extension == ".bmp";
}

void writeImage(const Util::CBitmap& bitmap, const std::string& path)
{
    if (bitmap.isEmpty() || !bitmap.isRGBA() || bitmap.getWidth() == 0 || bitmap.getHeight() == 0)
        throw std::invalid_argument("Not an RGBA image: " + path);
    const EFormat format = formatOf(path);
    if (format == EFormat::JPG && !isOpaque(bitmap))
        throw std::invalid_argument("JPEG cannot keep the alpha channel: " + path);

    // The temporary file sits beside the target, so the rename stays within one directory. If
    // saving fails, an earlier file at the path is left as it was.
    const std::string temporary = path + ".tmp";
    bool written = saveAs(format, bitmap, temporary);
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0)
        written = false;
    if (!written)
    {
        // The result is ignored because the file may never have been created.
        std::remove(temporary.c_str());
        throw std::runtime_error("Cannot write image file: " + path);
    }
}
} // namespace Content
