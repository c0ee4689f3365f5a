// The controls of the dialogs: their state and what the mouse does to them.
#include "dxut_gui.h"

#include <algorithm>
#include <cmath>

// Holds the state of the controls and turns the presses, drags and releases forwarded by the
// dialog into state changes and events. The dialog does the hit testing and capture; a control
// works out its new value and calls raise, which reaches the application's callback through the
// dialog's sendEvent. New state is stored before the event is raised, so a callback already reads
// the new value.
CDXUTControl::CDXUTControl(CDXUTDialog* dialog, DXUT_CONTROL_TYPE type, int id, int x, int y, int width,
                           int height)
    : m_dialog(dialog), m_type(type), m_id(id), m_x(x), m_y(y), m_width(width), m_height(height)
{
}

void CDXUTControl::raise(UINT event)
{
    m_dialog->sendEvent(event, this);
}

// Worked out on each call, so hit tests follow a later SetLocation. A dialog at (10, 20) with a
// 100 x 20 control at (5, 5) gives {15, 25, 115, 45}.
RECT CDXUTControl::clientRect() const
{
    const LONG left = m_dialog->m_x + m_x, top = m_dialog->m_y + m_y;
    return {left, top, left + m_width, top + m_height};
}

CDXUTStatic::CDXUTStatic(CDXUTDialog* dialog, DXUT_CONTROL_TYPE type, int id, const char16_t* text, int x,
                         int y, int width, int height)
    : CDXUTControl(dialog, type, id, x, y, width, height), m_text(text ? text : u"")
{
}

HRESULT CDXUTStatic::SetText(const char16_t* text)
{
    m_text = text ? text : u"";
    return S_OK;
}

CDXUTButton::CDXUTButton(CDXUTDialog* dialog, DXUT_CONTROL_TYPE type, int id, const char16_t* text, int x,
                         int y, int width, int height)
    : CDXUTStatic(dialog, type, id, text, x, y, width, height)
{
}

void CDXUTButton::onRelease(int, int, bool inside)
{
    if (inside)
        raise(EVENT_BUTTON_CLICKED);
}

CDXUTCheckBox::CDXUTCheckBox(CDXUTDialog* dialog, int id, const char16_t* text, int x, int y, int width,
                             int height, bool checked)
    : CDXUTButton(dialog, DXUT_CONTROL_CHECKBOX, id, text, x, y, width, height), m_checked(checked)
{
}

void CDXUTCheckBox::onRelease(int, int, bool inside)
{
    if (!inside)
        return;
    m_checked = !m_checked;
    raise(EVENT_CHECKBOX_CHANGED);
}

// A max below min collapses the range to min: 10 and 5 give 10..10. The value is clamped in the
// body, once both limits are set.
CDXUTSlider::CDXUTSlider(CDXUTDialog* dialog, int id, int x, int y, int width, int height, int min, int max,
                         int value)
    : CDXUTControl(dialog, DXUT_CONTROL_SLIDER, id, x, y, width, height), m_min(min),
      m_max(std::max(min, max)), m_value(0)
{
    m_value = clamp(value);
}

int CDXUTSlider::clamp(int value) const
{
    return std::min(m_max, std::max(m_min, value));
}

void CDXUTSlider::SetValue(int value)
{
    m_value = clamp(value);
}

// The value under client x: min + round((x - left) / width x (max - min)), clamped.
void CDXUTSlider::track(int x)
{
    const RECT rect = clientRect();
    int value = m_min;
    if (m_width > 0)
    {
        // With left 100, width 200 and range 0..100, x = 150 gives 0.25 and so 25. A captured drag
        // can leave the slider: x = 400 gives 150, clamped to 100.
        const double t = double(x - rect.left) / double(m_width);
        value = clamp(int(std::lround(double(m_min) + t * double(m_max - m_min))));
    }
    // Moves that round to the current value raise no event.
    if (value == m_value)
        return;
    m_value = value;
    raise(EVENT_SLIDER_VALUE_CHANGED);
}

CDXUTComboBox::CDXUTComboBox(CDXUTDialog* dialog, int id, int x, int y, int width, int height)
    : CDXUTControl(dialog, DXUT_CONTROL_COMBOBOX, id, x, y, width, height)
{
}

HRESULT CDXUTComboBox::AddItem(const char16_t* text, void* data)
{
    m_items.push_back({text ? text : u"", data});
    if (m_selected < 0)
        m_selected = 0;
    return S_OK;
}

void* CDXUTComboBox::GetSelectedData() const
{
    return m_selected < 0 ? nullptr : m_items[size_t(m_selected)].data;
}

HRESULT CDXUTComboBox::SetSelectedByIndex(UINT index)
{
    if (index >= m_items.size())
        return E_INVALIDARG;
    m_selected = int(index);
    return S_OK;
}

void CDXUTComboBox::onPress(int, int)
{
    // Only marks the list as open; the next press reaches it through the open-list branch of
    // MsgProc, which calls itemAt and selectByUser.
    m_dialog->m_openList = this;
}

RECT CDXUTComboBox::listRect() const
{
    const RECT box = clientRect();
    return {box.left, box.bottom, box.right, box.bottom + LONG(m_items.size()) * m_height};
}

int CDXUTComboBox::itemAt(int x, int y) const
{
    const RECT list = listRect();
    // The height test also guards the division below. With top 45 and height 20, y = 70 gives 25 /
    // 20 = 1, the second item.
    if (m_height <= 0 || x < list.left || x >= list.right || y < list.top || y >= list.bottom)
        return -1;
    return (y - list.top) / m_height;
}

void CDXUTComboBox::selectByUser(int index)
{
    // Index -1, from a press outside the list, ends here, as does choosing the selected item
    // again, so neither raises an event.
    if (index < 0 || index >= int(m_items.size()) || index == m_selected)
        return;
    m_selected = index;
    raise(EVENT_COMBOBOX_SELECTION_CHANGED);
}
