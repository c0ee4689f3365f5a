// D3DX with the Direct3D 9 stand-in: assembled and compiled programs, fonts and
// meshes drawn on a real (offscreen) device and read back.
#include "d3dx9.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// One size serves the window, the back buffer, the system-memory copy in readBack and the tests'
// pixel arithmetic, so changing it here keeps them in step.
const UINT width = 64, height = 64;

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    return DefWindowProcA(hwnd, msg, w, l);
}

// The test framework builds a fresh fixture object for each TEST_F, so every test gets its own
// window and device, and render states set by one test do not reach the next. A test releases what
// it creates itself, while the fixture releases the three members below.
class D3DXDeviceTest : public testing::Test
{
protected:
    // A dlopen that fails only yields null, which the loop ignores, so a machine lacking one of
    // these libraries still goes on to the device setup. An ASSERT that fails further down ends
    // SetUp and skips the test body, but TearDown still runs.
    void SetUp() override
    {
        // Keep Mesa's libraries loaded to the end, so the leak checker scans the
        // state they keep for the life of the process instead of reporting it.
        for (const char* lib : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "libEGL_mesa.so.0",
                                "libGLX_mesa.so.0", "libglapi.so.0", "libgbm.so.1"})
            dlopen(lib, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);
        // SetUp runs once per test with the same class name, so the result of the registration is
        // not checked. The window handle tested below is what decides whether setup can go on.
        WNDCLASSA wc = {};
        wc.lpfnWndProc = windowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "d3dx_device_test";
        RegisterClassA(&wc);
        // The window is not made visible. Its 64x64 is the outer size including the frame, so the
        // drawing size is not taken from it but set explicitly in the present parameters.
        m_window = CreateWindowExA(0, "d3dx_device_test", "d3dx", WS_OVERLAPPEDWINDOW, 0, 0, int(width),
                                   int(height), nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(m_window, nullptr);
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = width;
        pp.BackBufferHeight = height;
        // readBack creates its copy surface with this same format and size, because
        // GetRenderTargetData requires the two to match. Change them together.
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = m_window;
        pp.Windowed = TRUE;
        // The automatic depth buffer is what the D3DCLEAR_ZBUFFER flag in the tests clears. It
        // also makes depth testing start out enabled, which is why the flat quad tests switch it
        // off.
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, m_window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                      &m_device),
                  S_OK);
    }
    void TearDown() override
    {
        // Releases in the reverse order of creation: the device, then the object that made it,
        // then the window the device presents to. The null checks matter because a failed SetUp
        // can leave later members unset.
        if (m_device)
            m_device->Release();
        if (m_d3d)
            m_d3d->Release();
        if (m_window)
            DestroyWindow(m_window);
    }

    // The back buffer as 0xAARRGGBB words, row by row.
    std::vector<uint32_t> readBack()
    {
        // Stays empty if a step fails, so callers assert on the size before they index it. The
        // surface is X8R8G8B8, so the top byte has no defined alpha, and the tests look at the
        // lower 24 bits only.
        std::vector<uint32_t> pixels;
        IDirect3DSurface9* back = nullptr;
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
        // The back buffer is not created lockable, so its contents go through a lockable surface
        // in system memory.
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(width, height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                        &copy, nullptr),
                  S_OK);
        if (back && copy && SUCCEEDED(m_device->GetRenderTargetData(back, copy)))
        {
            D3DLOCKED_RECT r;
            if (SUCCEEDED(copy->LockRect(&r, nullptr, D3DLOCK_READONLY)))
            {
                for (UINT y = 0; y < height; ++y)
                {
                    // Pitch is the row distance in bytes and may exceed the 64 x 4 = 256 bytes of
                    // visible pixels, so the row address is worked out on a byte pointer before
                    // the cast.
                    const uint32_t* row = reinterpret_cast<const uint32_t*>(
                        static_cast<const uint8_t*>(r.pBits) + size_t(y) * r.Pitch);
                    // Only the visible words are appended, without any row padding, so pixel (x,
                    // y) ends up at index y * width + x.
                    pixels.insert(pixels.end(), row, row + width);
                }
                copy->UnlockRect();
            }
        }
        if (back)
            back->Release();
        if (copy)
            copy->Release();
        return pixels;
    }

    // Assembles the text and creates the shader from the resulting tokens. The caller owns the
    // returned reference. EXPECT is used because ASSERT cannot return from a function with a
    // value, so a failure is recorded and null comes back for the caller to assert on.
    IDirect3DVertexShader9* vertexShader(const char* assembly)
    {
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        EXPECT_EQ(D3DXAssembleShader(assembly, UINT(std::strlen(assembly)), nullptr, nullptr,
                                     D3DXSHADER_DEBUG, &code, &errors),
                  S_OK);
        IDirect3DVertexShader9* vs = nullptr;
        if (code)
        {
            EXPECT_EQ(m_device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &vs),
                      S_OK);
            // The buffer is needed only while the shader is being created, so it is released
            // whether or not creation succeeded.
            code->Release();
        }
        if (errors)
            errors->Release();
        return vs;
    }

    // Works like vertexShader with the same ownership and null result, but passes null for the
    // error buffer, so there are no messages to release.
    IDirect3DPixelShader9* pixelShader(const char* assembly)
    {
        ID3DXBuffer* code = nullptr;
        EXPECT_EQ(D3DXAssembleShader(assembly, UINT(std::strlen(assembly)), nullptr, nullptr,
                                     D3DXSHADER_DEBUG, &code, nullptr),
                  S_OK);
        IDirect3DPixelShader9* ps = nullptr;
        if (code)
        {
            EXPECT_EQ(m_device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &ps),
                      S_OK);
            code->Release();
        }
        return ps;
    }

    HWND m_window = nullptr;
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
};

// Extracts one 8-bit channel: shift 16 is red, 8 green and 0 blue. For 0xFF402010 these give 0x40
// = 64, 0x20 = 32 and 0x10 = 16.
int channel(uint32_t v, int shift)
{
    return int((v >> shift) & 0xFF);
}

} // namespace

TEST_F(D3DXDeviceTest, AssembledVertexProgramAndBloomPixelProgramDrawTheExpectedColour)
{
    // m4x4 reads the four registers c0 to c3, which the test fills with the identity, so the
    // clip-space corners of the quad pass through unchanged.
    IDirect3DVertexShader9* vs =
        vertexShader("vs.1.1\ndcl_position v0\ndcl_texcoord0 v1\nm4x4 oPos, v0, c0\nmov oT0, v1\n");
    // The _x4 modifier multiplies the result of the mad by four, and the plus sign pairs the alpha
    // move with the colour instruction. The alpha from c0.z is not checked, as the target stores
    // none.
    IDirect3DPixelShader9* ps =
        pixelShader("ps.1.4\ntexld r0, t0\nmad_x4 r0.rgb, r0, c0.x, c0.y\n+mov r0.a, c0.z\n");
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ps, nullptr);

    // A 1x1 texture of colour (64, 32, 16) / 255.
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(m_device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), S_OK);
    D3DLOCKED_RECT r;
    // With a single texel, each texture coordinate and filter setting samples the same colour, so
    // the expected result does not depend on interpolation. One texel also means the pitch can be
    // ignored when writing.
    ASSERT_EQ(tex->LockRect(0, &r, nullptr, 0), S_OK);
    *static_cast<uint32_t*>(r.pBits) = 0xFF402010u;
    tex->UnlockRect(0);

    struct Vertex
    {
        float x, y, z, w, u, v;
    };
    // Corners at -1 and 1 with w = 1 cover the whole viewport, and the order left-bottom,
    // left-top, right-bottom, right-top makes two triangles as a strip.
    const Vertex quad[4] = {
        {-1, -1, 0.5f, 1, 0, 1}, {-1, 1, 0.5f, 1, 0, 0}, {1, -1, 0.5f, 1, 1, 1}, {1, 1, 0.5f, 1, 1, 0}};
    // The offsets must follow Vertex: four position floats take 16 bytes, so the texture
    // coordinate starts at 16 and the stride is 24.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(m_device->CreateVertexDeclaration(elements, &decl), S_OK);

    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // c0 = (0.5, 0.05, 0.75): colour = 4 x (0.5 x texel + 0.05).
    const float pc0[4] = {0.5f, 0.05f, 0.75f, 0};
    // Clearing to black makes a draw that does nothing show up, since each expected channel is
    // well above zero.
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    m_device->BeginScene();
    m_device->SetVertexShader(vs);
    m_device->SetPixelShader(ps);
    m_device->SetVertexDeclaration(decl);
    // The identity equals its own transpose, so it can be uploaded as it is, without the
    // transposition the compiled-shader test needs.
    m_device->SetVertexShaderConstantF(0, identity, 4);
    m_device->SetPixelShaderConstantF(0, pc0, 1);
    m_device->SetTexture(0, tex);
    // With culling and depth testing off, neither the winding of the strip nor its depth of 0.5
    // can affect the result.
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    m_device->EndScene();

    std::vector<uint32_t> pixels = readBack();
    ASSERT_EQ(pixels.size(), size_t(width * height));
    // Expected per channel: 255 x 4 x (0.5 x t / 255 + 0.05); 2 units for the
    // texel's and target's 8-bit rounding.
    const int expected[3] = {int(std::lround(255 * 4 * (0.5 * 64 / 255 + 0.05))),
                             int(std::lround(255 * 4 * (0.5 * 32 / 255 + 0.05))),
                             int(std::lround(255 * 4 * (0.5 * 16 / 255 + 0.05)))};
    // Checks the first pixel, index 64 * 64 / 2 + 32 = 2080 (row 32, column 32) and the last one,
    // so a quad that misses part of the target is likely to be noticed. The expected values are
    // 128 + 51 = 179, 64 + 51 = 115 and 32 + 51 = 83.
    for (size_t i : {size_t(0), size_t(width * height / 2 + width / 2), pixels.size() - 1})
    {
        EXPECT_NEAR(channel(pixels[i], 16), expected[0], 2) << i;
        EXPECT_NEAR(channel(pixels[i], 8), expected[1], 2) << i;
        EXPECT_NEAR(channel(pixels[i], 0), expected[2], 2) << i;
    }
    // The shaders and the texture are unbound first, so the device no longer refers to them when
    // the test gives up its own references.
    m_device->SetVertexShader(nullptr);
    m_device->SetPixelShader(nullptr);
    m_device->SetTexture(0, nullptr);
    decl->Release();
    tex->Release();
    vs->Release();
    ps->Release();
}

TEST_F(D3DXDeviceTest, CompiledMulMatchesTheCpuTransform)
{
    // A non-symmetric matrix with a perspective column.
    D3DXMATRIX m(0.5f, 0.1f, 0.0f, 0.05f, -0.2f, 0.4f, 0.1f, 0.0f, 0.3f, 0.0f, 0.6f, 0.1f, 0.1f, -0.3f, 0.2f,
                 1.0f);
    // TransformCoord treats v as a row vector with w = 1 and divides by the resulting w. Here the
    // product is (0.80, -0.39, 0.70, 1.125), so cpu is about (0.711, -0.347, 0.622). As w is not
    // 1, a missing divide would change the colours.
    D3DXVECTOR3 v(0.7f, -0.4f, 0.9f), cpu;
    D3DXVec3TransformCoord(&cpu, &v, &m);

    // The result depends only on constants, so all four vertices carry the same colour and
    // interpolation leaves it unchanged. Scaling by 0.5 and adding 0.5 moves the range -1 to 1
    // into 0 to 1, as the negative y would otherwise be clamped away.
    const char* vsSrc =
        "float4x4 M;\nfloat3 V;\nstruct OUT { float4 pos : POSITION; float4 colour : COLOR0; };\n"
        "OUT main(float4 p : POSITION)\n{\n    OUT o;\n    o.pos = p;\n"
        "    float4 r = mul(float4(V, 1), M);\n    o.colour = float4(r.xyz / r.w * 0.5 + 0.5, 1);\n"
        "    return o;\n}\n";
    const char* psSrc = "float4 main(float4 c : COLOR0) : COLOR\n{\n    return c;\n}\n";
    ID3DXBuffer* vsCode = nullptr;
    ID3DXBuffer* psCode = nullptr;
    ID3DXConstantTable* table = nullptr;
    ASSERT_EQ(D3DXCompileShader(vsSrc, UINT(std::strlen(vsSrc)), nullptr, nullptr, "main", "vs_2_0", 0,
                                &vsCode, nullptr, &table),
              S_OK);
    ASSERT_EQ(D3DXCompileShader(psSrc, UINT(std::strlen(psSrc)), nullptr, nullptr, "main", "ps_2_0", 0,
                                &psCode, nullptr, nullptr),
              S_OK);
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(m_device->CreateVertexShader(static_cast<const DWORD*>(vsCode->GetBufferPointer()), &vs), S_OK);
    ASSERT_EQ(m_device->CreatePixelShader(static_cast<const DWORD*>(psCode->GetBufferPointer()), &ps), S_OK);

    // M is column-major in HLSL by default: the table's SetMatrix sends its
    // columns, which is what SetVertexShaderConstantF with the transpose does.
    D3DXCONSTANT_DESC md;
    // On input n is the number of descriptions that md has room for, so it must be set before the
    // call.
    UINT n = 1;
    ASSERT_EQ(table->GetConstantDesc("M", &md, &n), S_OK);
    D3DXMATRIX mt;
    D3DXMatrixTranspose(&mt, &m);
    // The compiler chooses where M lives, so the register comes from the table. Constants belong
    // to the device and not to a shader, which is why they can be set before the shaders are
    // bound.
    m_device->SetVertexShaderConstantF(md.RegisterIndex, mt, 4);
    // The fourth component is 0 on purpose of no effect: V is a float3 and the shader supplies w =
    // 1 itself.
    D3DXVECTOR4 v4(v.x, v.y, v.z, 0);
    ASSERT_EQ(table->SetVector(m_device, "V", &v4.x), S_OK);

    struct Vertex
    {
        float x, y, z, w;
    };
    const Vertex quad[4] = {{-1, -1, 0.5f, 1}, {-1, 1, 0.5f, 1}, {1, -1, 0.5f, 1}, {1, 1, 0.5f, 1}};
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    m_device->BeginScene();
    m_device->SetVertexShader(vs);
    m_device->SetPixelShader(ps);
    // A four-float position with no other data matches the 16-byte Vertex and feeds the POSITION
    // input of the vertex shader.
    m_device->SetFVF(D3DFVF_XYZW);
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    m_device->EndScene();
    std::vector<uint32_t> pixels = readBack();
    ASSERT_FALSE(pixels.empty());
    // The colour is uniform, so one pixel is enough. Red should be near 0.856 x 255 = 218, green
    // near 83 and blue near 207.
    uint32_t centre = pixels[size_t(height / 2) * width + width / 2];
    // 8-bit colour: 1.5 units for the rounding of the target.
    EXPECT_NEAR(channel(centre, 16), (cpu.x * 0.5 + 0.5) * 255, 1.5);
    EXPECT_NEAR(channel(centre, 8), (cpu.y * 0.5 + 0.5) * 255, 1.5);
    EXPECT_NEAR(channel(centre, 0), (cpu.z * 0.5 + 0.5) * 255, 1.5);
    m_device->SetVertexShader(nullptr);
    m_device->SetPixelShader(nullptr);
    for (IUnknown* u :
         {static_cast<IUnknown*>(vs), static_cast<IUnknown*>(ps), static_cast<IUnknown*>(vsCode),
          static_cast<IUnknown*>(psCode), static_cast<IUnknown*>(table)})
        u->Release();
}

TEST_F(D3DXDeviceTest, TextChangesPixelsInsideItsRectangleOnly)
{
    ID3DXFont* font = nullptr;
    ASSERT_EQ(D3DXCreateFontA(m_device, 20, 0, 0, 1, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                              DEFAULT_QUALITY, 0, "ARIAL", &font),
              S_OK);
    // Only left and top are inputs here. DT_CALCRECT draws nothing and fills in right and bottom,
    // and the rectangle it yields is the limit for the pixel counts below.
    RECT calc = {5, 7, 0, 0};
    INT h = font->DrawTextA(nullptr, "Hi", -1, &calc, DT_CALCRECT, 0xFFFFFFFFu);
    EXPECT_EQ(h, 20);
    EXPECT_EQ(calc.bottom - calc.top, 20);
    EXPECT_GT(calc.right, calc.left);

    DWORD zBefore = 0;
    m_device->GetRenderState(D3DRS_ZENABLE, &zBefore);
    // The second pass repeats the drawing after the lost and reset calls at the end of the first,
    // which shows that the font still works then.
    for (int pass = 0; pass < 2; ++pass)
    {
        m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        m_device->BeginScene();
        // The rectangle has no usable right or bottom, so DT_NOCLIP is needed for the text to
        // appear at all. It starts afresh in each pass.
        RECT at = {5, 7, 0, 0};
        EXPECT_EQ(font->DrawTextA(nullptr, "Hi", -1, &at, DT_NOCLIP, 0xFFFFFFFFu), 20);
        m_device->EndScene();
        std::vector<uint32_t> pixels = readBack();
        ASSERT_FALSE(pixels.empty());
        // Any non-black pixel counts, so faint antialiased edges that spill over the measured
        // rectangle are caught too.
        int inside = 0, outside = 0;
        for (UINT y = 0; y < height; ++y)
            for (UINT x = 0; x < width; ++x)
                if ((pixels[size_t(y) * width + x] & 0xFFFFFFu) != 0)
                {
                    // Right and bottom are exclusive. The casts to LONG keep the comparison
                    // signed, since the rectangle's fields are signed and x and y are not.
                    bool in = LONG(x) >= calc.left && LONG(x) < calc.right && LONG(y) >= calc.top &&
                              LONG(y) < calc.bottom;
                    (in ? inside : outside) += 1;
                }
        EXPECT_GT(inside, 20) << "pass " << pass;
        EXPECT_EQ(outside, 0) << "pass " << pass;
        // The atlas survives a device reset through OnLostDevice/OnResetDevice.
        EXPECT_EQ(font->OnLostDevice(), S_OK);
        EXPECT_EQ(font->OnResetDevice(), S_OK);
    }
    DWORD zAfter = 0;
    m_device->GetRenderState(D3DRS_ZENABLE, &zAfter);
    EXPECT_EQ(zAfter, zBefore) << "states are put back";
    font->Release();
}

namespace
{

// Width of `text` in a face file at `ppem` pixels per em: the sum of FreeType's
// advances, each rounded to whole pixels as a glyph atlas keeps them.
int advanceWidth(const std::string& file, unsigned ppem, const char* text)
{
    // Returns -1 if the library, the face or a glyph cannot be loaded, so callers assert that the
    // width is positive before comparing. Kerning is not added.
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib))
        return -1;
    // This local hides the file-level width constant inside the function.
    int width = -1;
    if (!FT_New_Face(lib, file.c_str(), 0, &face))
    {
        // A width of 0 tells FreeType to use the height for both directions.
        FT_Set_Pixel_Sizes(face, 0, ppem);
        width = 0;
        for (const char* c = text; *c; ++c)
        {
            // Going through unsigned char keeps bytes above 127 from turning into huge character
            // codes where char is signed.
            if (FT_Load_Char(face, FT_ULong(static_cast<unsigned char>(*c)), FT_LOAD_DEFAULT))
                return -1;
            // The advance is in 1/64 pixel, so adding 32 before the shift rounds to the nearest
            // pixel: 500 is 7.8 pixels and gives 532 >> 6 = 8.
            width += int((face->glyph->advance.x + 32) >> 6);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return width;
}

} // namespace

TEST_F(D3DXDeviceTest, FontsMeasureWithTheNamedFaceOrItsMetricCompatibleStandIn)
{
    // One of the viewer's slider labels, at the dialogs' character height.
    const char* const text = "Static objects ambient level";
    const unsigned ppem = 14;
    const std::string liberation = "/usr/share/fonts/truetype/liberation2/";
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // Each case pairs a requested face name and weight with the font file whose widths the result
    // must match.
    const struct
    {
        const char* face;
        UINT weight;
        std::string file;
    } cases[] = {
        {"Arial", FW_NORMAL, liberation + "LiberationSans-Regular.ttf"},
        {"ARIAL", FW_NORMAL, liberation + "LiberationSans-Regular.ttf"}, // names ignore case
        {"Arial", FW_BOLD, liberation + "LiberationSans-Bold.ttf"},
        {"Times New Roman", FW_NORMAL, liberation + "LiberationSerif-Regular.ttf"},
        {"Courier New", FW_NORMAL, liberation + "LiberationMono-Regular.ttf"},
        {"No Such Face Anywhere", FW_NORMAL, dejavu}, // unknown faces keep DejaVu Sans
        {"", FW_NORMAL, dejavu},
    };
    // Serves as the reference for the fallback face. Asserting that it is positive stops the test
    // when the font file is absent, instead of comparing two values of -1.
    const int dejavuWidth = advanceWidth(dejavu, ppem, text);
    ASSERT_GT(dejavuWidth, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("face \"") + c.face + "\" weight " + std::to_string(c.weight));
        const int expected = advanceWidth(c.file, ppem, text);
        ASSERT_GT(expected, 0) << c.file;
        // If the expected face were as wide as the fallback, the width comparison could pass with
        // the wrong font, so the sample text must tell them apart.
        if (c.file != dejavu)
        {
            EXPECT_NE(expected, dejavuWidth) << "the face must be told from DejaVu Sans by its width";
        }
        ID3DXFont* font = nullptr;
        // A negative height asks for that character height (pixels per em).
        ASSERT_EQ(D3DXCreateFontA(m_device, -int(ppem), 0, c.weight, 1, FALSE, DEFAULT_CHARSET,
                                  OUT_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, c.face, &font),
                  S_OK);
        // The origin is not zero, so the width is taken as right minus left. DT_SINGLELINE keeps
        // the text on one line, as the expected sum assumes.
        RECT r = {3, 4, 0, 0};
        font->DrawTextA(nullptr, text, -1, &r, DT_CALCRECT | DT_SINGLELINE, 0xFFFFFFFFu);
        EXPECT_EQ(r.right - r.left, expected);
        font->Release();
    }
}

namespace
{

// Must match the mesh's vertex layout, a position followed by a normal, because locked buffers are
// cast to it. CylinderAndBoxDrawThroughDrawSubset checks the 24-byte size and the format.
struct MeshVertex
{
    float p[3];
    float n[3];
};

// Reads a mesh back through its buffers.
void meshData(ID3DXMesh* mesh, std::vector<MeshVertex>& vertices, std::vector<uint16_t>& indices)
{
    // The results go out through parameters because ASSERT_EQ needs a function that returns void.
    void* data = nullptr;
    ASSERT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), S_OK);
    const MeshVertex* v = static_cast<const MeshVertex*>(data);
    // The data is copied out before unlocking, as the locked pointer is not valid afterwards.
    vertices.assign(v, v + mesh->GetNumVertices());
    mesh->UnlockVertexBuffer();
    ASSERT_EQ(mesh->LockIndexBuffer(D3DLOCK_READONLY, &data), S_OK);
    const uint16_t* i = static_cast<const uint16_t*>(data);
    // The meshes are created with 16-bit indices, three for each face.
    indices.assign(i, i + mesh->GetNumFaces() * 3);
    mesh->UnlockIndexBuffer();
}

} // namespace

TEST_F(D3DXDeviceTest, MeshesAreClosedWithOutwardNormalsAndClockwiseFrontFaces)
{
    struct Case
    {
        const char* what;
        float r1, r2;
        bool box;
        DWORD faces;
    };
    // 12 slices, 1 stack: 24 side triangles and a 12-triangle cap per non-zero radius.
    const Case cases[] = {
        {"cylinder", 0.05f, 0.05f, false, 48}, {"cone", 0.0f, 0.1f, false, 24}, {"box", 0, 0, true, 12}};
    for (const Case& c : cases)
    {
        ID3DXMesh* mesh = nullptr;
        HRESULT hr = c.box ? D3DXCreateBox(m_device, 0.1f, 0.2f, 0.3f, &mesh, nullptr)
                           : D3DXCreateCylinder(m_device, c.r1, c.r2, 1.0f, 12, 1, &mesh, nullptr);
        ASSERT_EQ(hr, S_OK) << c.what;
        // The cylinder has 24 side triangles plus two caps of 12, making 48, and the box has two
        // for each of six sides. The cone's 24 leave one side triangle per slice beside its cap: a
        // second one at the tip would have no area and fail the strict winding check below.
        EXPECT_EQ(mesh->GetNumFaces(), c.faces) << c.what;
        std::vector<MeshVertex> v;
        std::vector<uint16_t> idx;
        meshData(mesh, v, idx);
        // The limits start reversed, so the first vertex replaces both.
        float zMin = 1e9f, zMax = -1e9f;
        for (const MeshVertex& x : v)
        {
            zMin = std::min(zMin, x.p[2]);
            zMax = std::max(zMax, x.p[2]);
            // The squared length of a unit normal is also 1, so no square root is needed.
            EXPECT_NEAR(x.n[0] * x.n[0] + x.n[1] * x.n[1] + x.n[2] * x.n[2], 1.0f, 1e-5f) << c.what;
        }
        // The box is 0.3 deep and the others are 1 long, so half of that lies on each side of the
        // origin.
        EXPECT_NEAR(zMin, c.box ? -0.15f : -0.5f, 1e-6f) << c.what << ": centred along z";
        EXPECT_NEAR(zMax, -zMin, 1e-6f) << c.what;
        for (size_t t = 0; t < idx.size(); t += 3)
        {
            const float* a = v[idx[t]].p;
            const float* b = v[idx[t + 1]].p;
            const float* d = v[idx[t + 2]].p;
            // These are the two edges leaving the first corner, and their order fixes the sign of
            // the cross product. For a face seen from -z with corners (0,0), (0,1), (1,0), which
            // run clockwise, it gives (0, 0, -1), towards the viewer.
            float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                  w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
            float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            // Clockwise seen from outside in a left-handed frame: the cross product
            // points out, along the vertex normals.
            const float* vn = v[idx[t]].n;
            EXPECT_GT(n[0] * vn[0] + n[1] * vn[1] + n[2] * vn[2], 0.0f) << c.what << " triangle " << t / 3;
            // The shapes are convex and centred on the origin, so the centroid of a triangle lies
            // in its outward direction. This catches normals and winding that are both reversed,
            // which would agree with each other in the check above.
            float centroid[3] = {(a[0] + b[0] + d[0]) / 3, (a[1] + b[1] + d[1]) / 3,
                                 (a[2] + b[2] + d[2]) / 3};
            EXPECT_GT(centroid[0] * vn[0] + centroid[1] * vn[1] + centroid[2] * vn[2], 0.0f)
                << c.what << " normal points away from the centre";
        }
        mesh->Release();
    }
    // Radius 1 sits at -z: the cone's tip is at the far end from the viewer at -z.
    ID3DXMesh* cone = nullptr;
    ASSERT_EQ(D3DXCreateCylinder(m_device, 0.0f, 0.1f, 1.0f, 12, 1, &cone, nullptr), S_OK);
    std::vector<MeshVertex> v;
    std::vector<uint16_t> idx;
    meshData(cone, v, idx);
    // The tolerance is on the squared distance from the axis. A vertex at the other radius, 0.1,
    // would give 0.01 and fail clearly.
    for (const MeshVertex& x : v)
    {
        if (x.p[2] < 0)
        {
            EXPECT_NEAR(x.p[0] * x.p[0] + x.p[1] * x.p[1], 0.0f, 1e-9f) << "radius 0 at -z";
        }
    }
    cone->Release();
}

TEST_F(D3DXDeviceTest, CylinderAndBoxDrawThroughDrawSubset)
{
    ID3DXMesh* cylinder = nullptr;
    ID3DXMesh* box = nullptr;
    ASSERT_EQ(D3DXCreateCylinder(m_device, 0.5f, 0.5f, 1.0f, 12, 1, &cylinder, nullptr), S_OK);
    ASSERT_EQ(D3DXCreateBox(m_device, 1, 1, 1, &box, nullptr), S_OK);
    EXPECT_EQ(cylinder->GetNumBytesPerVertex(), 24u);
    EXPECT_EQ(cylinder->GetFVF(), DWORD(D3DFVF_XYZ | D3DFVF_NORMAL));
    // Each of the six sides has four vertices of its own, because a corner needs a different
    // normal for each side it belongs to.
    EXPECT_EQ(box->GetNumVertices(), 24u);

    D3DXMATRIX world, view, proj;
    // The eye is 3 units in front of the origin, so the solids lie 2.5 to 3.5 units away, within
    // the 0.1 to 10 depth range. At 2.5 units the 60 degree view reaches about 1.44 from the axis,
    // so a half-size of 0.5 covers roughly 11 of the 32 pixels from the centre and leaves the
    // corners empty.
    D3DXVECTOR3 eye(0, 0, -3), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 3, 1.0f, 0.1f, 10.0f);
    D3DXMatrixIdentity(&world);
    for (ID3DXMesh* mesh : {cylinder, box})
    {
        m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        m_device->BeginScene();
        m_device->SetTransform(D3DTS_WORLD, &world);
        m_device->SetTransform(D3DTS_VIEW, &view);
        m_device->SetTransform(D3DTS_PROJECTION, &proj);
        // The vertices have no colour, and with lighting off the fixed pipeline uses white for
        // them, which stands out from the black clear.
        m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
        m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        // Culls counter-clockwise triangles and so keeps the clockwise front faces that these
        // meshes are built with.
        m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        EXPECT_EQ(mesh->DrawSubset(0), S_OK);
        m_device->EndScene();
        std::vector<uint32_t> pixels = readBack();
        ASSERT_FALSE(pixels.empty());
        EXPECT_NE(pixels[size_t(height / 2) * width + width / 2] & 0xFFFFFFu, 0u)
            << "the mesh covers the centre";
        EXPECT_EQ(pixels[0] & 0xFFFFFFu, 0u) << "the corner stays clear";
    }
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(box->GetVertexBuffer(&vb), S_OK);
    // Release returns the count that remains, so 1 means the mesh's own reference is still there
    // once the added one is gone.
    EXPECT_EQ(vb->Release(), 1u) << "GetVertexBuffer added a reference the mesh still holds";
    cylinder->Release();
    box->Release();
}

// With a directional light shining along the view, the face towards the eye
// shows the material's full diffuse colour.
TEST_F(D3DXDeviceTest, CylinderAndBoxAreLitThroughTheFixedFunctionPipeline)
{
    ID3DXMesh* cylinder = nullptr;
    ID3DXMesh* box = nullptr;
    ASSERT_EQ(D3DXCreateCylinder(m_device, 0.5f, 0.5f, 1.0f, 12, 1, &cylinder, nullptr), S_OK);
    ASSERT_EQ(D3DXCreateBox(m_device, 1, 1, 1, &box, nullptr), S_OK);
    D3DXMATRIX world, view, proj;
    D3DXVECTOR3 eye(0, 0, -3), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 3, 1.0f, 0.1f, 10.0f);
    D3DXMatrixIdentity(&world);
    // Zeroing leaves the ambient and emissive terms at 0, so the diffuse term alone determines the
    // colour.
    D3DMATERIAL9 mat = {};
    mat.Diffuse = {1, 0.5f, 0.25f, 1};
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    // This is the way the light travels. The near face has normal (0, 0, -1), directly against it,
    // so the diffuse factor is 1.
    light.Direction = {0, 0, 1};
    for (ID3DXMesh* mesh : {cylinder, box})
    {
        m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        m_device->BeginScene();
        m_device->SetTransform(D3DTS_WORLD, &world);
        m_device->SetTransform(D3DTS_VIEW, &view);
        m_device->SetTransform(D3DTS_PROJECTION, &proj);
        m_device->SetRenderState(D3DRS_LIGHTING, TRUE);
        m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        m_device->SetMaterial(&mat);
        m_device->SetLight(0, &light);
        m_device->LightEnable(0, TRUE);
        EXPECT_EQ(mesh->DrawSubset(0), S_OK);
        m_device->EndScene();
        std::vector<uint32_t> pixels = readBack();
        ASSERT_FALSE(pixels.empty());
        uint32_t centre = pixels[size_t(height / 2) * width + width / 2];
        // 2 units for rounding.
        EXPECT_NEAR(channel(centre, 16), 255, 2);
        EXPECT_NEAR(channel(centre, 8), 128, 2);
        EXPECT_NEAR(channel(centre, 0), 64, 2);
    }
    cylinder->Release();
    box->Release();
}
