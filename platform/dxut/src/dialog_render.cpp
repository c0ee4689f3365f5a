// Drawing of the dialogs and their controls (painter.h).
#include "dxut_gui.h"

#include "painter.h"
#include "state_guard.h"

#include <algorithm>
#include <cstring>

namespace DXUTStandIn
{
// Paints a dialog's controls as flat coloured triangles plus font text. CDXUTDialog::OnRender sets
// the device states through a CStateGuard, then hands one CPainter to each control's paint in
// turn, and last to the open combo list. CPainter gathers vertices in memory and sends them to the
// dynamic vertex buffer when the batch is full, before text and on destruction. Drawing order is
// therefore layering order: whatever is painted later covers what came before.
std::string toLatin1(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char16_t unit : text)
    {
        // A negative 8-bit char widened to 16 bits arrives as 0xFF80 or above: 0xE9 becomes
        // 0xFFE9, and its low byte gives 0xE9 back. A unit such as 0x20AC has no Latin-1 byte and
        // becomes '?'.
        if (unit <= 0xFF || unit >= 0xFF80)
            out.push_back(char(unit & 0xFF));
        else
            out.push_back('?');
    }
    return out;
}

// The capacity counts vertices and is rounded down to whole triangles, so 8 becomes 6. It must be
// at least 3 and no more than the buffer holds.
CPainter::CPainter(IDirect3DDevice9* device, IDirect3DVertexBuffer9* buffer, UINT capacity, ID3DXFont* font)
    : m_device(device), m_buffer(buffer), m_capacity(capacity - capacity % 3), m_font(font)
{
    m_batch.reserve(m_capacity);
}

// With the half-pixel shift a fill from 10 to 12 runs from 9.5 to 11.5 and covers exactly the
// centres of pixels 10 and 11.
void CPainter::vertex(float x, float y, D3DCOLOR colour)
{
    // Pixel centres are on integers in Direct3D 9: edges sit half a pixel before.
    m_batch.push_back({x - 0.5f, y - 0.5f, 0.f, 1.f, colour});
}

void CPainter::triangle(float x0, float y0, float x1, float y1, float x2, float y2, D3DCOLOR colour)
{
    // Flushing before the first of the three vertices keeps a triangle from being split between
    // two draws.
    if (m_batch.size() + 3 > m_capacity)
        flush();
    vertex(x0, y0, colour);
    vertex(x1, y1, colour);
    vertex(x2, y2, colour);
}

void CPainter::fill(const RECT& r, D3DCOLOR colour)
{
    // Empty or inverted rectangles draw nothing; frame relies on this when a small rectangle
    // leaves no room for its sides.
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    const float l = float(r.left), t = float(r.top), rr = float(r.right), b = float(r.bottom);
    // The two triangles share the diagonal from top left to bottom right. Direct3D's fill rule
    // gives each pixel on it to one triangle only, so translucent colours are not blended twice
    // there.
    triangle(l, t, rr, t, rr, b, colour);
    triangle(l, t, rr, b, l, b, colour);
}

void CPainter::frame(const RECT& r, D3DCOLOR colour)
{
    fill({r.left, r.top, r.right, r.top + 1}, colour);
    fill({r.left, r.bottom - 1, r.right, r.bottom}, colour);
    // The sides leave out the corner pixels, which the top and bottom rows have already drawn.
    fill({r.left, r.top + 1, r.left + 1, r.bottom - 1}, colour);
    fill({r.right - 1, r.top + 1, r.right, r.bottom - 1}, colour);
}

void CPainter::flush()
{
    const UINT count = UINT(m_batch.size());
    void* data = nullptr;
    // Each batch is written from offset 0. D3DLOCK_DISCARD lets the driver supply fresh memory, so
    // earlier draws still using the old contents are not disturbed.
    if (count >= 3 && SUCCEEDED(m_buffer->Lock(0, count * sizeof(Vertex), &data, D3DLOCK_DISCARD)))
    {
        std::memcpy(data, m_batch.data(), count * sizeof(Vertex));
        m_buffer->Unlock();
        m_device->SetStreamSource(0, m_buffer, 0, sizeof(Vertex));
        m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, count / 3);
    }
    // The batch is emptied even when the lock fails: those triangles are lost, but the batch stays
    // within its capacity.
    m_batch.clear();
}

void CPainter::text(const std::u16string& text, const RECT& rect, DWORD format, D3DCOLOR colour)
{
    // Quads batched so far must reach the device first, or they would later be drawn over this
    // text.
    flush();
    if (text.empty() || !m_font)
        return;
    RECT r = rect;
    const std::string bytes = toLatin1(text);
    // DT_VCENTER takes effect only together with DT_SINGLELINE, so the flag is added here for
    // every caller.
    m_font->DrawTextA(nullptr, bytes.c_str(), INT(bytes.size()), &r, format | DT_SINGLELINE, colour);
}
} // namespace DXUTStandIn

using DXUTStandIn::CPainter;
namespace Colours = DXUTStandIn::Colours;

namespace
{
// Callers pass a Look cast to int, so the cases depend on the numeric values of that enum; any
// other value gets the normal face.
D3DCOLOR faceColour(int look)
{
    switch (look)
    {
    case 1:
        return Colours::hover;
    case 2:
        return Colours::pressed;
    default:
        return Colours::face;
    }
}
} // namespace

void CDXUTStatic::paint(CPainter& painter, const RECT& rect, Look) const
{
    painter.text(m_text, rect, DT_CENTER | DT_VCENTER, Colours::text);
}

void CDXUTButton::paint(CPainter& painter, const RECT& rect, Look look) const
{
    painter.fill(rect, faceColour(int(look)));
    painter.frame(rect, Colours::border);
    painter.text(m_text, rect, DT_CENTER | DT_VCENTER, Colours::text);
}

void CDXUTCheckBox::paint(CPainter& painter, const RECT& rect, Look look) const
{
    const int box = 16;
    // Centres the box vertically: in a control 20 pixels high it starts 2 pixels below the top.
    const int top = rect.top + (rect.bottom - rect.top - box) / 2;
    const RECT square = {rect.left, top, rect.left + box, top + box};
    painter.fill(square, faceColour(int(look)));
    painter.frame(square, Colours::border);
    if (m_checked)
        painter.fill({square.left + 4, square.top + 4, square.left + 12, square.top + 12},
                     Colours::checkMark);
    const RECT label = {square.right + 4, rect.top, rect.right, rect.bottom};
    painter.text(m_text, label, DT_LEFT | DT_VCENTER, Colours::text);
}

void CDXUTSlider::paint(CPainter& painter, const RECT& rect, Look) const
{
    const int middle = (rect.top + rect.bottom) / 2;
    painter.fill({rect.left, middle - 2, rect.right, middle + 2}, Colours::sliderTrack);
    const int width = rect.right - rect.left;
    const int span = m_max - m_min;
    // The product is widened to 64 bits so that a large range times the width cannot overflow.
    // With a range of 0 to 100, value 25 and width 200, the thumb's centre lies 50 pixels from the
    // left. An empty range puts it at the left end.
    const int centre = rect.left + (span > 0 ? int((long long)(m_value - m_min) * width / span) : 0);
    painter.fill({centre - 4, rect.top, centre + 4, rect.bottom}, Colours::sliderThumb);
}

void CDXUTComboBox::paint(CPainter& painter, const RECT& rect, Look look) const
{
    painter.fill(rect, faceColour(int(look)));
    painter.frame(rect, Colours::border);
    // The down triangle in the square at the right end.
    const int height = rect.bottom - rect.top;
    // For a height of 24 the arrow's centre is 12 pixels from the right edge, and the arrow is 12
    // wide and 6 high.
    const float cx = float(rect.right - height / 2), cy = float(rect.top + height / 2);
    const float half = float(height) / 4.f;
    painter.triangle(cx - half, cy - half / 2, cx + half, cy - half / 2, cx, cy + half / 2, Colours::arrow);
    // A negative index means that nothing is selected, and the label stays blank.
    if (m_selected >= 0)
    {
        const RECT label = {rect.left + 4, rect.top, rect.right - height, rect.bottom};
        painter.text(m_items[size_t(m_selected)].text, label, DT_LEFT | DT_VCENTER, Colours::text);
    }
}

void CDXUTComboBox::paintList(CPainter& painter, int hoveredItem) const
{
    const RECT list = listRect();
    painter.fill(list, Colours::openList);
    painter.frame(list, Colours::border);
    for (size_t i = 0; i < m_items.size(); ++i)
    {
        // Each row's bottom is computed as the next row's top, so rows meet without gap or
        // overlap. With a height of 20, row 2 covers 40 to 60 below the list's top.
        const RECT item = {list.left, list.top + LONG(i) * m_height, list.right,
                           list.top + LONG(i + 1) * m_height};
        if (int(i) == hoveredItem)
            painter.fill(item, Colours::hover);
        const RECT label = {item.left + 4, item.top, item.right, item.bottom};
        painter.text(m_items[i].text, label, DT_LEFT | DT_VCENTER, Colours::text);
    }
}

HRESULT CDXUTDialog::OnRender(float)
{
    CDXUTDialogResourceManager* resources = manager();
    IDirect3DDevice9* device = resources->GetD3DDevice();
    IDirect3DVertexBuffer9* buffer = resources->GetVertexBuffer();
    // The manager has no vertex buffer between a device loss and the next reset; drawing is then
    // skipped without reporting an error.
    if (!device || !buffer)
        return S_OK;
    // The guard outlives the inner block on purpose: the painter's destructor flushes the last
    // batch, which must happen before the guard puts the caller's states back.
    DXUTStandIn::CStateGuard guard(device);
    guard.applyDrawingStates();
    {
        CPainter painter(device, buffer, CDXUTDialogResourceManager::vertexCapacity, resources->GetFont());
        const CDXUTControl* hovered = m_mouseKnown && !m_openList ? controlAt(m_mouse.x, m_mouse.y) : nullptr;
        for (const auto& control : m_controls)
        {
            CDXUTControl::Look look = CDXUTControl::Look::normal;
            const RECT rect = control->clientRect();
            // While a control holds the capture no other control is highlighted, and the captured
            // one looks pressed only with the mouse over it.
            if (m_captured == control.get())
            {
                if (m_mouseKnown && contains(rect, m_mouse.x, m_mouse.y))
                    look = CDXUTControl::Look::pressed;
            }
            else if (!m_captured && hovered == control.get())
                look = CDXUTControl::Look::hover;
            control->paint(painter, rect, look);
        }
        // The open list lies over every control.
        if (m_openList)
            m_openList->paintList(painter, m_mouseKnown ? m_openList->itemAt(m_mouse.x, m_mouse.y) : -1);
    }
    return S_OK;
}
