// Message boxes: modal SDL boxes when a display exists; headless they log the
// caption and text and return at once, so nothing blocks an automated run.
// LF_NO_MESSAGE_BOXES=1 makes them log and return with a display too.
#include "win32_standin.h"

#include "win32_state.h"

#include <cstdlib>
#include <vector>

namespace
{
std::string& lastText()
{
    static std::string* s = new std::string;
    return *s;
}

struct Button
{
    int id;
    const char* label;
};

std::vector<Button> buttonsFor(UINT type)
{
    switch (type & 0xF)
    {
    case MB_OKCANCEL:
        return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE:
        return {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
    case MB_YESNOCANCEL:
        return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO:
        return {{IDYES, "Yes"}, {IDNO, "No"}};
    case MB_RETRYCANCEL:
        return {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
    default:
        return {{IDOK, "OK"}};
    }
}

// The answer of a box nobody can see: its first button.
int firstButton(UINT type)
{
    switch (type & 0xF)
    {
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO:
        return IDYES;
    case MB_RETRYCANCEL:
        return IDRETRY;
    default:
        return IDOK;
    }
}
} // namespace

extern "C" int WINAPI MessageBoxA(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type)
{
    const std::string captionText = caption ? caption : "Error";
    const std::string bodyText = text ? text : "";
    {
        std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
        lastText() = captionText + ": " + bodyText;
    }
    // A run asked to stop by a signal shows no more boxes: one would keep it
    // waiting for a click.
    const bool quiet = Win32StandIn::headlessControl().noMessageBoxes || Win32StandIn::stopSignal() != 0;
    if (quiet || !Win32State::ensureSdl() || Win32State::state().headless)
    {
        Win32State::log("MessageBox [%s] %s", captionText.c_str(), bodyText.c_str());
        return firstButton(type);
    }

    const std::vector<Button> buttons = buttonsFor(type);
    std::vector<SDL_MessageBoxButtonData> data;
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        SDL_MessageBoxButtonData b = {};
        b.buttonid = buttons[i].id;
        b.text = buttons[i].label;
        if (i == 0)
            b.flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (buttons[i].id == IDCANCEL || buttons.size() == 1)
            b.flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        data.push_back(b);
    }
    SDL_MessageBoxData box = {};
    const UINT icon = type & 0xF0;
    box.flags = icon == MB_ICONHAND
                    ? SDL_MESSAGEBOX_ERROR
                    : (icon == MB_ICONEXCLAMATION ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION);
    box.window = static_cast<SDL_Window*>(Win32StandIn::sdlWindow(hwnd));
    box.title = captionText.c_str();
    box.message = bodyText.c_str();
    box.numbuttons = int(data.size());
    box.buttons = data.data();
    int pressed = 0;
    if (SDL_ShowMessageBox(&box, &pressed) != 0)
    {
        Win32State::log("MessageBox [%s] %s", captionText.c_str(), bodyText.c_str());
        return firstButton(type);
    }
    return pressed < 0 ? (buttons.size() > 1 ? buttons.back().id : IDOK) : pressed;
}

namespace Win32StandIn
{
std::string lastMessageBoxText()
{
    std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
    return lastText();
}
} // namespace Win32StandIn
