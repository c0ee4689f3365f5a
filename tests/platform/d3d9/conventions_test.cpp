// Direct3D conventions the device reproduces on GL, one small fixture each:
// pixel centres, the y origin, depth range, culling, wireframe, stencil wraps.
// Clears and point-sampled copies are exact; drawn colours allow 2 in 8-bit
// units for the rasteriser's rounding.
#include "device_fixture.h"

#include "d3d9_standin.h"

#include <cstring>

namespace
{
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kBlack = 0xFF000000;

IDirect3DTexture9* makeTexture(IDirect3DDevice9* device, UINT w, UINT h, const std::vector<uint32_t>& texels,
                               D3DPOOL pool = D3DPOOL_MANAGED)
{
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, pool, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < h; ++y)
        memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &texels[y * w], w * 4);
    texture->UnlockRect(0);
    return texture;
}
} // namespace

TEST_F(DeviceTest, PretransformedQuadReproducesEveryTexelOfAPointSampledTexture)
{
    destroyDevice();
    createDevice(4, 4, D3DFMT_A8R8G8B8);
    std::vector<uint32_t> texels(16);
    for (unsigned i = 0; i < 16; ++i)
        texels[i] = 0xFF000000u | (i * 16u << 16) | ((255 - i * 16u) << 8) | (i * 7u);
    IDirect3DTexture9* texture = makeTexture(device, 4, 4, texels);
    device->SetTexture(0, texture);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    drawRhwQuad(0, 0, 4, 4, 0xFFFFFFFF);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    const std::vector<uint32_t> pixels = readBackBuffer();
    ASSERT_EQ(pixels.size(), 16u);
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(pixels[i], texels[i]) << "pixel " << i;
    texture->Release();
}

TEST_F(DeviceTest, TopOfClipSpaceIsRowZeroOfEveryTarget)
{
    // A red quad over the top-left quarter of clip space (x < 0, y > 0).
    const XyzVertex quad[4] = {
        {-1.f, 1.f, 0.5f, kRed}, {0.f, 1.f, 0.5f, kRed}, {-1.f, 0.f, 0.5f, kRed}, {0.f, 0.f, 0.5f, kRed}};
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetFVF(kXyzFvf);

    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                    nullptr),
              D3D_OK);
    IDirect3DSurface9* targetSurface = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, &targetSurface), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    device->GetRenderTarget(0, &back);

    for (IDirect3DSurface9* surface : {back, targetSurface})
    {
        device->SetRenderTarget(0, surface);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.f, 0);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(XyzVertex)), D3D_OK);
        const std::vector<uint32_t> pixels = readTarget(surface);
        EXPECT_EQ(pixels[0], kRed);           // row 0, left
        EXPECT_EQ(pixels[7], kBlack);         // row 0, right
        EXPECT_EQ(pixels[7 * 8 + 0], kBlack); // last row, left
    }

    // Sampling the target puts its row 0 at v = 0, the top of a drawn quad.
    device->SetRenderTarget(0, back);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
    device->SetTexture(0, target);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    drawRhwQuad(0, 0, 8, 8, 0xFFFFFFFF);
    const std::vector<uint32_t> pixels = readBackBuffer();
    EXPECT_EQ(pixels[0], kRed);
    EXPECT_EQ(pixels[7 * 8 + 0], kBlack);
    device->SetTexture(0, nullptr);
    targetSurface->Release();
    target->Release();
    back->Release();
}

TEST_F(DeviceTest, ViewportDepthRangeMapsClipDepthIntoMinZMaxZ)
{
    // A quad at clip z = 0 through a viewport with MinZ 0.5 lands at depth 0.5:
    // a later quad at 0.4 (full range) passes LESS, one at 0.6 does not.
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.f, 0);
    D3DVIEWPORT9 vp = {0, 0, width, height, 0.5f, 1.f};
    ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
    device->SetFVF(kXyzFvf);
    const auto quad = [&](float z, D3DCOLOR c, float x0, float x1)
    {
        const XyzVertex v[4] = {{x0, 1.f, z, c}, {x1, 1.f, z, c}, {x0, -1.f, z, c}, {x1, -1.f, z, c}};
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(XyzVertex)), D3D_OK);
    };
    quad(0.f, kRed, -1.f, 1.f);
    vp.MinZ = 0.f;
    device->SetViewport(&vp);
    quad(0.4f, kGreen, -1.f, 0.f); // left half: in front of 0.5
    quad(0.6f, kBlue, 0.f, 1.f);   // right half: behind
    const std::vector<uint32_t> pixels = readBackBuffer();
    EXPECT_EQ(pixels[4 * width + 1], kGreen);
    EXPECT_EQ(pixels[4 * width + 6], kRed);
}

TEST_F(DeviceTest, CullModesNameTheWindingOnScreen)
{
    // Left triangle clockwise on screen (y down), right one counter-clockwise.
    const RhwVertex tris[6] = {
        {0, 0, 0, 1, kRed, 0, 0},   {4, 0, 0, 1, kRed, 0, 0},   {0, 8, 0, 1, kRed, 0, 0},
        {4, 0, 0, 1, kGreen, 0, 0}, {4, 8, 0, 1, kGreen, 0, 0}, {8, 0, 0, 1, kGreen, 0, 0},
    };
    device->SetFVF(kRhwFvf);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    struct Case
    {
        DWORD cull;
        bool leftDrawn, rightDrawn;
    };
    const Case cases[] = {{D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
    for (const Case& c : cases)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
        device->SetRenderState(D3DRS_CULLMODE, c.cull);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, tris, sizeof(RhwVertex)), D3D_OK);
        const std::vector<uint32_t> pixels = readBackBuffer();
        EXPECT_EQ(pixels[1 * width + 1], c.leftDrawn ? kRed : kBlack) << c.cull;
        EXPECT_EQ(pixels[1 * width + 5], c.rightDrawn ? kGreen : kBlack) << c.cull;
    }
}

TEST_F(DeviceTest, WireframeDegenerateTriangleDrawsItsEdge)
{
    // All three vertices on row 3: zero area, but its edge is a line.
    const RhwVertex tri[3] = {
        {1, 3, 0, 1, kGreen, 0, 0}, {6, 3, 0, 1, kGreen, 0, 0}, {3, 3, 0, 1, kGreen, 0, 0}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetFVF(kRhwFvf);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(RhwVertex)), D3D_OK);
    const std::vector<uint32_t> pixels = readBackBuffer();
    unsigned lit = 0;
    for (unsigned x = 0; x < width; ++x)
        lit += pixels[3 * width + x] == kGreen;
    EXPECT_GE(lit, 4u);
    EXPECT_EQ(pixels[0], kBlack);
}

TEST_F(DeviceTest, StencilWrapOperationsWrapInsteadOfSaturating)
{
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    struct Case
    {
        DWORD clearValue, op, expected;
    };
    const Case cases[] = {
        {0, D3DSTENCILOP_DECR, 255},      {255, D3DSTENCILOP_INCR, 0},       {0, D3DSTENCILOP_DECRSAT, 0},
        {255, D3DSTENCILOP_INCRSAT, 255}, {0x0F, D3DSTENCILOP_INVERT, 0xF0},
    };
    for (const Case& c : cases)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, kBlack, 1.f, c.clearValue);
        device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
        device->SetRenderState(D3DRS_STENCILPASS, c.op);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
        drawRhwQuad(0, 0, 4, 8, kRed);
        // Then only where the stencil now equals the expected value turns green.
        device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
        device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        device->SetRenderState(D3DRS_STENCILREF, c.expected);
        drawRhwQuad(0, 0, 8, 8, kGreen);
        const std::vector<uint32_t> pixels = readBackBuffer();
        EXPECT_EQ(pixels[2 * width + 1], kGreen) << "op " << c.op;
        EXPECT_EQ(pixels[2 * width + 6], c.clearValue == c.expected ? kGreen : kBlack) << "op " << c.op;
    }
}

TEST_F(DeviceTest, TwoSidedStencilKeepsEachFaceAndSendsSeparateCallsOnlyWhenTheFacesDiffer)
{
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, kBlack, 1.f, 5);
    auto separateCalls = [&] { return D3D9StandIn::bindingCalls(device).stencilSeparate; };

    // Front faces (clockwise on screen) increment, back faces decrement. The
    // quad drawn with its x reversed winds the other way.
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    device->SetRenderState(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_DECR);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    const unsigned before = separateCalls();
    drawRhwQuad(0, 0, 4, 8, kRed);
    drawRhwQuad(8, 0, 4, 8, kRed);
    EXPECT_GT(separateCalls(), before) << "the faces differ: one call per face";

    // Equal faces again: one call serves both.
    device->SetRenderState(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_INCR);
    const unsigned equal = separateCalls();
    drawRhwQuad(0, 0, 1, 1, kRed);
    device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    struct Case
    {
        DWORD ref;
        unsigned x; // a pixel that must pass
        unsigned other;
    };
    const Case cases[] = {{6, 2, 6}, {4, 6, 2}};
    for (const Case& c : cases)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
        device->SetRenderState(D3DRS_STENCILREF, c.ref);
        drawRhwQuad(0, 0, 8, 8, kGreen);
        const std::vector<uint32_t> pixels = readBackBuffer();
        EXPECT_EQ(pixels[4 * width + c.x], kGreen) << "stencil " << c.ref;
        EXPECT_EQ(pixels[4 * width + c.other], kBlack) << "stencil " << c.ref;
    }
    EXPECT_EQ(separateCalls(), equal) << "equal faces and one-sided stencil send one call for both";
}

// A draw sets the stencil function and operations of the faces it shows
// only; a face left behind must still be up to date for the next draw that
// shows it, even when no state changed in between.
TEST_F(DeviceTest, StencilOfAFaceCulledAwayReachesTheNextDrawThatShowsIt)
{
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, kBlack, 1.f, 0);
    // A counter-clockwise quad under CULL_CW shows its back faces only: the
    // increment reaches the whole target.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    drawRhwQuad(8, 0, 0, 8, kRed);
    // Lines are front-facing: with the same states, row 3 is incremented again.
    const RhwVertex line[2] = {{0, 3, 0, 1, kRed, 0, 0}, {8, 3, 0, 1, kRed, 0, 0}};
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof(RhwVertex)), D3D_OK);

    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    const struct
    {
        DWORD ref;
        unsigned row;   // a row that must pass
        unsigned other; // a row that must not
    } cases[] = {{2, 3, 5}, {1, 5, 3}};
    for (const auto& c : cases)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
        device->SetRenderState(D3DRS_STENCILREF, c.ref);
        drawRhwQuad(0, 0, 8, 8, kGreen);
        const std::vector<uint32_t> pixels = readBackBuffer();
        EXPECT_EQ(pixels[c.row * width + 4], kGreen) << "stencil " << c.ref;
        EXPECT_EQ(pixels[c.other * width + 4], kBlack) << "stencil " << c.ref;
    }
}

// Passes that alternate the culled side, each with its own operations (the
// shadow-volume and wedge passes): the side culled away keeps its operations
// in GL, so a steady round sends only what changed on the side shown.
TEST_F(DeviceTest, CulledPassesSendOnlyTheShownFacesStencil)
{
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    auto pass = [&](DWORD cull, DWORD zfail, DWORD zpass)
    {
        device->SetRenderState(D3DRS_CULLMODE, cull);
        device->SetRenderState(D3DRS_STENCILZFAIL, zfail);
        device->SetRenderState(D3DRS_STENCILPASS, zpass);
        if (cull == D3DCULL_CCW)
            drawRhwQuad(0, 0, 8, 8, kRed); // clockwise: front faces
        else
            drawRhwQuad(8, 0, 0, 8, kRed); // counter-clockwise: back faces
    };
    auto round = [&]
    {
        pass(D3DCULL_CCW, D3DSTENCILOP_DECR, D3DSTENCILOP_ZERO);
        pass(D3DCULL_CW, D3DSTENCILOP_INCR, D3DSTENCILOP_KEEP);
        pass(D3DCULL_CCW, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP);
    };
    round();
    const unsigned before = D3D9StandIn::bindingCalls(device).stencilState;
    round();
    round();
    // Twice a round the front faces' operations; the back faces keep theirs.
    EXPECT_EQ(D3D9StandIn::bindingCalls(device).stencilState - before, 4u);
}

TEST_F(DeviceTest, ClearHonoursTheScissorAndTheViewport)
{
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
    const RECT scissor = {2, 1, 5, 3};
    device->SetScissorRect(&scissor);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1.f, 0);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    const D3DVIEWPORT9 vp = {6, 6, 2, 2, 0.f, 1.f};
    device->SetViewport(&vp);
    const D3DRECT rect = {0, 0, 7, 7}; // cut to the viewport: only (6,6)
    device->Clear(1, &rect, D3DCLEAR_TARGET, kBlue, 1.f, 0);
    const std::vector<uint32_t> pixels = readBackBuffer();
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
        {
            uint32_t expected = kBlack;
            if (x >= 2 && x < 5 && y >= 1 && y < 3)
                expected = kRed;
            if (x == 6 && y == 6)
                expected = kBlue;
            EXPECT_EQ(pixels[y * width + x], expected) << x << "," << y;
        }
}

// A clear of the whole target turns GL's scissor off; the next draw must turn
// it back on when the device's scissor test is on, whichever rectangle it has.
TEST_F(DeviceTest, DrawsAfterAWholeTargetClearKeepTheirScissor)
{
    const RECT whole = {0, 0, LONG(width), LONG(height)};
    const RECT small = {1, 2, 4, 5};
    for (const RECT* clearScissor : {static_cast<const RECT*>(nullptr), &whole})
    {
        device->SetRenderState(D3DRS_SCISSORTESTENABLE, clearScissor ? TRUE : FALSE);
        if (clearScissor)
            device->SetScissorRect(clearScissor);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
        device->SetScissorRect(&small);
        device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
        drawRhwQuad(0, 0, float(width), float(height), kGreen);
        device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
        const std::vector<uint32_t> pixels = readBackBuffer();
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x)
            {
                const bool inside = x >= 1 && x < 4 && y >= 2 && y < 5;
                EXPECT_EQ(pixels[y * width + x], inside ? kGreen : kBlack)
                    << x << "," << y << (clearScissor ? " (cleared under a whole-target scissor)" : "");
            }
    }
}

TEST_F(DeviceTest, BlendFactorsAndOperationsIncludingDestinationAlpha)
{
    // Destination: RGB (64, 128, 255) with alpha 128 (the back buffer keeps
    // it); source: RGB (64, 128, 0) with alpha 192.
    const D3DCOLOR dest = 0x804080FF, source = 0xC0408000;
    struct Case
    {
        const char* what;
        DWORD src, dst, op;
        uint32_t expected; // RGB only; alpha checked separately where it matters
    };
    const Case cases[] = {
        {"add one one", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 0x80FFFF},
        {"src alpha", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0x40803F},
        {"dest alpha", D3DBLEND_DESTALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x204000},
        {"subtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT, 0x000000},
        {"reverse subtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0x0000FF},
        {"min", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN, 0x408000},
        {"max", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, 0x4080FF},
        {"both src alpha", D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x40803F},
    };
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    for (const Case& c : cases)
    {
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, dest, 1.f, 0);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, c.src);
        device->SetRenderState(D3DRS_DESTBLEND, c.dst);
        device->SetRenderState(D3DRS_BLENDOP, c.op);
        drawRhwQuad(0, 0, 8, 8, source);
        EXPECT_LE(colourDistance(backBufferPixel(3, 3) & 0xFFFFFF, c.expected), 2) << c.what;
    }
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

TEST_F(DeviceTest, AlphaTestAndColourWriteMaskFilterPixels)
{
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    struct Case
    {
        DWORD func;
        D3DCOLOR colour;
        bool drawn;
    };
    const Case cases[] = {
        {D3DCMP_GREATEREQUAL, 0x80FF0000, true}, {D3DCMP_GREATER, 0x80FF0000, false},
        {D3DCMP_LESS, 0x7FFF0000, true},         {D3DCMP_EQUAL, 0x81FF0000, false},
        {D3DCMP_NEVER, 0xFFFF0000, false},       {D3DCMP_ALWAYS, 0x00FF0000, true},
    };
    for (const Case& c : cases)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
        device->SetRenderState(D3DRS_ALPHAFUNC, c.func);
        drawRhwQuad(0, 0, 8, 8, c.colour);
        EXPECT_EQ(backBufferPixel(2, 2) & 0xFFFFFF, c.drawn ? 0xFF0000u : 0u) << c.func;
    }
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    // Only green and alpha written.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.f, 0);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_ALPHA);
    drawRhwQuad(0, 0, 8, 8, 0xFFFFFFFF);
    EXPECT_EQ(backBufferPixel(2, 2), 0xFF00FF00u);
}

TEST_F(DeviceTest, DepthBiasIsCountedInDepthUnits)
{
    // Two quads at the same depth: with ZFUNC LESS the second loses, unless a
    // bias of -0.01 (depth units, float bits) pulls it in front.
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    const float bias = -0.01f;
    DWORD bits;
    memcpy(&bits, &bias, 4);
    for (const bool biased : {false, true})
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.f, 0);
        device->SetRenderState(D3DRS_DEPTHBIAS, 0);
        drawRhwQuad(0, 0, 8, 8, kRed, 0.5f);
        device->SetRenderState(D3DRS_DEPTHBIAS, biased ? bits : 0);
        drawRhwQuad(0, 0, 8, 8, kGreen, 0.5f);
        EXPECT_EQ(backBufferPixel(4, 4), biased ? kGreen : kRed);
    }
    device->SetRenderState(D3DRS_DEPTHBIAS, 0);
}

TEST_F(DeviceTest, FixedFunctionTransformsAndModulatesTextureWithDiffuse)
{
    // A quad over the left half of clip space, moved right by WORLD (+1 in x)
    // and squeezed by PROJECTION (y * 0.5): it lands on the right half, rows
    // 2..5; its colour is the texture (grey 0x80) times the diffuse (red).
    IDirect3DTexture9* texture = makeTexture(device, 1, 1, {0xFF808080});
    device->SetTexture(0, texture);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    D3DMATRIX world = {}, projection = {};
    world._11 = world._22 = world._33 = world._44 = 1.f;
    world._41 = 1.f;
    projection._11 = projection._33 = projection._44 = 1.f;
    projection._22 = 0.5f;
    device->SetTransform(D3DTS_WORLD, &world);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    struct Vertex
    {
        float x, y, z;
        D3DCOLOR diffuse;
        float u, v;
    };
    const Vertex quad[4] = {{-1.f, 1.f, 0.5f, kRed, 0, 0},
                            {0.f, 1.f, 0.5f, kRed, 1, 0},
                            {-1.f, -1.f, 0.5f, kRed, 0, 1},
                            {0.f, -1.f, 0.5f, kRed, 1, 1}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    const std::vector<uint32_t> pixels = readBackBuffer();
    EXPECT_EQ(pixels[3 * width + 1], kBlack);                        // left half: moved away
    EXPECT_EQ(pixels[1 * width + 6], kBlack);                        // above the squeezed quad
    EXPECT_LE(colourDistance(pixels[3 * width + 6], 0xFF800000), 2); // grey x red
    device->SetTexture(0, nullptr);
    texture->Release();
}
