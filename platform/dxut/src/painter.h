// Drawing of the dialogs: coloured quads batched into the resource manager's
// dynamic vertex buffer and text through its font. Rectangles are in client
// pixels, [left, right) x [top, bottom); quads are placed on pixel edges, half
// a pixel before the pixel centres, as Direct3D 9 rasterises.
#pragma once

#include "d3d9.h"
#include "d3dx9core.h"

#include <string>
#include <vector>

namespace DXUTStandIn
{
// The look of the controls (0xAARRGGBB).
namespace Colours
{
const D3DCOLOR face = 0xC0303030;
const D3DCOLOR hover = 0xC0505050;
const D3DCOLOR pressed = 0xC0707070;
const D3DCOLOR border = 0xFFA0A0A0;
const D3DCOLOR text = 0xFFFFFFFF;
const D3DCOLOR checkMark = 0xFFFFFFFF;
const D3DCOLOR sliderTrack = 0xFF808080;
const D3DCOLOR sliderThumb = 0xFFE0E0E0;
const D3DCOLOR arrow = 0xFFFFFFFF;
const D3DCOLOR openList = 0xE0202020;
} // namespace Colours

// Latin-1 bytes of 16-bit text: units up to 0xFF and the sign-extended bytes
// 0xFF80-0xFFFF give their low byte, any other unit '?'.
std::string toLatin1(const std::u16string& text);

class CPainter
{
public:
    struct Vertex
    {
        float x, y, z, rhw;
        D3DCOLOR colour;
    };
    static const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

    CPainter(IDirect3DDevice9* device, IDirect3DVertexBuffer9* buffer, UINT capacity, ID3DXFont* font);
    ~CPainter() { flush(); }

    void fill(const RECT& rect, D3DCOLOR colour);
    // A one-pixel frame along the inside of the rectangle.
    void frame(const RECT& rect, D3DCOLOR colour);
    // A triangle with corners on pixel edges.
    void triangle(float x0, float y0, float x1, float y1, float x2, float y2, D3DCOLOR colour);
    // Text clipped to the rectangle; the quads so far are drawn first.
    void text(const std::u16string& text, const RECT& rect, DWORD format, D3DCOLOR colour);
    // Draws the batched quads.
    void flush();

private:
    void vertex(float x, float y, D3DCOLOR colour);

    IDirect3DDevice9* m_device;
    IDirect3DVertexBuffer9* m_buffer;
    UINT m_capacity;
    ID3DXFont* m_font;
    // The quads batched since the last flush, which locks and fills only the
    // part of the buffer they take.
    std::vector<Vertex> m_batch;
};
} // namespace DXUTStandIn
