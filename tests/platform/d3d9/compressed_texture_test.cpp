// Block-compressed textures (DXT1, DXT3, DXT5): locked memory in 4 x 4 blocks
// at a row-of-blocks pitch, and what each block decodes to when sampled, for
// 2D, cube and volume textures. Decoded texels are exact: every expected
// colour below is the format's own interpolation of 5/6-bit endpoints
// expanded to 8 bits, so no tolerance is allowed.
#include "device_fixture.h"

#include <cstring>

namespace
{
// Endpoints in R5G6B5 and their 8-bit expansions.
constexpr uint16_t kRed565 = 0xF800, kBlue565 = 0x001F;

struct Block
{
    uint8_t bytes[16] = {};
};

// The colour half of a block: endpoints c0, c1 and sixteen 2-bit indices.
void putColour(uint8_t* out, uint16_t c0, uint16_t c1, uint32_t indices)
{
    std::memcpy(out, &c0, 2);
    std::memcpy(out + 2, &c1, 2);
    std::memcpy(out + 4, &indices, 4);
}

void putExplicitAlpha(uint8_t* out, uint64_t nibbles)
{
    std::memcpy(out, &nibbles, 8);
}

void putInterpolatedAlpha(uint8_t* out, uint8_t a0, uint8_t a1, uint64_t indices)
{
    out[0] = a0;
    out[1] = a1;
    for (int k = 0; k < 6; ++k)
        out[2 + k] = uint8_t(indices >> (8 * k));
}

// Sixteen 3-bit indices all equal to `index`, or (index < 0) equal to the
// texel's column.
uint64_t alphaIndices(int index)
{
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i)
        bits |= uint64_t(index < 0 ? i % 4 : index) << (3 * i);
    return bits;
}

// A block of one colour (R5G6B5) and one alpha.
Block flatBlock(D3DFORMAT format, uint16_t colour, uint8_t alpha)
{
    Block b;
    if (format == D3DFMT_DXT1)
    {
        putColour(b.bytes, colour, colour, 0);
        return b;
    }
    if (format == D3DFMT_DXT3)
        putExplicitAlpha(b.bytes, alpha >> 4 == 0 ? 0 : 0x1111111111111111ull * (alpha >> 4));
    else
        putInterpolatedAlpha(b.bytes, alpha, alpha, 0);
    putColour(b.bytes + 8, colour, colour, 0);
    return b;
}

unsigned blockSize(D3DFORMAT format)
{
    return format == D3DFMT_DXT1 ? 8 : 16;
}

// Writes `blocks` (rows of `across` blocks) at the locked pitch.
void writeBlocks(void* bits, INT pitch, D3DFORMAT format, const std::vector<Block>& blocks, unsigned across)
{
    for (size_t i = 0; i < blocks.size(); ++i)
        std::memcpy(static_cast<uint8_t*>(bits) + (i / across) * size_t(pitch) +
                        (i % across) * blockSize(format),
                    blocks[i].bytes, blockSize(format));
}
} // namespace

TEST_F(DeviceTest, BlockCompressedTexelsDecodeAsTheirFormatSays)
{
    // Four blocks over an 8 x 8 texture, red (c0) and blue (c1) endpoints:
    // A all index 0, B all index 1, C all index 2, D index 2 in rows 0-1 and
    // index 3 in rows 2-3. DXT1's D has its endpoints swapped (c0 <= c1), which
    // is the three-colour mode with transparent black at index 3; DXT3 and
    // DXT5 have the swap too, but they always interpolate four colours.
    struct Case
    {
        D3DFORMAT format;
        uint32_t a, b, c;    // 0xAARRGGBB of the flat blocks
        uint32_t dTop[4];    // block D, rows 0-1, columns 0-3
        uint32_t dBottom[4]; // block D, rows 2-3
    };
    const Case cases[] = {
        {D3DFMT_DXT1,
         0xFFFF0000,
         0xFF0000FF,
         0xFFAA0055,
         {0xFF7F007F, 0xFF7F007F, 0xFF7F007F, 0xFF7F007F},
         {0, 0, 0, 0}},
        // Alpha: A nibble 15, B 8, C 0, D the column's nibble (0, 1, 2, 3) x 17.
        {D3DFMT_DXT3,
         0xFFFF0000,
         0x880000FF,
         0x00AA0055,
         {0x005500AA, 0x115500AA, 0x225500AA, 0x335500AA},
         {0x00AA0055, 0x11AA0055, 0x22AA0055, 0x33AA0055}},
        // Alpha: A 255, B index 2 of (255, 0) = 218, C index 7 of the six-value
        // mode (a0 <= a1) = 255, D the column's index of (200, 100): 200, 100, 185, 171.
        {D3DFMT_DXT5,
         0xFFFF0000,
         0xDA0000FF,
         0xFFAA0055,
         {0xC85500AA, 0x645500AA, 0xB95500AA, 0xAB5500AA},
         {0xC8AA0055, 0x64AA0055, 0xB9AA0055, 0xABAA0055}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        std::vector<Block> blocks(4);
        const bool dxt1 = c.format == D3DFMT_DXT1;
        uint8_t* colour[4];
        for (int i = 0; i < 4; ++i)
            colour[i] = blocks[i].bytes + (dxt1 ? 0 : 8);
        putColour(colour[0], kRed565, kBlue565, 0x00000000);
        putColour(colour[1], kRed565, kBlue565, 0x55555555);
        putColour(colour[2], kRed565, kBlue565, 0xAAAAAAAA);
        putColour(colour[3], kBlue565, kRed565, 0xFFFFAAAA);
        if (c.format == D3DFMT_DXT3)
        {
            putExplicitAlpha(blocks[0].bytes, 0xFFFFFFFFFFFFFFFFull);
            putExplicitAlpha(blocks[1].bytes, 0x8888888888888888ull);
            putExplicitAlpha(blocks[2].bytes, 0);
            putExplicitAlpha(blocks[3].bytes, 0x3210321032103210ull);
        }
        else if (c.format == D3DFMT_DXT5)
        {
            putInterpolatedAlpha(blocks[0].bytes, 255, 0, alphaIndices(0));
            putInterpolatedAlpha(blocks[1].bytes, 255, 0, alphaIndices(2));
            putInterpolatedAlpha(blocks[2].bytes, 0, 255, alphaIndices(7));
            putInterpolatedAlpha(blocks[3].bytes, 200, 100, alphaIndices(-1));
        }

        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        EXPECT_EQ(locked.Pitch, INT(2 * blockSize(c.format))) << "a row of two blocks";
        writeBlocks(locked.pBits, locked.Pitch, c.format, blocks, 2);
        ASSERT_EQ(texture->UnlockRect(0), D3D_OK);

        device->SetTexture(0, texture);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        drawRhwQuad(0, 0, 8, 8, 0xFFFFFFFF);
        ASSERT_EQ(device->EndScene(), D3D_OK);
        const std::vector<uint32_t> pixels = readBackBuffer();
        ASSERT_EQ(pixels.size(), 64u);
        for (unsigned y = 0; y < 8; ++y)
            for (unsigned x = 0; x < 8; ++x)
            {
                uint32_t expected;
                if (y < 4)
                    expected = x < 4 ? c.a : c.b;
                else if (x < 4)
                    expected = c.c;
                else
                    expected = y < 6 ? c.dTop[x - 4] : c.dBottom[x - 4];
                EXPECT_EQ(pixels[y * 8 + x], expected) << std::hex << "pixel " << x << "," << y;
            }
        device->SetTexture(0, nullptr);
        EXPECT_EQ(texture->Release(), 0u);
    }
}

TEST_F(DeviceTest, BlockCompressedLocksCountInBlocks)
{
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device->CreateTexture(6, 8, 1, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &texture, nullptr),
              D3DERR_INVALIDCALL)
        << "the top level is whole blocks";
    ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    ASSERT_EQ(texture->GetLevelCount(), 4u);
    D3DLOCKED_RECT whole, part;
    ASSERT_EQ(texture->LockRect(0, &whole, nullptr, D3DLOCK_READONLY), D3D_OK);
    texture->UnlockRect(0);
    const RECT lower = {4, 4, 8, 8}, misaligned = {2, 0, 6, 4};
    ASSERT_EQ(texture->LockRect(0, &part, &lower, 0), D3D_OK);
    EXPECT_EQ(static_cast<uint8_t*>(part.pBits) - static_cast<uint8_t*>(whole.pBits), whole.Pitch + 16);
    texture->UnlockRect(0);
    EXPECT_EQ(texture->LockRect(0, &part, &misaligned, 0), D3DERR_INVALIDCALL);
    // Levels below 4 texels still take a whole block.
    ASSERT_EQ(texture->LockRect(3, &part, nullptr, 0), D3D_OK);
    EXPECT_EQ(part.Pitch, 16);
    texture->UnlockRect(3);
    EXPECT_EQ(texture->Release(), 0u);

    IDirect3DVolumeTexture9* volume = nullptr;
    ASSERT_EQ(device->CreateVolumeTexture(8, 4, 3, 1, 0, D3DFMT_DXT3, D3DPOOL_MANAGED, &volume, nullptr),
              D3D_OK);
    D3DLOCKED_BOX box;
    ASSERT_EQ(volume->LockBox(0, &box, nullptr, 0), D3D_OK);
    EXPECT_EQ(box.RowPitch, 32);
    EXPECT_EQ(box.SlicePitch, 32) << "one row of blocks a slice";
    volume->UnlockBox(0);
    EXPECT_EQ(volume->Release(), 0u);
}

TEST_F(DeviceTest, CompressedCubeFacesAndVolumeSlicesSample)
{
    const uint16_t colours565[6] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0x07FF, 0xF81F};
    const uint32_t colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    for (unsigned face = 0; face < 6; ++face)
    {
        D3DLOCKED_RECT locked;
        ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, 0), D3D_OK);
        EXPECT_EQ(locked.Pitch, 8);
        writeBlocks(locked.pBits, locked.Pitch, D3DFMT_DXT1, {flatBlock(D3DFMT_DXT1, colours565[face], 255)},
                    1);
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
    IDirect3DVolumeTexture9* volume = nullptr;
    ASSERT_EQ(device->CreateVolumeTexture(4, 4, 2, 1, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &volume, nullptr),
              D3D_OK);
    D3DLOCKED_BOX box;
    ASSERT_EQ(volume->LockBox(0, &box, nullptr, 0), D3D_OK);
    for (unsigned slice = 0; slice < 2; ++slice)
        writeBlocks(static_cast<uint8_t*>(box.pBits) + slice * box.SlicePitch, box.RowPitch, D3DFMT_DXT5,
                    {flatBlock(D3DFMT_DXT5, colours565[slice + 3], slice ? 0x80 : 0xFF)}, 1);
    volume->UnlockBox(0);

    device->SetTexture(0, cube);
    device->SetTexture(1, volume);
    ShaderTrans::Sampler cubeSampler, volumeSampler;
    cubeSampler.reg = 0;
    cubeSampler.kind = ShaderTrans::SamplerKind::Cube;
    volumeSampler.reg = 1;
    volumeSampler.kind = ShaderTrans::SamplerKind::Volume;
    // Row 0: pixel column x (0..5) looks along +X, -X, +Y, -Y, +Z, -Z; row 1:
    // columns 0 and 1 show volume slices 0 and 1.
    IDirect3DPixelShader9* ps = pixelShader(
        "    int x = int(lf_TEXCOORD0.x * 8.0), y = int(lf_TEXCOORD0.y * 8.0);\n"
        "    vec3 dirs[6] = vec3[6](vec3(1,0,0), vec3(-1,0,0), vec3(0,1,0), vec3(0,-1,0), vec3(0,0,1), "
        "vec3(0,0,-1));\n"
        "    vec4 c = vec4(0.0);\n"
        "    if (y == 0 && x < 6) c = texture(lf_s0, dirs[x]);\n"
        "    if (y == 1 && x < 2) c = texture(lf_s1, vec3(0.5, 0.5, (float(x) + 0.5) / 2.0));\n"
        "    lf_FragColor0 = lf_pixelEpilogue(c);\n",
        {ShaderTrans::VaryingTexCoord0},
        "layout(binding = 0) uniform samplerCube lf_s0;\nlayout(binding = 1) uniform sampler3D lf_s1;\n", 0,
        {cubeSampler, volumeSampler});
    ASSERT_NE(ps, nullptr);
    device->SetPixelShader(ps);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    drawRhwQuad(0, 0, 8, 8, 0xFFFFFFFF);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    const std::vector<uint32_t> pixels = readBackBuffer();
    ASSERT_EQ(pixels.size(), 64u);
    for (unsigned face = 0; face < 6; ++face)
        EXPECT_EQ(pixels[face], colours[face]) << "face " << face;
    EXPECT_EQ(pixels[8], colours[3]) << "slice 0";
    EXPECT_EQ(pixels[9], (colours[4] & 0xFFFFFF) | 0x80000000u) << "slice 1";
    device->SetPixelShader(nullptr);
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
    ps->Release();
    EXPECT_EQ(cube->Release(), 0u);
    EXPECT_EQ(volume->Release(), 0u);
}
