// The viewer's dialog: statistics texts, the camera list, the bloom controls,
// the copy of the bloom settings to the clipboard and the web-site button.
// Sliders are read by the frames, never in the callback.
#include "scene_viewer.h"

#include "driver3d/drv_wnd.h"

#include <dxut.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// The maker's web address opened by the web-site button.
const char* const WebAddress = "https://example.org/lumenfold";

// Fills a widened label; the dialog copies the text.
std::u16string wide(const char* text)
{
    // Each byte becomes one character of the same value. The cast to uint8_t stops a sign
    // extension, which would turn 0xE9 into 0xFFE9. Multi-byte text such as UTF-8 would not come
    // out right, so labels should be plain ASCII.
    std::u16string out;
    for (const char* p = text; *p; ++p)
        out.push_back(char16_t(uint8_t(*p)));
    return out;
}

// Puts `text` on the clipboard as CF_TEXT. A clipboard that cannot be opened
// or a block that cannot be had leaves the clipboard untouched; a block the
// clipboard refuses is freed here, since it was never handed over.
void copyToClipboard(const std::string& text)
{
    if (!OpenClipboard(nullptr))
        return;
    // The clipboard needs a movable block, and CF_TEXT ends at a zero byte, hence the extra one.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, text.size() + 1);
    if (block)
    {
        if (void* bytes = GlobalLock(block))
        {
            std::memcpy(bytes, text.c_str(), text.size() + 1);
            GlobalUnlock(block);
            // The old contents are dropped only once the new text is ready in its block. After a
            // successful SetClipboardData the system owns the block, and it must not be freed
            // here.
            EmptyClipboard();
            if (!SetClipboardData(CF_TEXT, block))
                GlobalFree(block);
        }
        else
        {
            GlobalFree(block);
        }
    }
    CloseClipboard();
}

std::string bloomSettingsText(const CSceneViewer& v)
{
    char buffer[512];
    // Two decimals are coarser than the sliders' steps of 0.001: a threshold of 0.257 is copied as
    // 0.26.
    std::snprintf(buffer, sizeof buffer,
                  "bloom_filter_pre_threshold = %.2f \n"
                  "bloom_filter_pre_scale = %.2f \n"
                  "bloom_filter_post_threshold = %.2f \n"
                  "bloom_filter_post_scale = %.2f \n"
                  "bloom_modulate_factor = %.2f \n",
                  double(v.bloomPreThreshold), double(v.bloomPreScale), double(v.bloomPostThreshold),
                  double(v.bloomPostScale), double(v.bloomModulateFactor));
    return buffer;
}
} // namespace

// Builds the dialog with literal ids that the rest of the viewer depends on: the statistics write
// to 0 to 8, the frames read the sliders, check box and list, and onGUIEvent answers the buttons.
// An id changed here must be changed there too.
bool CSceneViewer::createGUI()
{
    gui = new CDXUTDialog;
    gui->Init();
    // The viewer travels as the user context, which the static callback casts back to
    // CSceneViewer.
    gui->SetCallback(&CSceneViewer::onGUIEvent, this);
    gui->SetLocation(10, 10);
    gui->SetSize(400, 400);
    gui->AddStatic(0, u"Fps", 0, 0, 200, 16);
    gui->AddStatic(1, u"DT", 0, 16, 200, 16);
    gui->AddStatic(2, u"", 0, 32, 300, 16);
    gui->AddStatic(3, u"", 0, 48, 300, 16);
    // One row of 16 pixels for each id: text 6 lies at 64 + 16 * 2 = 96.
    for (int id = 4; id <= 8; ++id)
        gui->AddStatic(id, u"", 0, 64 + 16 * (id - 4), 200, 16);
    gui->AddComboBox(59, 0, 160, 200, 20);
    gui->AddStatic(53, u"Bloom pre threshold", 0, 192, 132, 16);
    // The start position undoes the factor the frames apply: 0.25 becomes 250. The cast cuts off
    // any fraction, and the first frame reads the cut value back into the field.
    gui->AddSlider(45, 140, 192, 100, 16, 0, 1000, int(bloomPreThreshold * 1000.f));
    gui->AddStatic(54, u"Bloom pre scale", 0, 208, 132, 16);
    gui->AddSlider(46, 140, 208, 100, 16, 0, 4000, int(bloomPreScale * 1000.f));
    gui->AddButton(47, u"Reset", 250, 208, 60, 16);
    gui->AddStatic(55, u"Bloom post threshold", 0, 240, 132, 16);
    gui->AddSlider(48, 140, 240, 100, 16, 0, 1000, int(bloomPostThreshold * 1000.f));
    gui->AddStatic(56, u"Bloom post scale", 0, 256, 132, 16);
    gui->AddSlider(49, 140, 256, 100, 16, 0, 4000, int(bloomPostScale * 1000.f));
    gui->AddButton(50, u"Reset", 250, 256, 60, 16);
    gui->AddStatic(57, u"Bloom modulate factor", 0, 272, 132, 16);
    gui->AddSlider(51, 140, 272, 100, 16, 0, 255, int(bloomModulateFactor * 255.f));
    gui->AddCheckBox(52, u"Show bloom map", 0, 302, 200, 22, false);
    gui->AddButton(58, u"Copy params to clipboard", 0, 334, 150, 20);
    gui->AddButton(60, wide("Web site").c_str(), 0, 364, 100, 24);
    gui->AddStatic(61, u"Press F2 to hide GUI & light gizmos.", 0, 392, 200, 16);
    gui->AddStatic(62, u"Press Alt-Enter to toggle fullscreen.", 0, 412, 200, 16);
    return true;
}

// Only button clicks matter here; slider and list events are ignored because the frames read those
// controls themselves.
void CALLBACK CSceneViewer::onGUIEvent(UINT event, int controlId, CDXUTControl*, void* userContext)
{
    if (event != EVENT_BUTTON_CLICKED || !userContext)
        return;
    CSceneViewer& v = *static_cast<CSceneViewer*>(userContext);
    switch (controlId)
    {
    case 47:
        v.bloomPreThreshold = 0.f;
        v.bloomPreScale = 1.f;
        // The slider has to follow the field, or the next frame would read its old position and
        // undo the reset.
        if (CDXUTSlider* s = v.gui->GetSlider(45))
            s->SetValue(int(v.bloomPreThreshold * 1000.f));
        if (CDXUTSlider* s = v.gui->GetSlider(46))
            s->SetValue(int(v.bloomPreScale * 1000.f));
        break;
    case 50:
        // The same pair of values, 0 and 1, that runFrame passes for the post stage while the
        // bloom map is shown.
        v.bloomPostThreshold = 0.f;
        v.bloomPostScale = 1.f;
        if (CDXUTSlider* s = v.gui->GetSlider(48))
            s->SetValue(int(v.bloomPostThreshold * 1000.f));
        if (CDXUTSlider* s = v.gui->GetSlider(49))
            s->SetValue(int(v.bloomPostScale * 1000.f));
        break;
    case 58:
        copyToClipboard(bloomSettingsText(v));
        break;
    case 60:
        openWebSite(v, WebAddress);
        break;
    default:
        break;
    }
}

void openWebSite(CSceneViewer& viewer, const std::string& address)
{
    // Once minimised, the viewer draws no frames: handleWindowState sleeps and skips them until
    // the window is restored.
    if (viewer.window && viewer.window->hwnd)
        ShowWindow(viewer.window->hwnd, SW_MINIMIZE);
    // The result is not looked at, so a failure to open the address passes without a message.
    ShellExecuteA(nullptr, "open", address.c_str(), "", "", SW_SHOWDEFAULT);
}
