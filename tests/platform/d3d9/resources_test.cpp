// Resources and the device's life cycle: texture formats through LockRect,
// buffers and their lock flags, draw range checks, reference counts, Reset
// and loss, queries, the R5G6B5 back buffer, and presentation.
#include "device_fixture.h"

#include "win32_standin.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace
{
// Each test drives the fixture's `device` through the Direct3D 9 interfaces and judges it by what
// comes back: result codes and reference counts, bytes seen through locks, and pixels read from
// the back buffer or a target. What those cannot show, such as how many texels went up or how
// often a pixel store parameter was sent, comes from the counters of D3D9StandIn, which also
// simulates loss and failures. Data is written between a lock and its unlock, then bound and
// drawn, and bindings are cleared before the resource is released. The colours are ARGB words with
// full alpha, so one constant serves as texel, vertex colour, clear colour and expected pixel.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlack = 0xFF000000;
}

// Level 0 is written through the texture and read back through the level's surface, so both paths
// have to agree on layout as well as content. A full chain for 5x3 would have three levels (5x3,
// 2x1, 1x1); asking for two shows that the requested number is kept.
TEST_F(DeviceTest, EveryTextureFormatRoundTripsThroughLockRect)
{
    struct Case
    {
        D3DFORMAT format;
        // Size of one texel in a locked level. Times the width of 5 it gives the exact pitch
        // expected: 15 bytes for D3DFMT_R8G8B8, 80 for D3DFMT_A32B32G32R32F.
        unsigned bytesPerPixel;
    };
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 4},
        {D3DFMT_X8R8G8B8, 4},
        {D3DFMT_R8G8B8, 3},
        {D3DFMT_R5G6B5, 2},
        {D3DFMT_X1R5G5B5, 2},
        {D3DFMT_A1R5G5B5, 2},
        {D3DFMT_A4R4G4B4, 2},
        {D3DFMT_A2R10G10B10, 4},
        {D3DFMT_A2B10G10R10, 4},
        {D3DFMT_G16R16, 4},
        {D3DFMT_A16B16G16R16, 8},
        {D3DFMT_R16F, 2},
        {D3DFMT_G16R16F, 4},
        {D3DFMT_A16B16G16R16F, 8},
        {D3DFMT_R32F, 4},
        {D3DFMT_G32R32F, 8},
        {D3DFMT_A32B32G32R32F, 16},
        {D3DFMT_A8B8G8R8, 4},
        {D3DFMT_X8B8G8R8, 4},
        {D3DFMT_A8, 1},
        {D3DFMT_L8, 1},
        {D3DFMT_V8U8, 2},
    };
    const UINT w = 5, h = 3; // odd width: rows are not padded
    for (const Case& c : cases)
    {
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(w, h, 2, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK)
            << c.format;
        EXPECT_EQ(texture->GetLevelCount(), 2u);
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK) << c.format;
        // Checked before the copy because the pattern is sized from the pitch and moved as one
        // block; that is a plain run of texels only when rows follow each other without padding.
        ASSERT_EQ(locked.Pitch, INT(w * c.bytesPerPixel)) << c.format;
        // Half-float and float patterns must stay valid numbers: small integers.
        std::vector<uint8_t> pattern(size_t(locked.Pitch) * h);
        // The bytes run 11, 48, 21 and so on, and the mask caps them at 0x3F. The largest
        // half-float is then 0x3F3F, whose exponent bits are 15 and not 31, so no infinity or NaN
        // arises that a conversion could alter.
        for (size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = uint8_t((i * 37 + 11) & 0x3F);
        memcpy(locked.pBits, pattern.data(), pattern.size());
        ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
        // Through a surface of the level, from the GL copy.
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), D3D_OK);
        D3DSURFACE_DESC desc;
        surface->GetDesc(&desc);
        EXPECT_EQ(desc.Format, c.format);
        EXPECT_EQ(desc.Width, w);
        // This lock overwrites `locked`; the pointer from the first lock is no longer valid after
        // its unlock.
        ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(memcmp(locked.pBits, pattern.data(), pattern.size()), 0) << c.format;
        surface->UnlockRect();
        surface->Release();
        // The surface shares the texture's count, so zero here also shows that the reference taken
        // by GetSurfaceLevel was given back.
        EXPECT_EQ(texture->Release(), 0u);
    }
    // An unknown format number fails.
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFORMAT(12345), D3DPOOL_MANAGED, &texture, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(texture, nullptr);
}

// A lock of a rectangle sends that rectangle to GL, not the level; a
// discarding lock sends the whole level (its old contents are gone) without
// reading it back. What is drawn shows both.
TEST_F(DeviceTest, LocksUploadWhatTheyCover)
{
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
              D3D_OK);
    // Fills the locked area with one colour. With a rectangle, pBits already points at its
    // top-left texel, so the loops start at 0, while the step from row to row is still the pitch
    // of the level. An ASSERT in here leaves only the lambda; the test goes on after it.
    auto fill = [&](const RECT* rect, DWORD flags, uint32_t colour)
    {
        D3DLOCKED_RECT locked;
        ASSERT_EQ(t->LockRect(0, &locked, rect, flags), D3D_OK);
        const LONG w = rect ? rect->right - rect->left : 8, h = rect ? rect->bottom - rect->top : 8;
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x)
                memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &colour, 4);
        ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    };
    fill(nullptr, D3DLOCK_DISCARD, 0xFF0000FF);
    device->SetTexture(0, t);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    // The count after the first full upload, 8 * 8 = 64 texels, is the base for the later checks,
    // which add what each further lock should send.
    const unsigned long long whole = D3D9StandIn::uploadedTexels(t);
    EXPECT_EQ(whole, 64u);

    // Right and bottom are exclusive: columns 2 to 4 and rows 2 to 3, so 3 * 2 = 6 texels.
    const RECT rect = {2, 2, 5, 4};
    fill(&rect, 0, kRed);
    EXPECT_EQ(D3D9StandIn::uploadedTexels(t), whole + 6) << "only the 3 x 2 rectangle goes up";
    // White vertices under the default modulate stage leave the texel colours as they are, and the
    // 8x8 quad maps one texel to each pixel. The pixels below can therefore be read as texel
    // positions; (5, 3) and (3, 4) sit just past the exclusive edges.
    drawRhwQuad(0, 0, 8, 8, 0xFFFFFFFF);
    EXPECT_EQ(backBufferPixel(3, 3), kRed);
    EXPECT_EQ(backBufferPixel(4, 2), kRed);
    EXPECT_EQ(backBufferPixel(1, 1), 0xFF0000FFu);
    EXPECT_EQ(backBufferPixel(5, 3), 0xFF0000FFu);
    EXPECT_EQ(backBufferPixel(3, 4), 0xFF0000FFu);

    // Read-only locks send nothing; a discarding lock of a rectangle sends the level.
    D3DLOCKED_RECT locked;
    ASSERT_EQ(t->LockRect(0, &locked, &rect, D3DLOCK_READONLY), D3D_OK);
    uint32_t texel = 0;
    memcpy(&texel, locked.pBits, 4);
    EXPECT_EQ(texel, kRed);
    t->UnlockRect(0);
    EXPECT_EQ(D3D9StandIn::uploadedTexels(t), whole + 6);
    // Only the rectangle is written although the whole level goes up. The discard leaves the other
    // texels without defined contents, so only a pixel inside the rectangle is checked after this
    // draw.
    fill(&rect, D3DLOCK_DISCARD, kGreen);
    EXPECT_EQ(D3D9StandIn::uploadedTexels(t), whole + 6 + 64);
    drawRhwQuad(0, 0, 8, 8, 0xFFFFFFFF);
    EXPECT_EQ(backBufferPixel(3, 3), kGreen);
    device->SetTexture(0, nullptr);
    t->Release();
}

// The unpack parameters an upload needs are sent only when they differ from
// what the context holds: whole levels of any size need none after the first,
// a rectangle its row length once; each upload still reads its own rows (a
// whole level after a rectangle of a wider one draws right).
TEST_F(DeviceTest, PixelStoreParametersAreSentOnlyWhenTheyChange)
{
    // Reads the running count of pixel store calls for the device. The checks compare it with a
    // starting value, so calls made before that point do not matter.
    auto pixelStores = [&] { return D3D9StandIn::bindingCalls(device).pixelStore; };
    // The caller passes the size along with the rectangle, and the two have to match: the loops
    // trust `w` and `h` and would write outside the locked area if they were larger.
    auto fill = [&](IDirect3DTexture9* t, const RECT* rect, LONG w, LONG h, uint32_t colour)
    {
        D3DLOCKED_RECT locked;
        ASSERT_EQ(t->LockRect(0, &locked, rect, 0), D3D_OK);
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x)
                memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &colour, 4);
        ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    };
    IDirect3DTexture9 *wide = nullptr, *small = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &wide, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &small, nullptr), D3D_OK);
    fill(wide, nullptr, 16, 16, kBlack);
    // Taken after one whole-level upload, because that first one may still have to set parameters.
    const unsigned start = pixelStores();
    fill(small, nullptr, 4, 4, kBlack);
    fill(wide, nullptr, 16, 16, kBlack);
    EXPECT_EQ(pixelStores(), start) << "whole levels";

    // The rectangles differ in size, 3x2 and 4x8, but lie in the same 16-texel-wide level. The row
    // length is that of the level, so the second one finds it already set.
    const RECT rect = {2, 2, 5, 4}, other = {8, 1, 12, 9};
    fill(wide, &rect, 3, 2, kRed);
    EXPECT_EQ(pixelStores(), start + 1) << "the row length of a rectangle";
    fill(wide, &other, 4, 8, kRed);
    EXPECT_EQ(pixelStores(), start + 1) << "the same row length again";

    // The row length of 16 left by the rectangles has to be undone here. With it still in force,
    // GL would take row 1 of the 4x4 level from texel 16 instead of texel 4, past the end of the
    // data.
    fill(small, nullptr, 4, 4, kGreen);
    EXPECT_EQ(pixelStores(), start + 2) << "whole rows again";
    device->SetTexture(0, small);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    drawRhwQuad(0, 0, 8, 8, 0xFFFFFFFF);
    // Each texel of the 4x4 texture covers 2x2 pixels of the quad. The sampled positions reach the
    // first and last rows and columns, so rows read from the wrong place would show.
    for (unsigned y : {0u, 3u, 7u})
        for (unsigned x : {0u, 5u, 7u})
            EXPECT_EQ(backBufferPixel(x, y), kGreen) << x << ", " << y;
    device->SetTexture(0, nullptr);
    small->Release();
    wide->Release();
}

// A level nothing has written yet starts as zeros, and its first lock sends
// the whole level even when it covers a rectangle, so the texels around the
// rectangle read and draw as those zeros rather than as GL's undefined storage.
TEST_F(DeviceTest, AFreshLevelStartsAsZerosAndItsFirstLockSendsItWhole)
{
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    const RECT rect = {2, 2, 5, 4};
    D3DLOCKED_RECT locked;
    // Only 3 * 2 texels are written under this lock, yet the count below has to be 64, since GL
    // holds no contents for the rest of the level so far.
    ASSERT_EQ(t->LockRect(0, &locked, &rect, 0), D3D_OK);
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 0; x < 3; ++x)
            memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &kRed, 4);
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    EXPECT_EQ(D3D9StandIn::uploadedTexels(t), 64u);

    ASSERT_EQ(t->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            uint32_t texel = 0;
            memcpy(&texel, static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, 4);
            // The same half-open bounds as the rectangle, so this also catches a write that
            // slipped by one row or column.
            const bool inside = x >= 2 && x < 5 && y >= 2 && y < 4;
            EXPECT_EQ(texel, inside ? kRed : 0u) << x << ", " << y;
        }
    t->UnlockRect(0);

    device->SetTexture(0, t);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    drawRhwQuad(0, 0, 8, 8, 0xFFFFFFFF);
    EXPECT_EQ(backBufferPixel(3, 3), kRed);
    // The mask drops alpha and compares just the colour of the zero texels.
    EXPECT_EQ(backBufferPixel(1, 1) & 0xFFFFFFu, 0u);
    EXPECT_EQ(backBufferPixel(6, 5) & 0xFFFFFFu, 0u);
    // Later rectangles send only themselves.
    const RECT corner = {0, 0, 1, 1};
    // Nothing is written under this lock, but its one texel still counts: 64 + 1 = 65. The upload
    // follows from the lock and its flags, not from a comparison of contents. The total also shows
    // that the read-only lock above sent nothing.
    ASSERT_EQ(t->LockRect(0, &locked, &corner, 0), D3D_OK);
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    EXPECT_EQ(D3D9StandIn::uploadedTexels(t), 65u);
    device->SetTexture(0, nullptr);
    t->Release();
}

// Locks of a part of a level have to report the pitches of the whole level, since a caller uses
// them to step from row to row and slice to slice.
TEST_F(DeviceTest, VolumeAndCubeLevelsLockWithPitches)
{
    IDirect3DVolumeTexture9* volume = nullptr;
    ASSERT_EQ(device->CreateVolumeTexture(4, 2, 3, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr),
              D3D_OK);
    EXPECT_EQ(volume->GetLevelCount(), 3u); // 4x2x3, 2x1x1, 1x1x1
    D3DLOCKED_BOX box;
    // The fields run left, top, right, bottom, front, back, so this is columns 1 to 2, rows 0 to 1
    // and slice 2 alone.
    const D3DBOX part = {1, 0, 3, 2, 2, 3};
    ASSERT_EQ(volume->LockBox(0, &box, &part, 0), D3D_OK);
    // Four texels of 4 bytes make a row of 16, and two rows make a slice of 32. The box itself is
    // only two texels wide, which would give 8 if its own width were used.
    EXPECT_EQ(box.RowPitch, 16);
    EXPECT_EQ(box.SlicePitch, 32);
    static_cast<uint32_t*>(box.pBits)[0] = 0xCAFEBABE; // texel (1, 0, 2)
    volume->UnlockBox(0);
    EXPECT_EQ(volume->AddDirtyBox(nullptr), D3D_OK);
    IDirect3DVolume9* level = nullptr;
    ASSERT_EQ(volume->GetVolumeLevel(0, &level), D3D_OK);
    ASSERT_EQ(level->LockBox(&box, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Slice 2 starts at texel 2 * 8 = 16 because a slice holds 4 * 2 texels; column 1 of row 0 is
    // then index 17. The value was written through the volume texture and is read through the
    // level's own interface.
    EXPECT_EQ(static_cast<const uint32_t*>(box.pBits)[2 * 8 + 1], 0xCAFEBABEu);
    level->UnlockBox();
    level->Release();
    EXPECT_EQ(volume->Release(), 0u);

    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    // Zero levels asks for the full chain: 8, 4, 2 and 1 make four. Level 1 is 4 texels wide,
    // hence the pitch of 16 below.
    EXPECT_EQ(cube->GetLevelCount(), 4u);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Y, 1, &locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(locked.Pitch, 16);
    cube->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Y, 1);
    // The six faces are numbered 0 to 5, so 6 is the first invalid one.
    EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACES(6), 0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(cube->Release(), 0u);
}

// AddRef and Release return the new count, which is how the test reads it. An AddRef made only for
// this purpose is matched by a Release straight away.
TEST_F(DeviceTest, GettersAddAReferenceAndLevelsShareTheirTexturesCount)
{
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    IDirect3DSurface9* level = nullptr;
    texture->GetSurfaceLevel(0, &level);
    EXPECT_EQ(texture->AddRef(), 3u); // creation + level + this
    texture->Release();
    // Releasing the level lowers the texture's count from 2 to 1, which shows that the two have no
    // separate counts.
    EXPECT_EQ(level->Release(), 1u);
    EXPECT_EQ(texture->Release(), 0u);

    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    // The device may hold references of its own, so the back buffer is compared with a noted value
    // and not a fixed number. With n references after GetBackBuffer, `held` is n + 1;
    // GetRenderTarget then adds one, so the next AddRef gives n + 2, that is `held` + 1.
    const ULONG held = back->AddRef();
    back->Release();
    IDirect3DSurface9* again = nullptr;
    device->GetRenderTarget(0, &again);
    EXPECT_EQ(again, back);
    EXPECT_EQ(back->AddRef(), held + 1);
    back->Release();
    again->Release();
    back->Release();
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device->GetDepthStencilSurface(&depth), D3D_OK);
    depth->Release();
    // The fixture's reference plus this one. Every object fetched above has been released by now.
    EXPECT_EQ(device->AddRef(), 2u);
    device->Release();
}

// Two draws take their vertices from the same buffer, which is refilled in between. Pixels are
// read only after both, so a refill that reached the first draw's data would lose the red half.
TEST_F(DeviceTest, DiscardGivesFreshStorageAndEarlierDrawsKeepTheirData)
{
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(RhwVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                         kRhwFvf, D3DPOOL_DEFAULT, &buffer, nullptr),
              D3D_OK);
    device->SetFVF(kRhwFvf);
    device->SetStreamSource(0, buffer, 0, sizeof(RhwVertex));
    // Takes the colour straight from the vertices, so no texture affects the result.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
    // Writes a quad four pixels wide and eight high starting at column `x0`. Pixel centres lie on
    // whole coordinates in Direct3D 9, so edges at -0.5 and 3.5 cover exactly columns 0 to 3.
    // Offset 0 with size 0 locks the whole buffer.
    const auto fill = [&](float x0, D3DCOLOR c, DWORD flags)
    {
        void* data = nullptr;
        ASSERT_EQ(buffer->Lock(0, 0, &data, flags), D3D_OK);
        const RhwVertex quad[4] = {{x0 - 0.5f, -0.5f, 0, 1, c, 0, 0},
                                   {x0 + 3.5f, -0.5f, 0, 1, c, 0, 0},
                                   {x0 - 0.5f, 7.5f, 0, 1, c, 0, 0},
                                   {x0 + 3.5f, 7.5f, 0, 1, c, 0, 0}};
        memcpy(data, quad, sizeof quad);
        ASSERT_EQ(buffer->Unlock(), D3D_OK);
    };
    fill(0, kRed, D3DLOCK_DISCARD);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    fill(4, kGreen, D3DLOCK_DISCARD);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    const std::vector<uint32_t> pixels = readBackBuffer();
    // Row 3, columns 1 and 6: one pixel in each quad.
    EXPECT_EQ(pixels[3 * width + 1], kRed);
    EXPECT_EQ(pixels[3 * width + 6], kGreen);

    // Lock ranges are checked; NOOVERWRITE may start anywhere inside.
    void* data = nullptr;
    EXPECT_EQ(buffer->Lock(sizeof(RhwVertex), sizeof(RhwVertex), &data, D3DLOCK_NOOVERWRITE), D3D_OK);
    buffer->Unlock();
    // The offset equals the size of the buffer, so even a single byte lies outside it.
    EXPECT_EQ(buffer->Lock(sizeof(RhwVertex) * 4, 1, &data, 0), D3DERR_INVALIDCALL);
    device->SetStreamSource(0, nullptr, 0, 0);
    buffer->Release();
}

// One buffer of four vertices and one of six indices serve every case, and the cases differ only
// in the range they ask for. A draw that would read outside either buffer has to fail as a whole.
TEST_F(DeviceTest, DrawRangesAreCheckedAgainstTheBuffers)
{
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    ASSERT_EQ(
        device->CreateVertexBuffer(4 * sizeof(RhwVertex), 0, kRhwFvf, D3DPOOL_SYSTEMMEM, &vertices, nullptr),
        D3D_OK);
    ASSERT_EQ(device->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr),
              D3D_OK);
    void* data = nullptr;
    vertices->Lock(0, 0, &data, 0);
    const RhwVertex quad[4] = {{-0.5f, -0.5f, 0, 1, kGreen, 0, 0},
                               {7.5f, -0.5f, 0, 1, kGreen, 0, 0},
                               {-0.5f, 7.5f, 0, 1, kGreen, 0, 0},
                               {7.5f, 7.5f, 0, 1, kGreen, 0, 0}};
    memcpy(data, quad, sizeof quad);
    vertices->Unlock();
    indices->Lock(0, 0, &data, 0);
    // The first triangle uses 0, 1, 2 and the second 2, 1, 4, while the buffer ends at vertex 3.
    // Starting at index 0 or 3 picks the valid or the invalid one.
    const uint16_t list[6] = {0, 1, 2, 2, 1, 4}; // the last index is out of range
    memcpy(data, list, sizeof list);
    indices->Unlock();
    device->SetFVF(kRhwFvf);
    device->SetStreamSource(0, vertices, 0, sizeof(RhwVertex));
    device->SetIndices(indices);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    struct Case
    {
        const char* what;
        HRESULT expected;
        bool indexed;
        INT base;
        UINT start, count;
    };
    // With base 2 the first triangle reads vertices 2, 3 and 4, and with base -1 it begins at
    // vertex -1. Two triangles from index 3 need indices 3 to 8 of only six. A strip of two
    // triangles needs four vertices, so it fits from vertex 0 but reaches vertex 4 from vertex 1.
    const Case cases[] = {
        {"first triangle", D3D_OK, true, 0, 0, 1},
        {"index 4 of 4 vertices", D3DERR_INVALIDCALL, true, 0, 3, 1},
        {"base vertex pushes index 2 out", D3DERR_INVALIDCALL, true, 2, 0, 1},
        {"negative base vertex", D3DERR_INVALIDCALL, true, -1, 0, 1},
        {"indices past the buffer", D3DERR_INVALIDCALL, true, 0, 3, 2},
        {"strip within the vertices", D3D_OK, false, 0, 0, 2},
        {"strip past the vertices", D3DERR_INVALIDCALL, false, 0, 1, 2},
        {"no primitives", D3DERR_INVALIDCALL, false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        // The declared vertex range is 0 to 3 in each indexed case. For the index 4 case that
        // range fits the buffer, so the refusal has to come from the index values themselves.
        const HRESULT hr =
            c.indexed ? device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, c.base, 0, 4, c.start, c.count)
                      : device->DrawPrimitive(D3DPT_TRIANGLESTRIP, c.start, c.count);
        EXPECT_EQ(hr, c.expected) << c.what;
    }
    // A system-memory buffer is drawable.
    EXPECT_EQ(backBufferPixel(4, 4), kGreen);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    vertices->Release();
    indices->Release();
}

// The result is fetched by polling, and the count has to be exact, so anything that could drop
// pixels, such as the depth test, is turned off first.
TEST_F(DeviceTest, OcclusionQueryCountsDrawnPixelsWithoutWaiting)
{
    IDirect3DQuery9* query = nullptr;
    EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, nullptr), D3D_OK); // support check
    EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_VCACHE, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    ASSERT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
    drawRhwQuad(1, 2, 4, 4, kRed); // 3 x 2 pixels
    ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
    DWORD samples = 0;
    HRESULT hr;
    int polls = 0;
    // D3DGETDATA_FLUSH matters for ending the loop: it pushes the queued commands out, without
    // which the count might never arrive. Any result other than S_FALSE, an error included, leaves
    // the loop and is judged below.
    while ((hr = query->GetData(&samples, sizeof samples, D3DGETDATA_FLUSH)) == S_FALSE)
        ++polls; // never blocks: S_FALSE until the count is there
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(samples, 6u);
    query->Release();

    D3D9StandIn::TestHooks hooks;
    // Simulates a context that cannot create the query; creation then has to report it as not
    // available instead of returning an object.
    hooks.failOcclusionQuery = true;
    D3D9StandIn::setTestHooks(hooks);
    EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3DERR_NOTAVAILABLE);
}

// The managed texture stays bound and a render state is changed across the Reset, so one call
// shows both what it keeps (managed contents) and what it drops (bindings and states).
TEST_F(DeviceTest, ResetIsRefusedWhileDefaultPoolResourcesLiveAndManagedOnesSurvive)
{
    IDirect3DTexture9* managed = nullptr;
    ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    managed->LockRect(0, &locked, nullptr, 0);
    // Index 3 is texel (1, 1) of the 2x2 level, whose rows are two texels long.
    static_cast<uint32_t*>(locked.pBits)[3] = 0x12345678;
    managed->UnlockRect(0);
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                    nullptr),
              D3D_OK);
    device->SetTexture(0, managed);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

    D3DPRESENT_PARAMETERS pp = presentParameters(16, 12, D3DFMT_A8R8G8B8);
    // `target` is in the default pool and still alive, which is enough to refuse. The failed
    // attempt also leaves the device in the not-reset state until a later Reset succeeds, as the
    // next check shows.
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    target->Release();
    // The same parameters succeed once the target is gone, so the pool reference was the only
    // obstacle.
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);

    // Documented defaults again, and the new back buffer's viewport.
    DWORD value = 0;
    device->GetRenderState(D3DRS_CULLMODE, &value);
    EXPECT_EQ(value, DWORD(D3DCULL_CCW));
    IDirect3DBaseTexture9* bound = nullptr;
    // The binding is gone but the texture lives on through the test's own reference, which is why
    // its contents can be read below.
    device->GetTexture(0, &bound);
    EXPECT_EQ(bound, nullptr);
    D3DVIEWPORT9 vp;
    device->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 16u);
    EXPECT_EQ(vp.Height, 12u);
    ASSERT_EQ(managed->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<uint32_t*>(locked.pBits)[3], 0x12345678u);
    managed->UnlockRect(0);
    managed->Release();
}

// Reads the states of a device on which nothing has been set. Code that leaves a state alone
// relies on these values, and Reset goes back to defaults too.
TEST_F(DeviceTest, DefaultStatesAreDirect3DsDocumentedOnes)
{
    struct Case
    {
        D3DRENDERSTATETYPE state;
        DWORD value;
    };
    const Case cases[] = {
        {D3DRS_ZENABLE, D3DZB_TRUE},        {D3DRS_ZWRITEENABLE, TRUE},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},    {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},     {D3DRS_DESTBLEND, D3DBLEND_ZERO},
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},   {D3DRS_LIGHTING, TRUE},
        {D3DRS_COLORWRITEENABLE, 0xF},      {D3DRS_STENCILMASK, 0xFFFFFFFF},
        {D3DRS_FOGEND, 0x3F800000},         {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},    {D3DRS_POINTSIZE_MAX, 0x42800000},
        {D3DRS_MULTISAMPLEANTIALIAS, TRUE},
    };
    for (const Case& c : cases)
    {
        // Matches none of the expected values, so a getter that reports success without writing
        // its output fails the comparison.
        DWORD value = 0xDEAD;
        ASSERT_EQ(device->GetRenderState(c.state, &value), D3D_OK);
        EXPECT_EQ(value, c.value) << c.state;
    }
    DWORD value = 0;
    // Only stage 0 is active by default; stage 1 being disabled ends the cascade there. The
    // coordinate index below defaults to the stage's own number, 3 for stage 3.
    device->GetTextureStageState(0, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, DWORD(D3DTOP_MODULATE));
    device->GetTextureStageState(1, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, DWORD(D3DTOP_DISABLE));
    device->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &value);
    EXPECT_EQ(value, 3u);
    device->GetSamplerState(2, D3DSAMP_MINFILTER, &value);
    EXPECT_EQ(value, DWORD(D3DTEXF_POINT));
    device->GetSamplerState(2, D3DSAMP_ADDRESSV, &value);
    EXPECT_EQ(value, DWORD(D3DTADDRESS_WRAP));
    D3DMATRIX world;
    device->GetTransform(D3DTS_WORLD, &world);
    // One diagonal and one off-diagonal element tell the identity from a zeroed matrix.
    EXPECT_EQ(world._11, 1.f);
    EXPECT_EQ(world._12, 0.f);
}

// Walks the states in order: lost, then recoverable but not reset, then usable. Presenting reports
// the loss, and the end of the loss alone does not make the device usable; that takes a successful
// Reset.
TEST_F(DeviceTest, LossThenNotResetUntilAResetSucceeds)
{
    D3D9StandIn::setDeviceLost(device, true);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3D9StandIn::setDeviceLost(device, false);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    D3DPRESENT_PARAMETERS pp = presentParameters(width, height, D3DFMT_A8R8G8B8);
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
}

TEST_F(DeviceTest, R5G6B5BackBufferReadsBack)
{
    // The fixture's device has another back buffer format, so it is replaced by a 4x4 one.
    destroyDevice();
    createDevice(4, 4, D3DFMT_R5G6B5);
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    back->Release();
    EXPECT_EQ(desc.Format, D3DFMT_R5G6B5);
    const D3DRECT right = {2, 0, 4, 4};
    // A count of 0 with no rectangles clears the whole target; the second clear then covers
    // columns 2 and 3 only.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1.f, 0);
    device->Clear(1, &right, D3DCLEAR_TARGET, 0xFF0000FF, 1.f, 0);
    const std::vector<uint32_t> pixels = readBackBuffer();
    // Full and zero channels survive the trip through 5 and 6 bits exactly: 255 becomes 31 and
    // expands to 255 again. Intermediate values could come back rounded, so pure colours allow an
    // exact comparison.
    EXPECT_EQ(pixels[1], kRed);
    EXPECT_EQ(pixels[3], 0xFF0000FFu);
}

TEST_F(DeviceTest, PresentCountsFramesEndsTheRunAndDumpsThem)
{
    // The %d stays in the path handed to the control and stands for the frame number.
    const std::string path = testing::TempDir() + "lf_present_%d.png";
    Win32StandIn::HeadlessControl control;
    control.exitAfterFrames = 2;
    control.dumpPath = path;
    Win32StandIn::setHeadlessControl(control);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kGreen, 1.f, 0);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    // The refused call must not count as a frame; otherwise the total below would be 3 and the run
    // would end one Present early.
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL); // inside a scene
    EXPECT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(D3D9StandIn::presentedFrames(device), 2u);
    // The control is set without naming a device, so the default is put back before anything else
    // presents.
    Win32StandIn::setHeadlessControl(Win32StandIn::HeadlessControl());
    MSG msg;
    std::vector<UINT> seen;
    // PM_REMOVE takes each message off the queue, so the loop ends when it is empty. The order
    // matters too: the close request has to come before the quit.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        seen.push_back(msg.message);
    EXPECT_EQ(seen, (std::vector<UINT>{WM_CLOSE, WM_QUIT}));
    // The PNG of each frame: 8x8, starts with the PNG signature.
    char name[512];
    // The second frame carries the number 2, so numbering starts at 1.
    snprintf(name, sizeof name, "%slf_present_2.png", testing::TempDir().c_str());
    FILE* file = fopen(name, "rb");
    ASSERT_NE(file, nullptr);
    unsigned char header[24] = {};
    ASSERT_EQ(fread(header, 1, sizeof header, file), sizeof header);
    fclose(file);
    EXPECT_EQ(memcmp(header, "\x89PNG\r\n\x1a\n", 8), 0);
    // After the 8-byte signature come a length and a chunk type of 4 bytes each, so the width
    // fills bytes 16 to 19 and the height bytes 20 to 23. For a size of 8 only the lowest byte of
    // each is set, and that is the last one.
    EXPECT_EQ(header[19], 8); // width, big-endian at byte 16
    EXPECT_EQ(header[23], 8);
    remove(name);
}

// The picture passes through three kinds of surface in turn, back buffer to cube face to render
// target and back, so each copy depends on the one before it.
TEST_F(DeviceTest, StretchRectCopiesBetweenTheBackBufferTargetsAndCubeFaces)
{
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube,
                                        nullptr),
              D3D_OK);
    IDirect3DSurface9* face = nullptr;
    cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &face);
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(
        device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
        D3D_OK);

    // Back buffer: red left half, green right half -> the -Z face, unscaled.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1.f, 0);
    const D3DRECT right = {4, 0, 8, 8};
    device->Clear(1, &right, D3DCLEAR_TARGET, kGreen, 1.f, 0);
    ASSERT_EQ(device->StretchRect(back, nullptr, face, nullptr, D3DTEXF_NONE), D3D_OK);
    std::vector<uint32_t> pixels = readTarget(face);
    EXPECT_EQ(pixels[3 * 8 + 1], kRed);
    EXPECT_EQ(pixels[3 * 8 + 6], kGreen);
    // The face's top-left quarter stretched over the whole target (point filter).
    const RECT quarter = {4, 0, 8, 4};
    ASSERT_EQ(device->StretchRect(face, &quarter, target, nullptr, D3DTEXF_POINT), D3D_OK);
    pixels = readTarget(target);
    EXPECT_EQ(pixels[0], kGreen);
    EXPECT_EQ(pixels[63], kGreen);
    // And back into the back buffer's left half.
    const RECT left = {0, 0, 4, 8};
    ASSERT_EQ(device->StretchRect(target, nullptr, back, &left, D3DTEXF_LINEAR), D3D_OK);
    EXPECT_EQ(backBufferPixel(1, 5), kGreen);
    // One column wider than the 8-pixel target; the copy is refused rather than clipped.
    const RECT outside = {0, 0, 9, 8};
    EXPECT_EQ(device->StretchRect(target, &outside, back, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    target->Release();
    face->Release();
    cube->Release();
    back->Release();
}

// Covers creation calls that must fail, next to matching ones that succeed. On refusal the output
// pointer has to be null, so that a caller who tests only the pointer is not misled.
TEST_F(DeviceTest, TargetSurfacesAndShadersRefuseTheWrongKind)
{
    struct Case
    {
        bool depth; // CreateDepthStencilSurface, else CreateRenderTarget
        D3DFORMAT format;
        UINT width;
        HRESULT expected;
    };
    // A depth format is refused for a render target and a colour format for a depth surface. Width
    // 0 and width 9000 test both ends of the size range.
    const Case cases[] = {
        {false, D3DFMT_A8R8G8B8, 8, D3D_OK},
        {false, D3DFMT_D24S8, 8, D3DERR_INVALIDCALL},
        {false, D3DFMT_A8R8G8B8, 0, D3DERR_INVALIDCALL},
        {true, D3DFMT_D24S8, 8, D3D_OK},
        {true, D3DFMT_D16, 8, D3D_OK},
        {true, D3DFMT_A8R8G8B8, 8, D3DERR_INVALIDCALL},
        {true, D3DFMT_D24S8, 9000, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases)
    {
        // Any non-null address would do; it is never dereferenced. A null start would hide a call
        // that leaves the output alone.
        IDirect3DSurface9* surface = reinterpret_cast<IDirect3DSurface9*>(this); // must be cleared on refusal
        const HRESULT hr = c.depth
                               ? device->CreateDepthStencilSurface(c.width, 8, c.format, D3DMULTISAMPLE_NONE,
                                                                   0, FALSE, &surface, nullptr)
                               : device->CreateRenderTarget(c.width, 8, c.format, D3DMULTISAMPLE_NONE, 0,
                                                            TRUE, &surface, nullptr);
        ASSERT_EQ(hr, c.expected) << c.depth << " " << c.format << " " << c.width;
        if (FAILED(hr))
        {
            EXPECT_EQ(surface, nullptr);
            continue;
        }
        D3DSURFACE_DESC desc;
        ASSERT_EQ(surface->GetDesc(&desc), D3D_OK);
        // The creation functions take no usage or pool, so the description has to report the ones
        // they imply.
        EXPECT_EQ(desc.Usage, DWORD(c.depth ? D3DUSAGE_DEPTHSTENCIL : D3DUSAGE_RENDERTARGET));
        EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
        EXPECT_EQ(desc.Format, c.format);
        surface->Release();
    }

    // A program of the other stage is refused by both shader entry points.
    ShaderTrans::Program pixel;
    pixel.stage = ShaderTrans::Stage::Pixel;
    pixel.version = D3DPS_VERSION(2, 0);
    pixel.glsl = "#version 450 core\nlayout(location = 0) out vec4 lf_FragColor0;\nvoid main() {}\n";
    const std::vector<uint32_t> pixelWords = ShaderTrans::makeContainer(pixel);
    IDirect3DVertexShader9* vertexShader = reinterpret_cast<IDirect3DVertexShader9*>(this);
    EXPECT_EQ(device->CreateVertexShader(reinterpret_cast<const DWORD*>(pixelWords.data()), &vertexShader),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(vertexShader, nullptr);
    // A copy in which only stage and version change; the GLSL text stays the same.
    ShaderTrans::Program vertex = pixel;
    vertex.stage = ShaderTrans::Stage::Vertex;
    vertex.version = D3DVS_VERSION(2, 0);
    const std::vector<uint32_t> vertexWords = ShaderTrans::makeContainer(vertex);
    IDirect3DPixelShader9* pixelShader = reinterpret_cast<IDirect3DPixelShader9*>(this);
    // The words are passed as a bare pointer without a length, so the vector has to stay alive for
    // the call.
    EXPECT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(vertexWords.data()), &pixelShader),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(pixelShader, nullptr);
}
