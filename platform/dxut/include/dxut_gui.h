// DXUT stand-in: GUI dialogs, their controls and the dialog resource manager.
//
// A dialog is a set of controls placed in client pixels (dialog location +
// control position), driven by the mouse only (no keyboard focus), and drawn
// through the Direct3D 9 device of its resource manager: pre-transformed
// coloured quads from the manager's vertex buffer, blended, depth off, and text
// with the manager's font. Every device state a draw changes is read before and
// put back after, so a state cache kept above the device stays true.
//
// Text is 16-bit (char16_t); the font draws Latin-1: a unit up to 0xFF, or in
// 0xFF80-0xFFFF (a sign-extended byte), draws as its low byte, any other as '?'.
//
// Events reach the dialog's callback only from user input; the Set* operations
// of the controls are silent. One thread.
#pragma once

#include "d3d9.h"
#include "d3dx9core.h"

#include <memory>
#include <string>
#include <vector>

#define EVENT_BUTTON_CLICKED 0x0101
#define EVENT_COMBOBOX_SELECTION_CHANGED 0x0201
#define EVENT_CHECKBOX_CHANGED 0x0401
#define EVENT_SLIDER_VALUE_CHANGED 0x0501

enum DXUT_CONTROL_TYPE
{
    DXUT_CONTROL_BUTTON,
    DXUT_CONTROL_STATIC,
    DXUT_CONTROL_CHECKBOX,
    DXUT_CONTROL_COMBOBOX,
    DXUT_CONTROL_SLIDER
};

class CDXUTControl;
class CDXUTDialog;

// Called with the event, the control's id, the control and the dialog's user context.
typedef void(CALLBACK* PCALLBACKDXUTGUIEVENT)(UINT event, int controlId, CDXUTControl* control,
                                              void* userContext);

namespace DXUTStandIn
{
class CPainter;
}

// Device objects shared by the dialogs: the dialog font ("Arial", 14) and a
// DEFAULT-pool dynamic vertex buffer. The font exists from OnCreateDevice to
// OnDestroyDevice; the buffer (and the font's own DEFAULT-pool atlas) from
// OnResetDevice to OnLostDevice, so the device's Reset succeeds in between.
// Repeated or out-of-order calls are harmless: destroying implies losing, and
// creating on another device destroys what the first one held.
class CDXUTDialogResourceManager
{
public:
    CDXUTDialogResourceManager() = default;
    ~CDXUTDialogResourceManager();
    CDXUTDialogResourceManager(const CDXUTDialogResourceManager&) = delete;
    CDXUTDialogResourceManager& operator=(const CDXUTDialogResourceManager&) = delete;

    HRESULT OnCreateDevice(IDirect3DDevice9* device);
    HRESULT OnResetDevice();
    void OnLostDevice();
    void OnDestroyDevice();

    // The device given to OnCreateDevice (not owned); null before and after.
    IDirect3DDevice9* GetD3DDevice() const { return m_device; }
    // Null outside OnCreateDevice..OnDestroyDevice.
    ID3DXFont* GetFont() const { return m_font; }
    // Null outside OnResetDevice..OnLostDevice.
    IDirect3DVertexBuffer9* GetVertexBuffer() const { return m_vertexBuffer; }
    // Vertices the buffer holds (pre-transformed, coloured).
    static const UINT vertexCapacity = 1536;

private:
    IDirect3DDevice9* m_device = nullptr;
    ID3DXFont* m_font = nullptr;
    IDirect3DVertexBuffer9* m_vertexBuffer = nullptr;
};

// A control placed in its dialog at (x, y) with a size, in pixels.
class CDXUTControl
{
public:
    virtual ~CDXUTControl() = default;
    int GetID() const { return m_id; }
    DXUT_CONTROL_TYPE GetType() const { return m_type; }

protected:
    friend class CDXUTDialog;
    // How the control is drawn this frame.
    enum class Look
    {
        normal,
        hover,
        pressed
    };

    CDXUTControl(CDXUTDialog* dialog, DXUT_CONTROL_TYPE type, int id, int x, int y, int width, int height);

    // Whether the mouse acts on the control (statics are text only).
    virtual bool takesMouse() const { return true; }
    // A left press inside the control (client pixels); the control is captured
    // until the release.
    virtual void onPress(int x, int y) {}
    virtual void onDrag(int x, int y) {}
    // The release that ends the capture; `inside` when it is over the control.
    virtual void onRelease(int x, int y, bool inside) {}
    // Draws the control in `rect` (client pixels).
    virtual void paint(DXUTStandIn::CPainter& painter, const RECT& rect, Look look) const = 0;

    // Calls the dialog's callback with this control.
    void raise(UINT event);
    // The control's rectangle in client pixels.
    RECT clientRect() const;

    CDXUTDialog* m_dialog;
    DXUT_CONTROL_TYPE m_type;
    int m_id;
    int m_x, m_y, m_width, m_height;
};

// Text only, centred in its rectangle.
class CDXUTStatic : public CDXUTControl
{
public:
    HRESULT SetText(const char16_t* text);
    const char16_t* GetText() const { return m_text.c_str(); }

protected:
    friend class CDXUTDialog;
    CDXUTStatic(CDXUTDialog* dialog, DXUT_CONTROL_TYPE type, int id, const char16_t* text, int x, int y,
                int width, int height);
    bool takesMouse() const override { return false; }
    void paint(DXUTStandIn::CPainter& painter, const RECT& rect, Look look) const override;

    std::u16string m_text;
};

// A button raises EVENT_BUTTON_CLICKED when a press on it is released on it.
class CDXUTButton : public CDXUTStatic
{
protected:
    friend class CDXUTDialog;
    CDXUTButton(CDXUTDialog* dialog, DXUT_CONTROL_TYPE type, int id, const char16_t* text, int x, int y,
                int width, int height);
    bool takesMouse() const override { return true; }
    void onRelease(int x, int y, bool inside) override;
    void paint(DXUTStandIn::CPainter& painter, const RECT& rect, Look look) const override;
};

// A check box toggles and raises EVENT_CHECKBOX_CHANGED when a press on it is
// released on it.
class CDXUTCheckBox : public CDXUTButton
{
public:
    bool GetChecked() const { return m_checked; }

protected:
    friend class CDXUTDialog;
    CDXUTCheckBox(CDXUTDialog* dialog, int id, const char16_t* text, int x, int y, int width, int height,
                  bool checked);
    void onRelease(int x, int y, bool inside) override;
    void paint(DXUTStandIn::CPainter& painter, const RECT& rect, Look look) const override;

    bool m_checked;
};

// A horizontal slider over [min, max]. A press sets the value under the mouse,
// a drag follows it; each change raises EVENT_SLIDER_VALUE_CHANGED.
class CDXUTSlider : public CDXUTControl
{
public:
    int GetValue() const { return m_value; }
    // Clamped to the range; raises no event.
    void SetValue(int value);

protected:
    friend class CDXUTDialog;
    CDXUTSlider(CDXUTDialog* dialog, int id, int x, int y, int width, int height, int min, int max,
                int value);
    void onPress(int x, int y) override { track(x); }
    void onDrag(int x, int y) override { track(x); }
    void paint(DXUTStandIn::CPainter& painter, const RECT& rect, Look look) const override;
    void track(int x);
    int clamp(int value) const;

    int m_min, m_max, m_value;
};

// A drop-down list. A press opens the list below the box (one box height per
// item); a press on an item selects it (EVENT_COMBOBOX_SELECTION_CHANGED when
// the index changed) and closes the list; a press elsewhere closes it.
class CDXUTComboBox : public CDXUTControl
{
public:
    // The first item added becomes the selected one.
    HRESULT AddItem(const char16_t* text, void* data);
    // Null when the list is empty.
    void* GetSelectedData() const;
    // -1 when the list is empty.
    int GetSelectedIndex() const { return m_selected; }
    // Raises no event; an index out of range is ignored (E_INVALIDARG).
    HRESULT SetSelectedByIndex(UINT index);
    UINT GetNumItems() const { return UINT(m_items.size()); }

protected:
    friend class CDXUTDialog;
    struct Item
    {
        std::u16string text;
        void* data;
    };
    CDXUTComboBox(CDXUTDialog* dialog, int id, int x, int y, int width, int height);
    void onPress(int x, int y) override;
    void paint(DXUTStandIn::CPainter& painter, const RECT& rect, Look look) const override;
    // The open list's rectangle in client pixels and the item under a point (-1: none).
    RECT listRect() const;
    int itemAt(int x, int y) const;
    void selectByUser(int index);
    void paintList(DXUTStandIn::CPainter& painter, int hoveredItem) const;

    std::vector<Item> m_items;
    int m_selected = -1;
};

class CDXUTDialog
{
public:
    CDXUTDialog();
    ~CDXUTDialog();
    CDXUTDialog(const CDXUTDialog&) = delete;
    CDXUTDialog& operator=(const CDXUTDialog&) = delete;

    // Null: the framework's global manager.
    void Init(CDXUTDialogResourceManager* manager = nullptr);
    void SetCallback(PCALLBACKDXUTGUIEVENT callback, void* userContext = nullptr);
    // Client pixels of the dialog's top-left corner; (0, 0) by default.
    void SetLocation(int x, int y);
    // Stored only: a dialog clips nothing. 0 x 0 by default.
    void SetSize(int width, int height);

    // Each fails with E_INVALIDARG when a control with that id exists.
    HRESULT AddStatic(int id, const char16_t* text, int x, int y, int width, int height,
                      bool isDefault = false, CDXUTStatic** created = nullptr);
    HRESULT AddButton(int id, const char16_t* text, int x, int y, int width, int height, UINT hotkey = 0,
                      bool isDefault = false, CDXUTButton** created = nullptr);
    HRESULT AddCheckBox(int id, const char16_t* text, int x, int y, int width, int height,
                        bool checked = false, UINT hotkey = 0, bool isDefault = false,
                        CDXUTCheckBox** created = nullptr);
    HRESULT AddSlider(int id, int x, int y, int width, int height, int min = 0, int max = 100, int value = 50,
                      bool isDefault = false, CDXUTSlider** created = nullptr);
    HRESULT AddComboBox(int id, int x, int y, int width, int height, UINT hotkey = 0, bool isDefault = false,
                        CDXUTComboBox** created = nullptr);

    // Null for a missing id or a control of another kind (a check box is not a button here).
    CDXUTStatic* GetStatic(int id) const;
    CDXUTSlider* GetSlider(int id) const;
    CDXUTCheckBox* GetCheckBox(int id) const;
    CDXUTComboBox* GetComboBox(int id) const;

    // Mouse messages (move, left press and release); true when the dialog used
    // the message: it is over or captured by a control, or a list is open.
    bool MsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Draws the dialog on the manager's device; nothing when the manager has no
    // reset device objects. `elapsedSeconds` is accepted for the interface.
    HRESULT OnRender(float elapsedSeconds);

private:
    friend class CDXUTControl;
    friend class CDXUTComboBox;

    template <typename T> T* find(int id, DXUT_CONTROL_TYPE type) const;
    HRESULT add(std::unique_ptr<CDXUTControl> control, CDXUTControl** created);
    CDXUTControl* controlAt(int x, int y) const;
    static bool contains(const RECT& rect, int x, int y);
    void sendEvent(UINT event, CDXUTControl* control);
    CDXUTDialogResourceManager* manager() const;

    CDXUTDialogResourceManager* m_manager = nullptr;
    PCALLBACKDXUTGUIEVENT m_callback = nullptr;
    void* m_userContext = nullptr;
    int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    std::vector<std::unique_ptr<CDXUTControl>> m_controls;
    CDXUTControl* m_captured = nullptr;
    CDXUTComboBox* m_openList = nullptr;
    POINT m_mouse = {-1, -1};
    bool m_mouseKnown = false;
};
