// D3DXLoadSurfaceFromMemory / D3DXLoadVolumeFromMemory into memory-backed
// surfaces: format conversion and DXT compression checked by decoding.
#include "d3dx9tex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

// A surface over a byte vector; enough of IDirect3DSurface9 for D3DX.
class MemorySurface : public IDirect3DSurface9
{
public:
    // Sizes the buffer as a device would. For DXT formats the pitch is the byte length of one row
    // of 4 x 4 blocks, rounded up, and there are (h + 3) / 4 such rows: a 260-wide DXT1 surface
    // has 65 blocks of 8 bytes, so its pitch is 520. A 4 x 4 DXT5 surface is a single 16-byte
    // block.
    MemorySurface(D3DFORMAT format, UINT w, UINT h) : m_format(format), m_w(w), m_h(h)
    {
        bool dxt = format == D3DFMT_DXT1 || format == D3DFMT_DXT3 || format == D3DFMT_DXT5;
        // Any format not named here counts as 4 bytes per texel, so a test that uses another small
        // format must add it first.
        UINT bpp = format == D3DFMT_R5G6B5 ? 2 : format == D3DFMT_L8 ? 1 : 4;
        m_pitch = dxt ? ((w + 3) / 4) * (format == D3DFMT_DXT1 ? 8 : 16) : w * bpp;
        // The 0xCD fill gives the buffer known non-zero contents, so bytes a load fails to write
        // don't pass for zeroed output.
        bits.assign(size_t(m_pitch) * (dxt ? (h + 3) / 4 : h), 0xCD);
    }
    std::vector<uint8_t> bits;
    // Counted by LockRect and UnlockRect, so a test can check that a load locks once and gives the
    // lock back.
    int locks = 0, unlocks = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // References are not counted: the tests keep these surfaces on the stack, and Release must not
    // delete them.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9**) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return E_NOTIMPL; }
    DWORD STDMETHODCALLTYPE SetPriority(DWORD) override { return 0; }
    DWORD STDMETHODCALLTYPE GetPriority() override { return 0; }
    void STDMETHODCALLTYPE PreLoad() override {}
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT STDMETHODCALLTYPE GetContainer(REFIID, void**) override { return E_NOTIMPL; }
    // Fields other than format and size stay zero, so a caller learns nothing useful here about
    // usage, pool or type.
    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* d) override
    {
        std::memset(d, 0, sizeof *d);
        d->Format = m_format;
        d->Width = m_w;
        d->Height = m_h;
        return S_OK;
    }
    // The rectangle and flags are ignored and the pointer is the first byte of the buffer. That
    // suits the loads in these tests, which pass a null destination rectangle; a test of partial
    // loads would need the offset added, as MemoryVolume::LockBox does.
    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* r, const RECT*, DWORD) override
    {
        ++locks;
        r->Pitch = INT(m_pitch);
        r->pBits = bits.data();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnlockRect() override
    {
        ++unlocks;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDC(HDC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override { return E_NOTIMPL; }

private:
    D3DFORMAT m_format;
    UINT m_w, m_h, m_pitch;
};

// Widens 5 and 6 bit channels to 8 bits by repeating their top bits in the low ones, so that both
// ends of the range are exact: 31 becomes 248 | 7 = 255 and 0 stays 0, while 16 becomes 128 | 4 =
// 132. A plain shift would make white 248.
void decode565(uint16_t v, int c[3])
{
    int r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    c[0] = (r << 3) | (r >> 2);
    c[1] = (g << 2) | (g >> 4);
    c[2] = (b << 3) | (b >> 2);
}

// Decodes texel i of a DXT5 block to ARGB.
uint32_t decodeDxt5(const uint8_t* block, int i)
{
    int a0 = block[0], a1 = block[1];
    // The sixteen 3-bit alpha indices fill 48 bits, lowest byte first. Gathering them in one
    // integer avoids special handling for indices that straddle two bytes; texel 15 sits at bits
    // 45 to 47.
    uint64_t ai = 0;
    for (int k = 0; k < 6; ++k)
        ai |= uint64_t(block[2 + k]) << (8 * k);
    int idx = int((ai >> (3 * i)) & 7);
    int alpha;
    // The order of the end points selects the ramp. With a0 > a1 there are six steps between them:
    // for 255 and 0, index 2 gives (6 * 255 + 1 * 0) / 7 = 218. Otherwise there are four steps
    // between them, and indices 6 and 7 mean exactly 0 and 255.
    if (idx == 0)
        alpha = a0;
    else if (idx == 1)
        alpha = a1;
    else if (a0 > a1)
        alpha = ((8 - idx) * a0 + (idx - 1) * a1) / 7;
    else
        alpha = idx == 6 ? 0 : idx == 7 ? 255 : ((6 - idx) * a0 + (idx - 1) * a1) / 5;
    uint16_t c0, c1;
    uint32_t ci;
    // memcpy reads the fields without alignment or aliasing trouble; the values come out right on
    // a little-endian host, which is the byte order of the format.
    std::memcpy(&c0, block + 8, 2);
    std::memcpy(&c1, block + 10, 2);
    std::memcpy(&ci, block + 12, 4);
    int p0[3], p1[3], c[3];
    decode565(c0, p0);
    decode565(c1, p1);
    // Two bits per texel, texel 0 lowest. The colour half of a DXT5 block uses four colours
    // whatever the order of c0 and c1, so there is no three-colour case here; this function can't
    // decode DXT1 blocks that use it.
    int sel = int((ci >> (2 * i)) & 3);
    for (int k = 0; k < 3; ++k)
        c[k] = sel == 0   ? p0[k]
               : sel == 1 ? p1[k]
               : sel == 2 ? (2 * p0[k] + p1[k]) / 3
                          : (p0[k] + 2 * p1[k]) / 3;
    return uint32_t(alpha) << 24 | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]);
}

// Returns a signed int, so that the difference of two channels can go below zero instead of
// wrapping round.
int channel(uint32_t v, int shift)
{
    return int((v >> shift) & 0xFF);
}

} // namespace

TEST(D3DXSurface, ConvertsArgbIntoTheDestinationFormat)
{
    // 4x4 source: four horizontal bands of distinct colours and alphas.
    const uint32_t bands[4] = {0xFFFF0000u, 0x8000FF00u, 0x400000FFu, 0x00FFFFFFu};
    std::vector<uint32_t> src(16);
    // i / 4 is the row, so each band is one texel high and a mistake in the row pitch shows up as
    // a wrong colour.
    for (int i = 0; i < 16; ++i)
        src[size_t(i)] = bands[i / 4];
    RECT whole = {0, 0, 4, 4};

    MemorySurface argb(D3DFMT_A8R8G8B8, 4, 4);
    // 16 is the source pitch in bytes: 4 texels of 4 bytes.
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(&argb, nullptr, nullptr, src.data(), D3DFMT_A8R8G8B8, 16, nullptr,
                                        &whole, D3DX_FILTER_NONE, 0),
              S_OK);
    EXPECT_EQ(std::memcmp(argb.bits.data(), src.data(), 64), 0);
    EXPECT_EQ(argb.locks, 1);
    EXPECT_EQ(argb.unlocks, 1);

    MemorySurface rgb565(D3DFMT_R5G6B5, 4, 4);
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(&rgb565, nullptr, nullptr, src.data(), D3DFMT_A8R8G8B8, 16, nullptr,
                                        &whole, D3DX_FILTER_NONE, 0),
              S_OK);
    // Alpha is dropped, not multiplied in: the last band has alpha 0 and must still come out as
    // full white.
    const uint16_t expected565[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    for (int row = 0; row < 4; ++row)
    {
        uint16_t v;
        // A 565 row is 4 * 2 = 8 bytes, so this reads the first texel of each row.
        std::memcpy(&v, &rgb565.bits[size_t(row) * 8], 2);
        EXPECT_EQ(v, expected565[row]) << row;
    }

    // DXT5: a block whose colours lie on one line (as a gradient does) decodes
    // back within 565 and interpolation precision (12 units of colour) and the
    // 8-step alpha ramp (half a step of 255 / 7, 19 units).
    std::vector<uint32_t> ramp(16);
    const uint32_t alphas[4] = {255, 128, 64, 0};
    for (int i = 0; i < 16; ++i)
    {
        // Colour depends on the column alone and alpha on the row alone. Over k = 0 to 3 red runs
        // 0, 85, 170, 255, green 0, 40, 80, 120 and blue 255, 170, 85, 0: evenly spaced points on
        // one line, which two end points and two blends can represent.
        uint32_t k = uint32_t(i % 4);
        ramp[size_t(i)] = alphas[i / 4] << 24 | (k * 85) << 16 | (k * 40) << 8 | (255 - k * 85);
    }
    MemorySurface dxt5(D3DFMT_DXT5, 4, 4);
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(&dxt5, nullptr, nullptr, ramp.data(), D3DFMT_A8R8G8B8, 16, nullptr,
                                        &whole, D3DX_FILTER_NONE, 0),
              S_OK);
    for (int i = 0; i < 16; ++i)
    {
        uint32_t got = decodeDxt5(dxt5.bits.data(), i), want = ramp[size_t(i)];
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(channel(got, shift), channel(want, shift), 12) << "texel " << i << " shift " << shift;
        EXPECT_NEAR(channel(got, 24), channel(want, 24), 19) << "texel " << i;
    }
}

// A large image is compressed in bands of block rows on several threads; every
// block must still be the block its own 4 x 4 texels give alone. The size
// leaves uneven bands (129 block rows, 65 block columns).
TEST(D3DXSurface, LargeImagesCompressBlockForBlockAsSmallOnes)
{
    const UINT width = 260, height = 516;
    std::vector<uint32_t> image(size_t(width) * height);
    // A fixed seed and unsigned wrap-around give the same noise on each run, so a failing block
    // can be reproduced.
    uint32_t state = 12345;
    for (size_t i = 0; i < image.size(); ++i)
    {
        state = state * 1103515245u + 12345u;
        // Smooth where the row is even, noisy elsewhere: both kinds of block.
        const uint32_t x = uint32_t(i % width), y = uint32_t(i / width);
        // y / 4 is the block row, so a block is wholly smooth or wholly noisy: rows 0 to 3 are
        // smooth, rows 4 to 7 noisy. Noise also covers the alpha byte, while smooth texels are
        // opaque.
        image[i] = (y / 4) % 2 ? state : 0xFF000000u | (x & 0xFF) << 16 | (y & 0xFF) << 8 | ((x + y) & 0xFF);
    }
    const RECT whole = {0, 0, LONG(width), LONG(height)};
    for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT5})
    {
        SCOPED_TRACE(format == D3DFMT_DXT1 ? "DXT1" : "DXT5");
        MemorySurface big(format, width, height);
        ASSERT_EQ(D3DXLoadSurfaceFromMemory(&big, nullptr, nullptr, image.data(), D3DFMT_A8R8G8B8, width * 4,
                                            nullptr, &whole, D3DX_FILTER_NONE, 0),
                  S_OK);
        const size_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
        int differing = 0;
        for (UINT by = 0; by < height / 4; ++by)
            for (UINT bx = 0; bx < width / 4; ++bx)
            {
                MemorySurface one(format, 4, 4);
                // The source pointer and pitch stay those of the large image; the rectangle alone
                // picks out the 4 x 4 texels. Both loads therefore read the same memory.
                const RECT block = {LONG(bx * 4), LONG(by * 4), LONG(bx * 4 + 4), LONG(by * 4 + 4)};
                ASSERT_EQ(D3DXLoadSurfaceFromMemory(&one, nullptr, nullptr, image.data(), D3DFMT_A8R8G8B8,
                                                    width * 4, nullptr, &block, D3DX_FILTER_NONE, 0),
                          S_OK);
                // Blocks are stored row by row without gaps. For DXT5, block column 1 in block row
                // 2 starts at 2 * 65 * 16 + 16 = 2096.
                const size_t offset = size_t(by) * (width / 4) * blockBytes + size_t(bx) * blockBytes;
                // Mismatches are summed and checked once per format, so a broken compressor
                // reports one number instead of thousands of failures.
                differing += std::memcmp(big.bits.data() + offset, one.bits.data(), blockBytes) != 0;
            }
        EXPECT_EQ(differing, 0);
    }
}

// Stretches 2 x 2 texels over 4 x 4 without blending, then checks that a non-matching source
// format and a missing source rectangle are refused.
TEST(D3DXSurface, NoFilterSamplesTheNearestTexelAndRefusesOtherSources)
{
    const uint32_t src[4] = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u}; // 2x2
    RECT whole = {0, 0, 2, 2};
    MemorySurface big(D3DFMT_A8R8G8B8, 4, 4);
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(&big, nullptr, nullptr, src, D3DFMT_A8R8G8B8, 8, nullptr, &whole,
                                        D3DX_FILTER_NONE, 0),
              S_OK);
    uint32_t texel;
    // Destination texel (3, 3) maps to source 3 * 2 / 4 = 1 on both axes, which is the fourth
    // value. Texel (1, 1) below maps to 1 * 2 / 4 = 0, the first.
    std::memcpy(&texel, &big.bits[size_t(3) * 16 + 3 * 4], 4);
    EXPECT_EQ(texel, 0xFF000004u);
    std::memcpy(&texel, &big.bits[size_t(1) * 16 + 1 * 4], 4);
    EXPECT_EQ(texel, 0xFF000001u);

    EXPECT_EQ(D3DXLoadSurfaceFromMemory(&big, nullptr, nullptr, src, D3DFMT_R5G6B5, 8, nullptr, &whole,
                                        D3DX_FILTER_NONE, 0),
              D3DERR_INVALIDCALL);
    // Raw memory carries no dimensions, so the source rectangle can't be left out the way the
    // destination one can.
    EXPECT_EQ(D3DXLoadSurfaceFromMemory(&big, nullptr, nullptr, src, D3DFMT_A8R8G8B8, 8, nullptr, nullptr,
                                        D3DX_FILTER_NONE, 0),
              D3DERR_INVALIDCALL);
}

namespace
{

// A volume over a byte vector whose LockBox honours the box, as a device's does.
class MemoryVolume : public IDirect3DVolume9
{
public:
    // Widening the first factor to size_t makes the whole product size_t. A 2 x 2 x 3 volume takes
    // 48 bytes, 4 per texel.
    MemoryVolume(UINT w, UINT h, UINT d) : m_w(w), m_h(h), m_d(d), bits(size_t(w) * h * d * 4, 0) {}
    UINT m_w, m_h, m_d;
    std::vector<uint8_t> bits;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9**) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainer(REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDesc(D3DVOLUME_DESC* d) override
    {
        std::memset(d, 0, sizeof *d);
        d->Format = D3DFMT_A8R8G8B8;
        d->Width = m_w;
        d->Height = m_h;
        d->Depth = m_d;
        return S_OK;
    }
    // The pitches describe the whole volume even when a box is given; just the pointer moves to
    // the box's first texel. In a 2 x 2 x 3 volume a box with Front 2 starts at byte 2 * 16 = 32.
    // The box must lie inside the volume, since no range is checked here.
    HRESULT STDMETHODCALLTYPE LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD) override
    {
        locked->RowPitch = INT(m_w * 4);
        locked->SlicePitch = INT(m_w * m_h * 4);
        size_t offset = box ? size_t(box->Front) * locked->SlicePitch + size_t(box->Top) * locked->RowPitch +
                                  size_t(box->Left) * 4
                            : 0;
        locked->pBits = bits.data() + offset;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnlockBox() override { return S_OK; }
};

} // namespace

TEST(D3DXSurface, VolumeSlicesLandInTheirBoxes)
{
    MemoryVolume volume(2, 2, 3);
    // Load slice images one by one, as the texture code does: slice i into the
    // box from depth i to i + 1.
    for (UINT slice = 0; slice < 3; ++slice)
    {
        // Each texel encodes its own place: the second-lowest hex digit is the index in the slice
        // and the lowest is the slice. Texel 3 of slice 2 is 0xFF000032, so a misplaced texel
        // tells where it came from.
        const uint32_t image[4] = {0xFF000000u | slice, 0xFF000010u | slice, 0xFF000020u | slice,
                                   0xFF000030u | slice};
        D3DBOX dest = {0, 0, 2, 2, slice, slice + 1};
        // The fields run left, top, right, bottom, front, back. The source depth stays 0 to 1
        // because each image is a single slice, with a row pitch of 8 and a slice pitch of 16.
        D3DBOX src = {0, 0, 2, 2, 0, 1};
        ASSERT_EQ(D3DXLoadVolumeFromMemory(&volume, nullptr, &dest, image, D3DFMT_A8R8G8B8, 8, 16, nullptr,
                                           &src, D3DX_FILTER_NONE, 0),
                  S_OK);
    }
    // Read back after all the loads, so a later slice that overwrote an earlier one is noticed.
    // Texel 3 of slice 2 lies at byte (2 * 4 + 3) * 4 = 44.
    for (UINT slice = 0; slice < 3; ++slice)
        for (UINT i = 0; i < 4; ++i)
        {
            uint32_t v;
            std::memcpy(&v, &volume.bits[(size_t(slice) * 4 + i) * 4], 4);
            EXPECT_EQ(v, 0xFF000000u | (i * 0x10u) | slice) << slice << " " << i;
        }
    // Front 3 is the first depth past the end of a volume of depth 3, so the load must fail.
    D3DBOX outside = {0, 0, 2, 2, 3, 4};
    D3DBOX src = {0, 0, 2, 2, 0, 1};
    const uint32_t image[4] = {};
    EXPECT_EQ(D3DXLoadVolumeFromMemory(&volume, nullptr, &outside, image, D3DFMT_A8R8G8B8, 8, 16, nullptr,
                                       &src, D3DX_FILTER_NONE, 0),
              D3DERR_INVALIDCALL);
}
