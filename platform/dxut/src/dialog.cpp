// Dialogs: their controls and the mouse messages that drive them.
#include "dxut.h"

#include <algorithm>

// Owns the controls of a dialog and routes mouse messages to them. The Add functions build a
// control and hand it to add, which takes ownership or rejects a duplicate id. MsgProc offers a
// message first to an open combo box list, then to the captured control, then to the topmost one
// under the mouse; controls answer through sendEvent. m_openList and m_captured are borrowed
// pointers into m_controls, and pointers given to callers likewise last only as long as the
// dialog.
CDXUTDialog::CDXUTDialog() = default;

CDXUTDialog::~CDXUTDialog() = default;

void CDXUTDialog::Init(CDXUTDialogResourceManager* manager)
{
    m_manager = manager;
}

CDXUTDialogResourceManager* CDXUTDialog::manager() const
{
    // Resolved on each call, not in Init, so a dialog that was never initialised also gets the
    // global manager.
    return m_manager ? m_manager : DXUTGetGlobalDialogResourceManager();
}

void CDXUTDialog::SetCallback(PCALLBACKDXUTGUIEVENT callback, void* userContext)
{
    m_callback = callback;
    m_userContext = userContext;
}

void CDXUTDialog::SetLocation(int x, int y)
{
    m_x = x;
    m_y = y;
}

void CDXUTDialog::SetSize(int width, int height)
{
    m_width = width;
    m_height = height;
}

HRESULT CDXUTDialog::add(std::unique_ptr<CDXUTControl> control, CDXUTControl** created)
{
    // Ids must be unique because find stops at the first match. A rejected control is destroyed
    // with the parameter, and `created` is left untouched.
    for (const auto& existing : m_controls)
        if (existing->GetID() == control->GetID())
            return E_INVALIDARG;
    // The raw pointer must be taken before the move below, which leaves `control` null.
    if (created)
        *created = control.get();
    m_controls.push_back(std::move(control));
    return S_OK;
}

HRESULT CDXUTDialog::AddStatic(int id, const char16_t* text, int x, int y, int width, int height, bool,
                               CDXUTStatic** created)
{
    CDXUTControl* made = nullptr;
    const HRESULT hr = add(std::unique_ptr<CDXUTControl>(
                               new CDXUTStatic(this, DXUT_CONTROL_STATIC, id, text, x, y, width, height)),
                           &made);
    // On failure the caller's pointer is set to null, so it never keeps an old value.
    if (created)
        *created = SUCCEEDED(hr) ? static_cast<CDXUTStatic*>(made) : nullptr;
    return hr;
}

HRESULT CDXUTDialog::AddButton(int id, const char16_t* text, int x, int y, int width, int height, UINT, bool,
                               CDXUTButton** created)
{
    CDXUTControl* made = nullptr;
    const HRESULT hr = add(std::unique_ptr<CDXUTControl>(
                               new CDXUTButton(this, DXUT_CONTROL_BUTTON, id, text, x, y, width, height)),
                           &made);
    if (created)
        *created = SUCCEEDED(hr) ? static_cast<CDXUTButton*>(made) : nullptr;
    return hr;
}

HRESULT CDXUTDialog::AddCheckBox(int id, const char16_t* text, int x, int y, int width, int height,
                                 bool checked, UINT, bool, CDXUTCheckBox** created)
{
    CDXUTControl* made = nullptr;
    const HRESULT hr =
        add(std::unique_ptr<CDXUTControl>(new CDXUTCheckBox(this, id, text, x, y, width, height, checked)),
            &made);
    if (created)
        *created = SUCCEEDED(hr) ? static_cast<CDXUTCheckBox*>(made) : nullptr;
    return hr;
}

HRESULT CDXUTDialog::AddSlider(int id, int x, int y, int width, int height, int min, int max, int value, bool,
                               CDXUTSlider** created)
{
    CDXUTControl* made = nullptr;
    const HRESULT hr =
        add(std::unique_ptr<CDXUTControl>(new CDXUTSlider(this, id, x, y, width, height, min, max, value)),
            &made);
    if (created)
        *created = SUCCEEDED(hr) ? static_cast<CDXUTSlider*>(made) : nullptr;
    return hr;
}

HRESULT CDXUTDialog::AddComboBox(int id, int x, int y, int width, int height, UINT, bool,
                                 CDXUTComboBox** created)
{
    CDXUTControl* made = nullptr;
    const HRESULT hr =
        add(std::unique_ptr<CDXUTControl>(new CDXUTComboBox(this, id, x, y, width, height)), &made);
    if (created)
        *created = SUCCEEDED(hr) ? static_cast<CDXUTComboBox*>(made) : nullptr;
    return hr;
}

// The type tag decides, not the class hierarchy, and makes the downcast valid: GetStatic with a
// button's id gives null although CDXUTButton derives from CDXUTStatic.
template <typename T> T* CDXUTDialog::find(int id, DXUT_CONTROL_TYPE type) const
{
    for (const auto& control : m_controls)
        if (control->GetID() == id)
            return control->GetType() == type ? static_cast<T*>(control.get()) : nullptr;
    return nullptr;
}

CDXUTStatic* CDXUTDialog::GetStatic(int id) const
{
    return find<CDXUTStatic>(id, DXUT_CONTROL_STATIC);
}

CDXUTSlider* CDXUTDialog::GetSlider(int id) const
{
    return find<CDXUTSlider>(id, DXUT_CONTROL_SLIDER);
}

CDXUTCheckBox* CDXUTDialog::GetCheckBox(int id) const
{
    return find<CDXUTCheckBox>(id, DXUT_CONTROL_CHECKBOX);
}

CDXUTComboBox* CDXUTDialog::GetComboBox(int id) const
{
    return find<CDXUTComboBox>(id, DXUT_CONTROL_COMBOBOX);
}

bool CDXUTDialog::contains(const RECT& rect, int x, int y)
{
    // Right and bottom edges are outside, so of two controls meeting at x = 100 only the
    // right-hand one contains that column.
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

// The topmost control that takes the mouse under a client point (later
// controls are drawn over earlier ones).
CDXUTControl* CDXUTDialog::controlAt(int x, int y) const
{
    // Statics are skipped, so a label drawn over a button does not block its clicks.
    for (auto it = m_controls.rbegin(); it != m_controls.rend(); ++it)
        if ((*it)->takesMouse() && contains((*it)->clientRect(), x, y))
            return it->get();
    return nullptr;
}

void CDXUTDialog::sendEvent(UINT event, CDXUTControl* control)
{
    if (m_callback)
        m_callback(event, control->GetID(), control, m_userContext);
}

bool CDXUTDialog::MsgProc(HWND, UINT message, WPARAM, LPARAM lParam)
{
    // Windows can send a double-click message in place of the second button-down, so it counts as
    // a press; otherwise fast clicking would lose every other click.
    const bool press = message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK;
    if (!press && message != WM_LBUTTONUP && message != WM_MOUSEMOVE)
        return false;
    // The coordinates are signed: during a captured drag the mouse can be left of or above the
    // client area.
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    m_mouse = {x, y};
    m_mouseKnown = true;

    // An open list takes every mouse message handled here, so the release of the press that opened
    // it neither closes it nor reaches another control.
    if (m_openList)
    {
        if (press)
        {
            // A press on an item selects it; any press closes the list.
            CDXUTComboBox* list = m_openList;
            // Cleared before selecting, because selectByUser may run the callback, which then
            // finds the list already closed.
            m_openList = nullptr;
            list->selectByUser(list->itemAt(x, y));
        }
        // The closing press is used up even over another control; that control needs a second
        // press.
        return true;
    }
    if (m_captured)
    {
        CDXUTControl* captured = m_captured;
        if (message == WM_MOUSEMOVE)
            captured->onDrag(x, y);
        else if (message == WM_LBUTTONUP)
        {
            // Capture ends before onRelease for the same reason: the callback it may raise runs
            // with no control captured.
            m_captured = nullptr;
            captured->onRelease(x, y, contains(captured->clientRect(), x, y));
        }
        return true;
    }
    CDXUTControl* hit = controlAt(x, y);
    if (!hit)
        return false;
    if (press)
    {
        // A combo box is not captured; its onPress sets m_openList, and that branch handles what
        // follows.
        if (hit->GetType() != DXUT_CONTROL_COMBOBOX)
            m_captured = hit;
        hit->onPress(x, y);
    }
    // A move or release over a control also counts as used, even though nothing is forwarded to
    // it.
    return true;
}
