// Surface and volume loading from 32-bit ARGB memory into any common format,
// compressing to DXT1/3/5 where the destination asks for it.
#include "d3dx9tex.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace
{

// The member order serves the brace initialiser in atSource; it is not the byte order of a texel
// in memory, which is taken apart by shifts.
struct Argb
{
    uint8_t a, r, g, b;
};

// A source image region, sampled at the nearest texel.
struct Source
{
    // Start of the whole source image (or slice), not of the region: left and top are added when a
    // texel is read.
    const uint8_t* bits;
    // Bytes from one source row to the next.
    UINT pitch;
    LONG left, top, width, height;
    // False for X8R8G8B8, whose top byte is undefined; every texel then reads as fully opaque.
    bool hasAlpha;

    // Maps a destination texel to a source texel by scaling and rounding down. With a 4 wide
    // region and an 8 wide destination, x = 5 gives 5 * 4 / 8 = 2. As long as x is below destWidth
    // the result stays inside the region. The product is taken in 64 bits so that large sizes
    // cannot overflow it.
    Argb at(LONG x, LONG y, LONG destWidth, LONG destHeight) const
    {
        return atSource(left + LONG((int64_t(x) * width) / std::max<LONG>(destWidth, 1)),
                        top + LONG((int64_t(y) * height) / std::max<LONG>(destHeight, 1)));
    }

    // The texel at column sx and row sy of the source memory.
    Argb atSource(LONG sx, LONG sy) const
    {
        // Copied rather than read through a cast pointer, because neither the memory nor the pitch
        // is required to be 4-byte aligned.
        uint32_t v;
        std::memcpy(&v, bits + size_t(sy) * pitch + size_t(sx) * 4, 4);
        return {uint8_t(hasAlpha ? v >> 24 : 0xFF), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    }
};

bool isCompressed(D3DFORMAT f)
{
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT3 || f == D3DFMT_DXT5;
}

// 0 means "not a plain format". The DXT formats also give 0, so callers have to ask isCompressed
// first.
UINT bytesPerPixel(D3DFORMAT f)
{
    switch (f)
    {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
        return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8L8:
        return 2;
    case D3DFMT_L8:
    case D3DFMT_A8:
        return 1;
    default:
        return 0;
    }
}

// The pixel sits in the low bytesPerPixel(f) bytes of the result, and writeImage copies just
// those, so the two switches must list the same formats. Unused X bits are set to ones.
uint32_t pack(D3DFORMAT f, Argb c)
{
    // Scales 0..255 to n bits, rounding to nearest: 128 in 5 bits is (128 * 31 + 127) / 255 = 16,
    // and 255 gives the full 31.
    auto bits = [](uint8_t v, int n) { return uint32_t((v * ((1 << n) - 1) + 127) / 255); };
    // The weights add up to 256, so a grey texel keeps its value: 255 gives (65280 + 128) >> 8 =
    // 255.
    uint8_t lum = uint8_t((c.r * 77 + c.g * 150 + c.b * 29 + 128) >> 8);
    switch (f)
    {
    case D3DFMT_A8R8G8B8:
        return uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    case D3DFMT_X8R8G8B8:
        return 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    case D3DFMT_A8B8G8R8:
        return uint32_t(c.a) << 24 | uint32_t(c.b) << 16 | uint32_t(c.g) << 8 | c.r;
    case D3DFMT_X8B8G8R8:
        return 0xFF000000u | uint32_t(c.b) << 16 | uint32_t(c.g) << 8 | c.r;
    case D3DFMT_R5G6B5:
        return bits(c.r, 5) << 11 | bits(c.g, 6) << 5 | bits(c.b, 5);
    case D3DFMT_X1R5G5B5:
        return 0x8000u | bits(c.r, 5) << 10 | bits(c.g, 5) << 5 | bits(c.b, 5);
    case D3DFMT_A1R5G5B5:
        // One bit of alpha, split at 128 like the DXT1 transparency test in encodeColour.
        return (c.a >= 128 ? 0x8000u : 0u) | bits(c.r, 5) << 10 | bits(c.g, 5) << 5 | bits(c.b, 5);
    case D3DFMT_A4R4G4B4:
        return bits(c.a, 4) << 12 | bits(c.r, 4) << 8 | bits(c.g, 4) << 4 | bits(c.b, 4);
    case D3DFMT_X4R4G4B4:
        return 0xF000u | bits(c.r, 4) << 8 | bits(c.g, 4) << 4 | bits(c.b, 4);
    case D3DFMT_A8L8:
        return uint32_t(c.a) << 8 | lum;
    case D3DFMT_L8:
        return lum;
    case D3DFMT_A8:
        return c.a;
    default:
        return 0;
    }
}

// Rounds each channel to the nearest step; the inputs must lie in 0..255 or they spill into the
// neighbouring field.
uint16_t to565(const int c[3])
{
    return uint16_t(((c[0] * 31 + 127) / 255) << 11 | ((c[1] * 63 + 127) / 255) << 5 |
                    ((c[2] * 31 + 127) / 255));
}

// Widens by repeating the top bits in the gap below, so the ends stay exact: 31 becomes 255, 0
// stays 0 and a red of 16 becomes 128 | 4 = 132.
void from565(uint16_t v, int c[3])
{
    int r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    c[0] = (r << 3) | (r >> 2);
    c[1] = (g << 2) | (g >> 4);
    c[2] = (b << 3) | (b >> 2);
}

// The colour half of a block: endpoints on the bounding box of the 16 texels.
void encodeColour(const Argb px[16], bool dxt1, uint8_t* out)
{
    // Endpoints: the two texels farthest apart, so colours along any line
    // through colour space (gradients of any hue) are kept. Of equally
    // distant pairs the first in (i, j) order wins: the largest distance is
    // found first (a plain maximum, without the pair bookkeeping), then the
    // first pair at that distance.
    int lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool transparent = false;
    // The texels that take part in the endpoint search, packed to the front; n is how many there
    // are and the rest stay 0.
    int r[16] = {}, g[16] = {}, b[16] = {}, n = 0;
    for (int i = 0; i < 16; ++i)
    {
        // A texel that will be drawn transparent must not pull the endpoints towards its unseen
        // colour. If all 16 are transparent, n stays 0 and both endpoints remain black.
        if (dxt1 && px[i].a < 128)
            transparent = true;
        else
        {
            r[n] = px[i].r, g[n] = px[i].g, b[n] = px[i].b;
            ++n;
        }
    }
    int farthest = 0;
    for (int i = 0; i < n; ++i)
    {
        int rowMax = 0;
        // Runs over all 16 slots; those past n are initialised and count as distance 0, so they
        // cannot affect the maximum.
        for (int j = 0; j < 16; ++j)
        {
            const int dr = r[i] - r[j], dg = g[i] - g[j], db = b[i] - b[j];
            const int d = j < n ? dr * dr + dg * dg + db * db : 0;
            rowMax = std::max(rowMax, d);
        }
        farthest = std::max(farthest, rowMax);
    }
    bool found = false;
    // j starts at i rather than i + 1, so a block of one colour, where the farthest distance is 0,
    // still matches the pair (0, 0) and gets that colour for both endpoints.
    for (int i = 0; i < n && !found; ++i)
        for (int j = i; j < n; ++j)
        {
            const int dr = r[i] - r[j], dg = g[i] - g[j], db = b[i] - b[j];
            if (dr * dr + dg * dg + db * db == farthest)
            {
                hi[0] = r[i], hi[1] = g[i], hi[2] = b[i];
                lo[0] = r[j], lo[1] = g[j], lo[2] = b[j];
                found = true;
                break;
            }
        }
    uint16_t c0 = to565(hi), c1 = to565(lo);
    bool threeColour = dxt1 && transparent;
    // The order of the endpoints is itself the mode switch in DXT1: a decoder reads c0 > c1 as
    // four colours, and c0 <= c1 as three colours plus transparent. They are compared as packed
    // 565 values, since that is what the decoder sees.
    if (threeColour ? c0 > c1 : c0 < c1)
        std::swap(c0, c1);
    int p[4][3];
    from565(c0, p[0]);
    from565(c1, p[1]);
    for (int k = 0; k < 3; ++k)
    {
        // Equal endpoints also decode as three colours in DXT1. Entries 0 to 2 are then the same
        // colour, so index 0 is picked and reads alike in either mode.
        if (threeColour || c0 == c1)
        {
            p[2][k] = (p[0][k] + p[1][k]) / 2;
            p[3][k] = 0;
        }
        else
        {
            // Entries at one third and two thirds of the way: with endpoints 255 and 0 they are
            // 170 and 85.
            p[2][k] = (2 * p[0][k] + p[1][k]) / 3;
            p[3][k] = (p[0][k] + 2 * p[1][k]) / 3;
        }
    }
    // Each texel takes the nearest palette entry, the first of equally near
    // ones; with three colours entry 3 is for transparent texels only.
    const bool fourColours = !(threeColour || c0 == c1);
    uint32_t indices = 0;
    for (int i = 0; i < 16; ++i)
    {
        int distance[4];
        for (int j = 0; j < 4; ++j)
        {
            const int dr = px[i].r - p[j][0], dg = px[i].g - p[j][1], db = px[i].b - p[j][2];
            distance[j] = dr * dr + dg * dg + db * db;
        }
        // Far above the largest possible distance, 3 * 255 * 255 = 195075, so entry 3 cannot win
        // the search below.
        if (!fourColours)
            distance[3] = 1 << 30;
        int best = 0, bestDist = distance[0];
        for (int j = 1; j < 4; ++j)
        {
            const bool nearer = distance[j] < bestDist;
            best = nearer ? j : best;
            bestDist = nearer ? distance[j] : bestDist;
        }
        // Overrides the search: index 3 is what makes the texel transparent in three-colour mode.
        if (threeColour && px[i].a < 128)
            best = 3;
        // Two bits per texel, the first in the lowest bits; texel 5 lands in bits 10 and 11.
        indices |= uint32_t(best) << (2 * i);
    }
    // Block layout: two 16-bit endpoints, then 32 bits of indices, 8 bytes in all. The format is
    // little-endian and the values are copied in the machine's own byte order.
    std::memcpy(out, &c0, 2);
    std::memcpy(out + 2, &c1, 2);
    std::memcpy(out + 4, &indices, 4);
}

// Writes the 8-byte alpha half: both extremes, then a 3-bit palette index for each texel.
void encodeAlphaDxt5(const Argb px[16], uint8_t* out)
{
    int lo = 255, hi = 0;
    for (int i = 0; i < 16; ++i)
    {
        lo = std::min<int>(lo, px[i].a);
        hi = std::max<int>(hi, px[i].a);
    }
    int p[8];
    // The larger value goes first, because a decoder takes alpha0 > alpha1 as the mode with six
    // values in between.
    p[0] = hi;
    p[1] = lo;
    // Fills entries 2 to 7 from near hi to near lo. With hi = 255 and lo = 0, entry 2 is 6 * 255 /
    // 7 = 218 and entry 7 is 36.
    for (int j = 1; j < 7; ++j)
        p[j + 1] = ((7 - j) * hi + j * lo) / 7;
    uint64_t indices = 0;
    for (int i = 0; i < 16; ++i)
    {
        int best = 0, bestDist = 1 << 30;
        // With equal extremes a decoder switches to its other mode, where entries 6 and 7 mean 0
        // and 255. Entry 0 is exact for every texel then, so only that one is tried.
        for (int j = 0; j < (hi == lo ? 1 : 8); ++j)
        {
            int d = std::abs(px[i].a - p[j]);
            if (d < bestDist)
            {
                bestDist = d;
                best = j;
            }
        }
        indices |= uint64_t(best) << (3 * i);
    }
    out[0] = uint8_t(hi);
    out[1] = uint8_t(lo);
    // 16 indices of 3 bits make 48 bits, stored as 6 bytes, lowest first.
    for (int k = 0; k < 6; ++k)
        out[2 + k] = uint8_t(indices >> (8 * k));
}

// Writes 8 bytes for DXT1 and 16 for the others, alpha half first. Any format other than DXT1 and
// DXT3 is encoded as DXT5, so callers must have checked isCompressed.
void encodeBlock(D3DFORMAT f, const Argb px[16], uint8_t* out)
{
    if (f == D3DFMT_DXT1)
    {
        encodeColour(px, true, out);
        return;
    }
    if (f == D3DFMT_DXT3)
    {
        // Explicit 4-bit alpha, rounded to nearest, with the first texel in the lowest bits: 128
        // becomes (1920 + 127) / 255 = 8.
        uint64_t alpha = 0;
        for (int i = 0; i < 16; ++i)
            alpha |= uint64_t((px[i].a * 15 + 127) / 255) << (4 * i);
        std::memcpy(out, &alpha, 8);
    }
    else
        encodeAlphaDxt5(px, out);
    // Alpha is already stored, so the colour half uses all 16 texels and does not enter
    // three-colour mode for transparency.
    encodeColour(px, false, out + 8);
}

// Compresses block rows [firstRow, endRow) of a width x height image.
void writeBlockRows(D3DFORMAT f, uint8_t* dest, INT pitch, LONG width, LONG height, const Source& src,
                    LONG firstRow, LONG endRow)
{
    const size_t blockBytes = f == D3DFMT_DXT1 ? 8 : 16;
    // At equal sizes the scaling in Source::at gives back x and y unchanged, so its two divisions
    // per texel can be skipped.
    const bool sameSize = src.width == width && src.height == height;
    for (LONG by = firstRow; by < endRow; ++by)
        for (LONG bx = 0; bx < (width + 3) / 4; ++bx)
        {
            Argb px[16];
            for (int i = 0; i < 16; ++i)
            {
                // Blocks that overhang the image repeat its last column or row. At width 5 the
                // second block wants columns 4 to 7 and reads column 4 for each of them.
                LONG x = std::min(bx * 4 + i % 4, width - 1), y = std::min(by * 4 + i / 4, height - 1);
                px[i] = sameSize ? src.atSource(src.left + x, src.top + y) : src.at(x, y, width, height);
            }
            // dest is the start of the whole image for every band, and pitch is the distance
            // between rows of blocks, not rows of texels.
            encodeBlock(f, px, dest + size_t(by) * pitch + size_t(bx) * blockBytes);
        }
}

// Writes a width x height image (sampled from `src`) at `dest` with `pitch`.
// Large compressed images are split into bands of block rows compressed on
// several threads: every block depends on its own texels only, so the bytes
// are the same as from one thread.
void writeImage(D3DFORMAT f, uint8_t* dest, INT pitch, LONG width, LONG height, const Source& src)
{
    if (isCompressed(f))
    {
        const LONG blockRows = (height + 3) / 4;
        const int64_t texels = int64_t(width) * height;
        // A thread for every 32 K texels, at most 8; images under 128 K
        // texels stay on this thread (starting one costs about as much as
        // compressing a few hundred blocks).
        const unsigned threads =
            texels < 128 * 1024
                ? 1u
                : unsigned(std::min<int64_t>(
                      {8, std::max(1u, std::thread::hardware_concurrency()), texels / 32768}));
        if (threads <= 1)
        {
            writeBlockRows(f, dest, pitch, width, height, src, 0, blockRows);
            return;
        }
        std::vector<std::thread> workers;
        // Reserved before any thread starts, so emplace_back does not have to reallocate while
        // workers are running.
        workers.reserve(threads - 1);
        // Rounded up so the bands cover every row. 10 block rows over 8 threads give bands of 2,
        // so five bands suffice and the loop below stops early.
        const LONG band = (blockRows + LONG(threads) - 1) / LONG(threads);
        // First block row that nobody has been given yet.
        LONG handedOut = std::min(blockRows, band); // the first band is this thread's
        try
        {
            for (unsigned t = 1; t < threads && handedOut < blockRows; ++t)
            {
                const LONG end = std::min(blockRows, handedOut + band);
                // The workers refer to the caller's src; it stays valid because they are joined
                // before this function returns.
                workers.emplace_back(writeBlockRows, f, dest, pitch, width, height, std::cref(src), handedOut,
                                     end);
                // Moved on only once the thread exists, so a band whose thread failed to start is
                // still counted as not handed out.
                handedOut = end;
            }
        }
        catch (const std::system_error&)
        {
            // No thread to be had: this thread does the rest.
        }
        writeBlockRows(f, dest, pitch, width, height, src, 0, std::min(blockRows, band));
        // The rows left over after a failed start; an empty range when all bands were handed out.
        writeBlockRows(f, dest, pitch, width, height, src, handedOut, blockRows);
        // The callers unlock the destination right after this function, so no worker may still be
        // writing.
        for (std::thread& worker : workers)
            worker.join();
        return;
    }
    UINT bpp = bytesPerPixel(f);
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x)
        {
            uint32_t v = pack(f, src.at(x, y, width, height));
            // Copies the low bpp bytes of the packed value, which are the pixel on a little-endian
            // machine. Padding at the end of a row is not touched.
            std::memcpy(dest + size_t(y) * pitch + size_t(x) * bpp, &v, bpp);
        }
}

bool supportedDest(D3DFORMAT f)
{
    return isCompressed(f) || bytesPerPixel(f) != 0;
}

} // namespace

// Scales srcRect onto destRect, or onto the whole surface when that is null. The unnamed palette,
// filter and colour key parameters have no effect: sampling is nearest texel. srcMemory must cover
// srcRect at srcPitch, as its size is not known here.
HRESULT WINAPI D3DXLoadSurfaceFromMemory(LPDIRECT3DSURFACE9 destSurface, const PALETTEENTRY*,
                                         const RECT* destRect, LPCVOID srcMemory, D3DFORMAT srcFormat,
                                         UINT srcPitch, const PALETTEENTRY*, const RECT* srcRect, DWORD,
                                         D3DCOLOR)
{
    if (!destSurface || !srcMemory || !srcRect)
        return D3DERR_INVALIDCALL;
    if (srcFormat != D3DFMT_A8R8G8B8 && srcFormat != D3DFMT_X8R8G8B8)
        return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc;
    if (FAILED(destSurface->GetDesc(&desc)) || !supportedDest(desc.Format))
        return D3DERR_INVALIDCALL;
    RECT whole = {0, 0, LONG(desc.Width), LONG(desc.Height)};
    RECT d = destRect ? *destRect : whole;
    // Empty and reversed rectangles are refused too, so the sizes passed on are at least 1.
    if (d.left < 0 || d.top < 0 || d.right > whole.right || d.bottom > whole.bottom || d.right <= d.left ||
        d.bottom <= d.top || srcRect->right <= srcRect->left || srcRect->bottom <= srcRect->top ||
        srcRect->left < 0 || srcRect->top < 0)
        return D3DERR_INVALIDCALL;
    Source src{static_cast<const uint8_t*>(srcMemory),
               srcPitch,
               srcRect->left,
               srcRect->top,
               srcRect->right - srcRect->left,
               srcRect->bottom - srcRect->top,
               srcFormat == D3DFMT_A8R8G8B8};
    D3DLOCKED_RECT locked;
    // pBits points at the corner of the locked rectangle, so writeImage is given only a size and
    // no destination offset.
    HRESULT hr = destSurface->LockRect(&locked, destRect ? &d : nullptr, 0);
    if (FAILED(hr))
        return hr;
    writeImage(desc.Format, static_cast<uint8_t*>(locked.pBits), locked.Pitch, d.right - d.left,
               d.bottom - d.top, src);
    return destSurface->UnlockRect();
}

// Handles a volume as a stack of images, each written by writeImage; the parameter rules are those
// of D3DXLoadSurfaceFromMemory.
HRESULT WINAPI D3DXLoadVolumeFromMemory(LPDIRECT3DVOLUME9 destVolume, const PALETTEENTRY*,
                                        const D3DBOX* destBox, LPCVOID srcMemory, D3DFORMAT srcFormat,
                                        UINT srcRowPitch, UINT srcSlicePitch, const PALETTEENTRY*,
                                        const D3DBOX* srcBox, DWORD, D3DCOLOR)
{
    if (!destVolume || !srcMemory || !srcBox)
        return D3DERR_INVALIDCALL;
    if (srcFormat != D3DFMT_A8R8G8B8 && srcFormat != D3DFMT_X8R8G8B8)
        return D3DERR_INVALIDCALL;
    D3DVOLUME_DESC desc;
    if (FAILED(destVolume->GetDesc(&desc)) || !supportedDest(desc.Format))
        return D3DERR_INVALIDCALL;
    // D3DBOX lists Left, Top, Right, Bottom and then Front, Back.
    D3DBOX whole = {0, 0, desc.Width, desc.Height, 0, desc.Depth};
    D3DBOX d = destBox ? *destBox : whole;
    // The box members are unsigned, so there is no test for negative values.
    if (d.Right > desc.Width || d.Bottom > desc.Height || d.Back > desc.Depth || d.Right <= d.Left ||
        d.Bottom <= d.Top || d.Back <= d.Front || srcBox->Right <= srcBox->Left ||
        srcBox->Bottom <= srcBox->Top || srcBox->Back <= srcBox->Front)
        return D3DERR_INVALIDCALL;
    D3DLOCKED_BOX locked;
    HRESULT hr = destVolume->LockBox(&locked, destBox ? &d : nullptr, 0);
    if (FAILED(hr))
        return hr;
    UINT depth = d.Back - d.Front, srcDepth = srcBox->Back - srcBox->Front;
    for (UINT z = 0; z < depth; ++z)
    {
        // Nearest source slice, as for texels: 2 slices taken from 8 use slices 0 and 4.
        UINT sz = srcBox->Front + (z * srcDepth) / depth;
        // bits is moved to the chosen slice, so Source itself only deals with two dimensions.
        Source src{static_cast<const uint8_t*>(srcMemory) + size_t(sz) * srcSlicePitch,
                   srcRowPitch,
                   LONG(srcBox->Left),
                   LONG(srcBox->Top),
                   LONG(srcBox->Right - srcBox->Left),
                   LONG(srcBox->Bottom - srcBox->Top),
                   srcFormat == D3DFMT_A8R8G8B8};
        writeImage(desc.Format, static_cast<uint8_t*>(locked.pBits) + size_t(z) * locked.SlicePitch,
                   locked.RowPitch, LONG(d.Right - d.Left), LONG(d.Bottom - d.Top), src);
    }
    return destVolume->UnlockBox();
}
