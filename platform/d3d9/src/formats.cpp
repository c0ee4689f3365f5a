// Format table of the Direct3D 9 stand-in (see formats.h).
#include "formats.h"

#include "block_decoder.h"

namespace D3D9Impl
{
namespace
{
// Maps each supported Direct3D format to the GL storage, transfer format and swizzle that
// represent it. Lookups go through formatInfo, which scans a static array of entries built by
// make. The first lookup also runs a pass that fills in the fields make leaves at their defaults.
// Callers get pointers into that array, so they stay usable for the rest of the program, and
// CImage keeps one for its whole life.
constexpr GLint R = GL_RED, G = GL_GREEN, B = GL_BLUE, A = GL_ALPHA, ONE = GL_ONE, ZERO = GL_ZERO;

// Leaves depth, blockBytes, filterable and blendable at their FormatInfo defaults; table() sets
// them afterwards from the format.
FormatInfo make(D3DFORMAT f, unsigned bpp, GLenum internal, GLenum format, GLenum type, bool renderable,
                GLint r = R, GLint g = G, GLint b = B, GLint a = A)
{
    FormatInfo info;
    info.format = f;
    info.bytesPerPixel = bpp;
    info.internalFormat = internal;
    info.uploadFormat = format;
    info.uploadType = type;
    info.renderable = renderable;
    // Entry i names the source of sampled channel i, and CImage passes the array to
    // GL_TEXTURE_SWIZZLE_RGBA unchanged. D3DFMT_A8 keeps its byte in red and passes ZERO, ZERO,
    // ZERO, R, so a stored 255 samples as (0, 0, 0, 1).
    info.swizzle[0] = r;
    info.swizzle[1] = g;
    info.swizzle[2] = b;
    info.swizzle[3] = a;
    return info;
}

const FormatInfo* table(size_t& count)
{
    // Not const, because the loop below completes the entries in place. The _REV types put the
    // first component in the lowest bits: with GL_BGRA, 0x7C00 in A1R5G5B5 is full red with alpha
    // 0, while X1R5G5B5 reads the same texel with alpha 1.
    static FormatInfo formats[] = {
        make(D3DFMT_A8R8G8B8, 4, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, true),
        make(D3DFMT_X8R8G8B8, 4, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, true, R, G, B, ONE),
        make(D3DFMT_R8G8B8, 3, GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, true),
        make(D3DFMT_R5G6B5, 2, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, true),
        make(D3DFMT_X1R5G5B5, 2, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, true, R, G, B, ONE),
        make(D3DFMT_A1R5G5B5, 2, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, true),
        make(D3DFMT_A4R4G4B4, 2, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, true),
        make(D3DFMT_A2R10G10B10, 4, GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, true),
        make(D3DFMT_A2B10G10R10, 4, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, true),
        make(D3DFMT_G16R16, 4, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, true, R, G, ONE, ONE),
        make(D3DFMT_A16B16G16R16, 8, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, true),
        make(D3DFMT_R16F, 2, GL_R16F, GL_RED, GL_HALF_FLOAT, true, R, ONE, ONE, ONE),
        make(D3DFMT_G16R16F, 4, GL_RG16F, GL_RG, GL_HALF_FLOAT, true, R, G, ONE, ONE),
        make(D3DFMT_A16B16G16R16F, 8, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, true),
        make(D3DFMT_R32F, 4, GL_R32F, GL_RED, GL_FLOAT, true, R, ONE, ONE, ONE),
        make(D3DFMT_G32R32F, 8, GL_RG32F, GL_RG, GL_FLOAT, true, R, G, ONE, ONE),
        make(D3DFMT_A32B32G32R32F, 16, GL_RGBA32F, GL_RGBA, GL_FLOAT, true),
        make(D3DFMT_A8B8G8R8, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true),
        make(D3DFMT_X8B8G8R8, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true, R, G, B, ONE),
        make(D3DFMT_A8, 1, GL_R8, GL_RED, GL_UNSIGNED_BYTE, false, ZERO, ZERO, ZERO, R),
        make(D3DFMT_L8, 1, GL_R8, GL_RED, GL_UNSIGNED_BYTE, false, R, R, R, ONE),
        make(D3DFMT_V8U8, 2, GL_RG8_SNORM, GL_RG, GL_BYTE, false, R, G, ONE, ONE),
        make(D3DFMT_D24S8, 4, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, false),
        make(D3DFMT_D24X8, 4, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, false),
        make(D3DFMT_D16, 2, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, false),
        make(D3DFMT_DXT1, 0, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false),
        make(D3DFMT_DXT3, 0, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false),
        make(D3DFMT_DXT5, 0, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false),
    };
    static bool initialised = false;
    if (!initialised)
    {
        for (FormatInfo& f : formats)
        {
            // CImage uploads no texels and sets no swizzle when this is true, so a new depth
            // format has to be named here as well as in the array.
            f.depth = f.format == D3DFMT_D24S8 || f.format == D3DFMT_D24X8 || f.format == D3DFMT_D16;
            // The DXT entries have bytesPerPixel 0, so rowPitch depends on this value: a DXT1 row
            // 10 texels wide is (10 + 3) / 4 = 3 blocks of 8 bytes, 24 in all.
            f.blockBytes = blockBytes(f.format);
            // 32-bit float formats are neither filtered nor blended by the
            // hardware this system was written for.
            if (f.format == D3DFMT_R32F || f.format == D3DFMT_G32R32F || f.format == D3DFMT_A32B32G32R32F)
            {
                f.filterable = false;
                f.blendable = false;
            }
        }
        initialised = true;
    }
    count = sizeof formats / sizeof formats[0];
    return formats;
}
} // namespace

// The first matching entry wins. A format without an entry gives null, which has to be checked
// before the result is dereferenced for CImage's constructor.
const FormatInfo* formatInfo(D3DFORMAT format)
{
    size_t count = 0;
    const FormatInfo* formats = table(count);
    for (size_t i = 0; i < count; ++i)
        if (formats[i].format == format)
            return &formats[i];
    return nullptr;
}
} // namespace D3D9Impl
