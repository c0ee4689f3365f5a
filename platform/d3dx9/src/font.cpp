// Fonts: the named face as fontconfig finds it (the metric-compatible
// Liberation faces stand in for "Arial", "Times New Roman" and "Courier New";
// DejaVu Sans for faces it does not know), rasterised by FreeType into a glyph
// atlas and drawn as pre-transformed textured quads through the device's own
// interface.
//
// The atlas texture is DEFAULT-pool (dynamic): OnLostDevice releases it and
// OnResetDevice (or the next draw) makes it again from the glyph images kept
// in memory. Every device state a draw changes is read first and put back.
#include "d3dx9core.h"

#include "buffer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Ends in a slash because file names are appended to it directly.
const char* const fontFolder = "/usr/share/fonts/truetype/dejavu/";

struct FaceFile
{
    std::string path;
    // Which face to open in a file that holds several.
    int index = 0;
};

// The file of the face named `name` in the wanted style. Only a face the
// request binds strongly counts: the name itself or one of its metric-compatible
// stand-ins (fontconfig's aliases for "Arial" name Liberation Sans so); the
// looser fall-backs fontconfig appends are left for DejaVu Sans. False when
// fontconfig has no such face.
bool findNamedFace(const char* name, bool bold, bool italic, FaceFile& out)
{
    if (!name || !*name || !FcInit())
        return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Adds the configured aliases as further families beside the requested name, each with a
    // binding that tells how firmly it applies.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    std::vector<std::string> named;
    FcValue value;
    FcValueBinding binding;
    // The strings belong to the pattern, which is destroyed before they are compared, so they are
    // copied.
    for (int i = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i)
        if (binding != FcValueBindingWeak && value.type == FcTypeString)
            named.emplace_back(reinterpret_cast<const char*>(value.u.s));
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // fontconfig returns the closest font it has even when none bears the name, so the family of
    // the result is checked against the collected names.
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    FcChar8* family = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    bool found = false;
    if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
        FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        for (const std::string& n : named)
            if (FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(n.c_str()), family) == 0)
            {
                found = true;
                break;
            }
    if (found)
    {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        // file points into match, so the path is copied before match is destroyed.
        out.path = reinterpret_cast<const char*>(file);
        out.index = index;
    }
    FcPatternDestroy(match);
    return found;
}

// The zero defaults matter: a character that load skips keeps them, and so draws nothing and does
// not move the pen.
struct Glyph
{
    int width = 0, height = 0; // bitmap size in pixels
    int left = 0, top = 0;     // bitmap offset from the pen, y up
    int advance = 0;
    int atlasX = 0, atlasY = 0;
};

// The member order is the one textFvf describes: position with rhw, then colour, then one texture
// coordinate pair. The size, 28 bytes, is the stride given to the draw call.
struct TextVertex
{
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u, v;
};
constexpr DWORD textFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// load must succeed before the font is used: it fills the glyph metrics and the coverage atlas,
// which stay in memory for the object's life. The texture is only a copy of that atlas and can be
// dropped and made again at any time. The font holds a reference on its device until it is
// destroyed.
class Font : public D3DXStandIn::RefCounted<ID3DXFont>
{
public:
    Font(IDirect3DDevice9* device, const D3DXFONT_DESCA& desc) : m_device(device), m_desc(desc)
    {
        m_device->AddRef();
    }

    bool load();

    HRESULT STDMETHODCALLTYPE GetDevice(LPDIRECT3DDEVICE9* device) override
    {
        if (!device)
            return D3DERR_INVALIDCALL;
        // The caller gets its own reference and must release it.
        m_device->AddRef();
        *device = m_device;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDescA(D3DXFONT_DESCA* desc) override
    {
        if (!desc)
            return D3DERR_INVALIDCALL;
        *desc = m_desc;
        return S_OK;
    }
    // load has already rasterised every glyph the font will draw, so the text does not matter;
    // only the texture may still have to be made.
    HRESULT STDMETHODCALLTYPE PreloadTextA(LPCSTR, INT) override { return makeTexture(); }
    INT STDMETHODCALLTYPE DrawTextA(LPD3DXSPRITE sprite, LPCSTR text, INT count, LPRECT rect, DWORD format,
                                    D3DCOLOR colour) override;
    HRESULT STDMETHODCALLTYPE OnLostDevice() override
    {
        if (m_texture)
        {
            m_texture->Release();
            m_texture = nullptr;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnResetDevice() override { return makeTexture(); }

private:
    ~Font() override
    {
        // The texture is released before the reference on the device that made it.
        OnLostDevice();
        m_device->Release();
    }

    HRESULT makeTexture();
    void draw(const std::vector<TextVertex>& vertices);

    IDirect3DDevice9* m_device;
    D3DXFONT_DESCA m_desc;
    Glyph m_glyphs[256];
    int m_ascent = 0, m_lineHeight = 0;
    // The width is fixed; load works out the height from what it packs.
    int m_atlasWidth = 512, m_atlasHeight = 0;
    std::vector<uint8_t> m_atlas; // coverage, one byte per texel
    IDirect3DTexture9* m_texture = nullptr;
};

// Rasterises the characters once, in two passes: the first renders each glyph and assigns its
// place, the second copies the images into an atlas whose height is known only by then. It makes
// no device calls.
bool Font::load()
{
    FT_Library lib;
    if (FT_Init_FreeType(&lib))
        return false;
    const bool bold = m_desc.Weight >= 600, italic = m_desc.Italic != 0;
    FT_Face face = nullptr;
    FaceFile named;
    // FreeType returns 0 on success, so this branch is taken when the file was found but could not
    // be opened; face then stays null and the fall-back below is used.
    if (findNamedFace(m_desc.FaceName, bold, italic, named) &&
        FT_New_Face(lib, named.path.c_str(), named.index, &face))
        face = nullptr;
    if (!face)
    {
        std::string file = "DejaVuSans";
        if (bold && italic)
            file += "-BoldOblique";
        else if (bold)
            file += "-Bold";
        else if (italic)
            file += "-Oblique";
        // Tries the styled file, then the regular one; load fails only when neither opens.
        if (FT_New_Face(lib, (fontFolder + file + ".ttf").c_str(), 0, &face) &&
            FT_New_Face(lib, (std::string(fontFolder) + "DejaVuSans.ttf").c_str(), 0, &face))
        {
            FT_Done_FreeType(lib);
            return false;
        }
    }
    // A positive height is the cell height (ascent + descent), a negative one the
    // character height (the em).
    int height = m_desc.Height == 0 ? 16 : m_desc.Height;
    // Turns a cell height into an em size. With 2048 units per em and 2560 units from descender to
    // ascender, a height of 20 gives 20 * 2048 / 2560 = 16 pixels per em. Both max calls keep odd
    // metrics from giving a zero size or a division by zero.
    FT_UInt ppem = height < 0 ? FT_UInt(-height)
                              : FT_UInt(std::max(1L, long(height) * face->units_per_EM /
                                                         std::max(1, face->ascender - face->descender)));
    // FreeType takes a width of 0 to mean the same as the height.
    FT_Set_Pixel_Sizes(face, m_desc.Width, ppem);
    // These metrics count 1/64 pixel; adding 63 before the shift rounds up, so 1000 becomes 16.
    // The descender is negative below the baseline, hence the sign change.
    m_ascent = int((face->size->metrics.ascender + 63) >> 6);
    int descent = int((-face->size->metrics.descender + 63) >> 6);
    m_lineHeight = height > 0 ? height : m_ascent + descent;

    // Pack the Latin-1 range row by row.
    std::vector<std::vector<uint8_t>> images(256);
    // Packing starts at 1 and leaves a texel after each glyph, so neighbours never touch.
    int x = 1, y = 1, rowHeight = 0;
    for (int c = 32; c < 256; ++c)
    {
        // These codes are control characters and keep their empty glyph.
        if (c >= 127 && c < 160)
            continue;
        if (FT_Load_Char(face, FT_ULong(c), FT_LOAD_RENDER))
            continue;
        FT_GlyphSlot g = face->glyph;
        Glyph& gl = m_glyphs[c];
        gl.width = int(g->bitmap.width);
        gl.height = int(g->bitmap.rows);
        gl.left = g->bitmap_left;
        gl.top = g->bitmap_top;
        // Rounds to the nearest pixel: 600/64, or 9.375, becomes 9.
        gl.advance = int((g->advance.x + 32) >> 6);
        // Starts a new row when the glyph and its gap would pass the right edge. At x = 500 a
        // glyph 12 wide needs 513 of 512 texels, so it moves to x = 1 below the tallest glyph of
        // the row.
        if (x + gl.width + 1 > m_atlasWidth)
        {
            x = 1;
            y += rowHeight + 1;
            rowHeight = 0;
        }
        gl.atlasX = x;
        gl.atlasY = y;
        x += gl.width + 1;
        rowHeight = std::max(rowHeight, gl.height);
        // The next FT_Load_Char overwrites the slot's bitmap, so the image is copied out now.
        // Source rows lie pitch bytes apart, which may differ from the width; the copy has no
        // padding.
        std::vector<uint8_t>& img = images[c];
        img.resize(size_t(gl.width) * gl.height);
        for (int r = 0; r < gl.height; ++r)
            std::memcpy(&img[size_t(r) * gl.width], g->bitmap.buffer + r * g->bitmap.pitch, size_t(gl.width));
    }
    // Doubles from 16 until all rows fit: a need of 70 texels gives 128.
    m_atlasHeight = 16;
    while (m_atlasHeight < y + rowHeight + 1)
        m_atlasHeight *= 2;
    m_atlas.assign(size_t(m_atlasWidth) * m_atlasHeight, 0);
    for (int c = 0; c < 256; ++c)
    {
        const Glyph& gl = m_glyphs[c];
        for (int r = 0; r < gl.height; ++r)
            std::memcpy(&m_atlas[size_t(gl.atlasY + r) * m_atlasWidth + gl.atlasX],
                        &images[c][size_t(r) * gl.width], size_t(gl.width));
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return true;
}

// Uploads the atlas unless a texture already exists, so each draw can call it at little cost. On
// failure m_texture is null again and a later call starts afresh.
HRESULT Font::makeTexture()
{
    if (m_texture)
        return S_OK;
    HRESULT hr = m_device->CreateTexture(UINT(m_atlasWidth), UINT(m_atlasHeight), 1, D3DUSAGE_DYNAMIC,
                                         D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &m_texture, nullptr);
    if (FAILED(hr))
    {
        m_texture = nullptr;
        return hr;
    }
    D3DLOCKED_RECT locked;
    hr = m_texture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD);
    if (FAILED(hr))
    {
        // Drops the unfilled texture; otherwise the check at the top would take it for a finished
        // one.
        OnLostDevice();
        return hr;
    }
    for (int y = 0; y < m_atlasHeight; ++y)
    {
        // Rows are stepped by the locked pitch, which may exceed four bytes times the width.
        uint32_t* row =
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch);
        // Each texel is white with the coverage as its alpha, so 0x80 becomes 0x80FFFFFF; the
        // vertex colour then tints it when drawn.
        for (int x = 0; x < m_atlasWidth; ++x)
            row[x] = uint32_t(m_atlas[size_t(y) * m_atlasWidth + x]) << 24 | 0x00FFFFFFu;
    }
    return m_texture->UnlockRect(0);
}

// Splits the text into lines, measures them, places them by the format flags and builds two
// triangles for each visible glyph. Returns the height of all lines, whether or not anything was
// visible; with DT_CALCRECT it only updates the rectangle.
INT Font::DrawTextA(LPD3DXSPRITE sprite, LPCSTR text, INT count, LPRECT rect, DWORD format, D3DCOLOR colour)
{
    if (!text || !rect || sprite)
        return 0;
    // A negative count means the text is terminated; otherwise at most count characters are read,
    // stopping early at a terminator.
    std::string s = count < 0 ? std::string(text) : std::string(text, strnlen(text, size_t(count)));
    // Lines and their widths.
    std::vector<std::string> lines;
    if (format & DT_SINGLELINE)
        lines.push_back(s);
    else
    {
        size_t start = 0;
        while (true)
        {
            // A newline at the very end leaves an empty last line, which still counts towards the
            // height: "a\n" is two lines high.
            size_t nl = s.find('\n', start);
            lines.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
            if (nl == std::string::npos)
                break;
            start = nl + 1;
        }
    }
    std::vector<int> widths;
    int maxWidth = 0;
    for (std::string& l : lines)
    {
        // Removes what a "\r\n" line end leaves behind.
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        int w = 0;
        // Unsigned, so that codes from 128 up index the table instead of turning negative.
        for (unsigned char c : l)
            w += m_glyphs[c].advance;
        widths.push_back(w);
        maxWidth = std::max(maxWidth, w);
    }
    int textHeight = int(lines.size()) * m_lineHeight;
    if (format & DT_CALCRECT)
    {
        // Only the extent: the rectangle grows from its top-left corner.
        rect->right = rect->left + maxWidth;
        rect->bottom = rect->top + textHeight;
        return textHeight;
    }
    int top = rect->top;
    // DT_BOTTOM wins when both flags are set. Centring 40 pixels of text in a rectangle 100 high
    // starts it 30 below the top.
    if (format & DT_BOTTOM)
        top = rect->bottom - textHeight;
    else if (format & DT_VCENTER)
        top = rect->top + (rect->bottom - rect->top - textHeight) / 2;
    bool clip = !(format & DT_NOCLIP);
    float tw = float(m_atlasWidth), th = float(m_atlasHeight);
    std::vector<TextVertex> v;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        int x = rect->left;
        if (format & DT_RIGHT)
            x = rect->right - widths[i];
        else if (format & DT_CENTER)
            x = rect->left + (rect->right - rect->left - widths[i]) / 2;
        // Glyph offsets count upwards from the baseline, so the first baseline lies one ascent
        // below the top of the text.
        int baseline = top + int(i) * m_lineHeight + m_ascent;
        for (unsigned char c : lines[i])
        {
            const Glyph& g = m_glyphs[c];
            float x0 = float(x + g.left), y0 = float(baseline - g.top);
            float x1 = x0 + float(g.width), y1 = y0 + float(g.height);
            float u0 = float(g.atlasX) / tw, v0 = float(g.atlasY) / th;
            float u1 = float(g.atlasX + g.width) / tw, v1 = float(g.atlasY + g.height) / th;
            // The pen moves before the checks below, so a space or a fully clipped glyph still
            // takes up its width.
            x += g.advance;
            if (g.width == 0 || g.height == 0)
                continue;
            if (clip)
            {
                // Trim the quad (and its texture window) to the rectangle.
                float cx0 = std::max(x0, float(rect->left)), cy0 = std::max(y0, float(rect->top));
                float cx1 = std::min(x1, float(rect->right)), cy1 = std::min(y1, float(rect->bottom));
                if (cx0 >= cx1 || cy0 >= cy1)
                    continue;
                // Texture change per pixel. A glyph from x = 8 to 18 clipped at left = 10 loses 2
                // of its 10 pixels, so u0 moves on by two tenths of its span.
                float du = (u1 - u0) / (x1 - x0), dv = (v1 - v0) / (y1 - y0);
                u0 += (cx0 - x0) * du;
                u1 -= (x1 - cx1) * du;
                v0 += (cy0 - y0) * dv;
                v1 -= (y1 - cy1) * dv;
                x0 = cx0, y0 = cy0, x1 = cx1, y1 = cy1;
            }
            // Pixel centres sit on integer coordinates in Direct3D 9.
            x0 -= 0.5f, y0 -= 0.5f, x1 -= 0.5f, y1 -= 0.5f;
            // Depth 0 and rhw 1 suit vertices already in screen space. The corners run clockwise
            // from the top left and form the triangles a-b-cc and a-cc-d.
            TextVertex a = {x0, y0, 0, 1, colour, u0, v0}, b = {x1, y0, 0, 1, colour, u1, v0};
            TextVertex cc = {x1, y1, 0, 1, colour, u1, v1}, d = {x0, y1, 0, 1, colour, u0, v1};
            v.insert(v.end(), {a, b, cc, a, cc, d});
        }
    }
    // The texture is made only when there is something to draw, which also brings it back after
    // OnLostDevice.
    if (!v.empty() && SUCCEEDED(makeTexture()))
        draw(v);
    return textHeight;
}

void Font::draw(const std::vector<TextVertex>& vertices)
{
    IDirect3DDevice9* d = m_device;
    static const D3DRENDERSTATETYPE renderStates[] = {
        D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,  D3DRS_DESTBLEND,        D3DRS_BLENDOP,
        D3DRS_ALPHATESTENABLE,  D3DRS_ZENABLE,   D3DRS_ZWRITEENABLE,     D3DRS_CULLMODE,
        D3DRS_LIGHTING,         D3DRS_FOGENABLE, D3DRS_STENCILENABLE,    D3DRS_COLORWRITEENABLE,
        D3DRS_FILLMODE,         D3DRS_CLIPPING,  D3DRS_SCISSORTESTENABLE};
    // Matched to renderStates by position: adding, removing or moving a state means doing the same
    // in both arrays.
    const DWORD renderValues[] = {TRUE,
                                  D3DBLEND_SRCALPHA,
                                  D3DBLEND_INVSRCALPHA,
                                  D3DBLENDOP_ADD,
                                  FALSE,
                                  D3DZB_FALSE,
                                  FALSE,
                                  D3DCULL_NONE,
                                  FALSE,
                                  FALSE,
                                  FALSE,
                                  0xF,
                                  D3DFILL_SOLID,
                                  TRUE,
                                  FALSE};
    struct StageState
    {
        DWORD stage;
        D3DTEXTURESTAGESTATETYPE type;
        DWORD value;
    };
    // Stage 0 multiplies texture by vertex colour. The texture's RGB is white, so the colour
    // passes through and its alpha is scaled by the coverage. Disabling stage 1 ends the chain
    // there.
    const StageState stageStates[] = {
        {0, D3DTSS_COLOROP, D3DTOP_MODULATE}, {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
        {0, D3DTSS_COLORARG2, D3DTA_DIFFUSE}, {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},
        {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE}, {0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},
        {0, D3DTSS_TEXCOORDINDEX, 0},         {0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
        {1, D3DTSS_COLOROP, D3DTOP_DISABLE},  {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE}};
    struct SamplerState
    {
        D3DSAMPLERSTATETYPE type;
        DWORD value;
    };
    // Quads are drawn at one texel per pixel, so point sampling reproduces the rasterised glyphs
    // exactly.
    const SamplerState samplerStates[] = {{D3DSAMP_MINFILTER, D3DTEXF_POINT},
                                          {D3DSAMP_MAGFILTER, D3DTEXF_POINT},
                                          {D3DSAMP_MIPFILTER, D3DTEXF_NONE},
                                          {D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP},
                                          {D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP}};
    const size_t nr = sizeof renderStates / sizeof renderStates[0];
    const size_t ns = sizeof stageStates / sizeof stageStates[0];
    const size_t nm = sizeof samplerStates / sizeof samplerStates[0];

    DWORD oldRender[nr], oldStage[ns], oldSampler[nm], oldFvf = 0;
    for (size_t i = 0; i < nr; ++i)
        d->GetRenderState(renderStates[i], &oldRender[i]);
    for (size_t i = 0; i < ns; ++i)
        d->GetTextureStageState(stageStates[i].stage, stageStates[i].type, &oldStage[i]);
    for (size_t i = 0; i < nm; ++i)
        d->GetSamplerState(0, samplerStates[i].type, &oldSampler[i]);
    IDirect3DBaseTexture9* oldTexture = nullptr;
    IDirect3DVertexShader9* oldVs = nullptr;
    IDirect3DPixelShader9* oldPs = nullptr;
    IDirect3DVertexDeclaration9* oldDecl = nullptr;
    IDirect3DVertexBuffer9* oldVb = nullptr;
    UINT oldOffset = 0, oldStride = 0;
    // These getters add a reference to each object they return; the loop at the end gives them
    // back.
    d->GetTexture(0, &oldTexture);
    d->GetVertexShader(&oldVs);
    d->GetPixelShader(&oldPs);
    d->GetFVF(&oldFvf);
    d->GetVertexDeclaration(&oldDecl);
    d->GetStreamSource(0, &oldVb, &oldOffset, &oldStride);

    for (size_t i = 0; i < nr; ++i)
        d->SetRenderState(renderStates[i], renderValues[i]);
    for (size_t i = 0; i < ns; ++i)
        d->SetTextureStageState(stageStates[i].stage, stageStates[i].type, stageStates[i].value);
    for (size_t i = 0; i < nm; ++i)
        d->SetSamplerState(0, samplerStates[i].type, samplerStates[i].value);
    d->SetTexture(0, m_texture);
    // Null shaders select the fixed-function pipeline, which the stage states above and the
    // pre-transformed vertices rely on.
    d->SetVertexShader(nullptr);
    d->SetPixelShader(nullptr);
    d->SetFVF(textFvf);
    // Three vertices make a triangle, six a glyph. DrawPrimitiveUP leaves stream 0 unset, which is
    // why the caller's stream source is saved and put back too.
    d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(vertices.size() / 3), vertices.data(), sizeof(TextVertex));

    for (size_t i = 0; i < nr; ++i)
        d->SetRenderState(renderStates[i], oldRender[i]);
    for (size_t i = 0; i < ns; ++i)
        d->SetTextureStageState(stageStates[i].stage, stageStates[i].type, oldStage[i]);
    for (size_t i = 0; i < nm; ++i)
        d->SetSamplerState(0, samplerStates[i].type, oldSampler[i]);
    d->SetTexture(0, oldTexture);
    d->SetVertexShader(oldVs);
    d->SetPixelShader(oldPs);
    // SetFVF and SetVertexDeclaration replace each other's setting, so only one is restored, the
    // declaration if there was one.
    if (oldDecl)
        d->SetVertexDeclaration(oldDecl);
    else
        d->SetFVF(oldFvf);
    d->SetStreamSource(0, oldVb, oldOffset, oldStride);
    // Released only after the device has been given the objects again, so none can be destroyed in
    // between.
    for (IUnknown* u :
         {static_cast<IUnknown*>(oldTexture), static_cast<IUnknown*>(oldVs), static_cast<IUnknown*>(oldPs),
          static_cast<IUnknown*>(oldDecl), static_cast<IUnknown*>(oldVb)})
        if (u)
            u->Release();
}

} // namespace

HRESULT WINAPI D3DXCreateFontA(LPDIRECT3DDEVICE9 device, INT height, UINT width, UINT weight, UINT mipLevels,
                               BOOL italic, DWORD charSet, DWORD outputPrecision, DWORD quality,
                               DWORD pitchAndFamily, LPCSTR faceName, LPD3DXFONT* font)
{
    if (!device || !font)
        return D3DERR_INVALIDCALL;
    *font = nullptr;
    // Zeroed first, so a face name cut to fit by strncpy below still ends in a terminator.
    D3DXFONT_DESCA desc = {};
    desc.Height = height;
    desc.Width = width;
    desc.Weight = weight;
    // This and the character set, precision, quality and pitch fields are only stored for
    // GetDescA; loading goes by height, width, weight, italic and face name.
    desc.MipLevels = mipLevels;
    desc.Italic = italic;
    desc.CharSet = BYTE(charSet);
    desc.OutputPrecision = BYTE(outputPrecision);
    desc.Quality = BYTE(quality);
    desc.PitchAndFamily = BYTE(pitchAndFamily);
    if (faceName)
        std::strncpy(desc.FaceName, faceName, sizeof desc.FaceName - 1);
    Font* f = new Font(device, desc);
    if (!f->load())
    {
        // Drops the only reference, so the destructor runs and gives back the device reference;
        // *font stays null.
        f->Release();
        return D3DXERR_INVALIDDATA;
    }
    *font = f;
    return S_OK;
}
