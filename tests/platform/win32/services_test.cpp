// Clipboard, message boxes, modules and resources of the Win32 stand-in.
#include "win32_resources.h"
#include "win32_standin.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

TEST(Win32Clipboard, TextPlacedAsGlobalMemoryIsOwnedAndReadable)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(OpenClipboard(nullptr)); // already open
    ASSERT_TRUE(EmptyClipboard());
    const char text[] = "bloom_filter_threshold = 0.75\r\n";
    // The size counts the terminating NUL, which CF_TEXT relies on to mark where the text ends. A
    // movable block is a handle rather than an address, so it has to be locked before bytes can be
    // copied in.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
    ASSERT_NE(mem, nullptr);
    void* bytes = GlobalLock(mem);
    ASSERT_NE(bytes, nullptr);
    memcpy(bytes, text, sizeof text);
    GlobalUnlock(mem);
    // From here the clipboard owns the block, so the test never frees it.
    EXPECT_EQ(SetClipboardData(CF_TEXT, mem), mem);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(Win32StandIn::clipboardText(), text);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));

    // Replacing the text frees the owned block (checked by the sanitizer build).
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Three bytes hold "ab" and its NUL. EmptyClipboard is not called this time, so
    // SetClipboardData itself has to replace the earlier text.
    HGLOBAL second = GlobalAlloc(GMEM_MOVEABLE, 3);
    memcpy(GlobalLock(second), "ab", 3);
    GlobalUnlock(second);
    SetClipboardData(CF_TEXT, second);
    CloseClipboard();
    EXPECT_EQ(Win32StandIn::clipboardText(), "ab");
    EXPECT_EQ(SetClipboardData(CF_TEXT, second), nullptr); // closed: refused
}

TEST(Win32MessageBox, HeadlessBoxesLogAndAnswerWithTheirFirstButton)
{
    struct Case
    {
        UINT type;
        int answer;
    };
    const Case cases[] = {
        {MB_OK | MB_ICONWARNING, IDOK},
        {MB_YESNO, IDYES},
        {MB_RETRYCANCEL, IDRETRY},
    };
    // No one can press a button in a headless run, so the answer follows from the type flags
    // alone, for example IDYES for MB_YESNO.
    for (const Case& c : cases)
        EXPECT_EQ(MessageBoxA(nullptr, "Init error", "Lumenfold demo - Error", c.type), c.answer);
    // The recorded text is the caption, a colon and a space, then the message.
    EXPECT_EQ(Win32StandIn::lastMessageBoxText(), "Lumenfold demo - Error: Init error");
}

TEST(Win32Modules, ExecutableAndLibrariesAreFoundByWin32Names)
{
    char exe[4096] = {};
    // readlink writes no terminator. The zeroed array and the byte held back keep exe a valid
    // string, and n is its length without the NUL.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    char path[4096];
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof path), DWORD(n));
    EXPECT_STREQ(path, exe);
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
    // A module that is not loaded names the executable.
    EXPECT_EQ(GetModuleHandleA("no_such_module.dll"), nullptr);
    GetModuleFileNameA(GetModuleHandleA("no_such_module.dll"), path, sizeof path);
    EXPECT_STREQ(path, exe);
    // A short buffer gets a truncated, terminated path.
    char shortBuffer[5];
    // Five bytes leave room for four characters and the NUL, and the returned count leaves out the
    // NUL.
    EXPECT_EQ(GetModuleFileNameA(nullptr, shortBuffer, sizeof shortBuffer), 4u);
    EXPECT_EQ(strlen(shortBuffer), 4u);

    // The stand-in itself sits beside the test executable: "lf_win32.dll" finds
    // liblf_win32.so there, and its exports resolve to the functions we call.
    HMODULE module = LoadLibraryA("lf_win32.dll");
    ASSERT_NE(module, nullptr);
    // Equal addresses show that the load gave the library already in use by this test, not a
    // second copy with its own state.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "timeGetTime")),
              reinterpret_cast<void*>(&timeGetTime));
    EXPECT_EQ(GetProcAddress(module, "NoSuchFunction"), nullptr);
    EXPECT_NE(GetModuleHandleA("lf_win32"), nullptr);
    // The lookup ignores case and maps the Windows file name to the shared object's name.
    GetModuleFileNameA(GetModuleHandleA("LF_WIN32.DLL"), path, sizeof path);
    EXPECT_NE(std::string(path).find("liblf_win32.so"), std::string::npos) << path;
    FreeLibrary(module);
    EXPECT_EQ(LoadLibraryA("no_such_library.dll"), nullptr);
}

TEST(Win32Resources, RegisteredResourcesAreFoundByNameOrNumber)
{
    // LockResource is expected below to return this very address, so the registry keeps the
    // pointer and the bytes must outlive the registration. Hence the static array.
    static const char shader[] = "float4 main() : COLOR { return 1; }";
    Win32Resources::add(nullptr, "LIGHT_PS", "SHADER", shader, DWORD(sizeof shader - 1));
    // The same bytes are registered with length 5, so the size tells which entry a lookup found.
    Win32Resources::add(nullptr, MAKEINTRESOURCEA(101), RT_RCDATA, shader, 5);

    HRSRC found = FindResourceA(nullptr, "light_ps", "Shader"); // names ignore case
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, found), DWORD(sizeof shader - 1));
    EXPECT_EQ(LockResource(LoadResource(nullptr, found)), static_cast<const void*>(shader));
    // "#101" is the text form of the integer name 101. The entry was added under a null module,
    // which stands for the executable, so the executable's own handle finds it too.
    HRSRC byNumber = FindResourceA(GetModuleHandleA(nullptr), "#101", RT_RCDATA);
    ASSERT_NE(byNumber, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, byNumber), 5u);
    EXPECT_EQ(FindResourceA(nullptr, "LIGHT_VS", "SHADER"), nullptr);

    Win32Resources::remove(nullptr, "LIGHT_PS", "SHADER");
    EXPECT_EQ(FindResourceA(nullptr, "LIGHT_PS", "SHADER"), nullptr);
}

TEST(Win32Process, CursorCounterAndShellOpenOnlyRecord)
{
    // ShowCursor returns the counter after its change, so subtracting 1 gives the value before the
    // call. From 0, the calls return 1, 0, -1 and 0, which leaves the counter as it was found.
    const int start = ShowCursor(TRUE) - 1;
    EXPECT_EQ(ShowCursor(FALSE), start);
    EXPECT_EQ(ShowCursor(FALSE), start - 1);
    EXPECT_EQ(ShowCursor(TRUE), start);
    // ShellExecute reports success by a value above 32; lower values are error codes.
    EXPECT_GT(reinterpret_cast<intptr_t>(
                  ShellExecuteA(nullptr, "open", "http://example.invalid/", nullptr, nullptr, SW_SHOWNORMAL)),
              32);
    EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(NORMAL_PRIORITY_CLASS));
}
