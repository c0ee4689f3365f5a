// The stand-in's declarations carry the documented Direct3D numbers: stored
// shader caches, scripts and device-layer tables depend on them.
#include "d3d9.h"

#include <gtest/gtest.h>

#include <cstddef>

// Checks the Direct3D 9 declarations against literal numbers in three independent tests: result
// codes, record layouts and packing macros. None of them creates a device.
TEST(D3D9Header, ResultCodesHaveTheirDocumentedValues)
{
    struct Case
    {
        HRESULT value;
        uint32_t expected;
        const char* name;
    };
    const Case cases[] = {
        {D3DERR_INVALIDCALL, 0x8876086Cu, "INVALIDCALL"},
        {D3DERR_NOTAVAILABLE, 0x8876086Au, "NOTAVAILABLE"},
        {D3DERR_OUTOFVIDEOMEMORY, 0x8876017Cu, "OUTOFVIDEOMEMORY"},
        {D3DERR_DEVICELOST, 0x88760868u, "DEVICELOST"},
        {D3DERR_DEVICENOTRESET, 0x88760869u, "DEVICENOTRESET"},
        {D3DERR_WASSTILLDRAWING, 0x8876021Cu, "WASSTILLDRAWING"},
        {E_OUTOFMEMORY, 0x8007000Eu, "E_OUTOFMEMORY"},
        {E_FAIL, 0x80004005u, "E_FAIL"},
        {S_FALSE, 1u, "S_FALSE"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(uint32_t(c.value), c.expected) << c.name;
        // The top bit alone decides failure: S_FALSE is 1, nonzero, yet FAILED must be false for
        // it.
        EXPECT_EQ(FAILED(c.value), (c.expected & 0x80000000u) != 0) << c.name;
    }
}

TEST(D3D9Header, RecordLayoutsMatchTheStoredForms)
{
    // Vertex declarations and matrices are copied byte for byte.
    EXPECT_EQ(sizeof(D3DVERTEXELEMENT9), 8u);
    // Two 16-bit fields fill bytes 0 to 3; four single-byte fields follow, ending with UsageIndex.
    EXPECT_EQ(offsetof(D3DVERTEXELEMENT9, Type), 4u);
    EXPECT_EQ(offsetof(D3DVERTEXELEMENT9, UsageIndex), 7u);
    EXPECT_EQ(sizeof(D3DMATRIX), 64u);
    D3DMATRIX m = {};
    // Element names count from one, row first, so _32 must share storage with m[2][1].
    m._32 = 5.f;
    EXPECT_EQ(m.m[2][1], 5.f);
    EXPECT_EQ(sizeof(D3DVIEWPORT9), 24u);
    EXPECT_EQ(sizeof(D3DLIGHT9), 104u);
    EXPECT_EQ(sizeof(D3DMATERIAL9), 68u);
    // A plain long takes 8 bytes on 64-bit Linux, which would widen every record using these
    // types.
    EXPECT_EQ(sizeof(DWORD), 4u);
    EXPECT_EQ(sizeof(LONG), 4u);
}

TEST(D3D9Header, ColourAndVersionMacrosPack)
{
    EXPECT_EQ(D3DCOLOR_ARGB(0x11, 0x22, 0x33, 0x44), 0x11223344u);
    EXPECT_EQ(D3DCOLOR_XRGB(1, 2, 3), 0xFF010203u);
    // Alpha is the last argument but still lands in the top byte.
    EXPECT_EQ(D3DCOLOR_RGBA(1, 2, 3, 4), 0x04010203u);
    EXPECT_EQ(uint32_t(D3DPS_VERSION(1, 4)), 0xFFFF0104u);
    EXPECT_EQ(uint32_t(D3DVS_VERSION(2, 0)), 0xFFFE0200u);
    EXPECT_EQ(uint32_t(D3DFMT_DXT5), 0x35545844u);
    // Each coordinate set has two bits from bit 16 up, so set 1 shifts by 18.
    EXPECT_EQ(D3DFVF_TEXCOORDSIZE1(1), 3u << 18);
    EXPECT_EQ(int(D3DTS_WORLD), 256);
    const D3DVERTEXELEMENT9 end = D3DDECL_END();
    EXPECT_EQ(end.Stream, 0xFF);
    EXPECT_EQ(end.Type, D3DDECLTYPE_UNUSED);
}
