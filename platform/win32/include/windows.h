// Win32 stand-in: the part of the Windows API (user32, kernel32, shell32, winmm)
// this system calls, declared for Linux and backed by SDL2.
//
// Types keep their Win32 widths where a value crosses a file or a message:
// DWORD/LONG/UINT are 32-bit, WPARAM/LPARAM/LRESULT are pointer-sized, handles
// are opaque pointers. Message packing (LOWORD/HIWORD of lParam and wParam)
// follows Win32. Nothing here exposes an SDL or GL type.
//
// Every function is exported from the shared library lf_win32, so the
// executable and the device library see one window table, one message queue
// and one clipboard, as they would see one user32.
#pragma once

#include <cstddef>
#include <cstdint>

// Gives a symbol default visibility, so it stays in the dynamic symbol table even when the library
// is compiled with hidden visibility. The same attribute serves the building and the using side;
// there is no separate import form to switch to.
#define LF_WIN32_API __attribute__((visibility("default")))

#ifndef WINAPI
#define WINAPI
#define CALLBACK
#define APIENTRY
#define STDMETHODCALLTYPE
#endif

#ifndef TRUE
// The guard looks at TRUE alone, so a header that defines TRUE before this one has to define FALSE
// as well.
#define TRUE 1
#define FALSE 0
#endif

// ---------------------------------------------------------------- basic types
typedef uint8_t BYTE;
typedef uint16_t WORD;
// Built on uint32_t because unsigned long is 64 bits wide on 64-bit Linux. Spelling it that way
// would change the layout of the records below and break 32-bit wraparound in tick arithmetic.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
// An integer, not a C++ bool: any nonzero value means true, so test against 0 rather than
// comparing with TRUE.
typedef int32_t BOOL;
typedef float FLOAT;
typedef char CHAR;
// wchar_t is 4 bytes on Linux and 2 on Windows, so UTF-16 data from a file cannot be read through
// a WCHAR pointer without conversion.
typedef wchar_t WCHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
// Pointer-sized in spite of the DWORD in its name. The packing macros below cast through it so
// that they accept pointers and 64-bit message parameters as well as plain integers.
typedef ULONG_PTR DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
// Signedness matters here: failure codes have bit 31 set and are recognised by being negative.
typedef LONG HRESULT;
typedef WORD ATOM;
typedef DWORD COLORREF;

typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef BOOL* LPBOOL;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef LPCSTR LPCTSTR;
typedef LPSTR LPTSTR;

typedef void* HANDLE;
// Gives each handle kind its own struct type, so passing an HWND where an HMENU is wanted fails to
// compile. DECLARE_HANDLE(HWND) yields struct HWND__ and HWND as a pointer to it. Such a handle
// converts implicitly to HANDLE (void*), but the way back needs a cast.
#define DECLARE_HANDLE(name)                                                                                 \
    struct name##__                                                                                          \
    {                                                                                                        \
        int unused;                                                                                          \
    };                                                                                                       \
    typedef struct name##__* name
DECLARE_HANDLE(HWND);
DECLARE_HANDLE(HINSTANCE);
DECLARE_HANDLE(HICON);
DECLARE_HANDLE(HBRUSH);
DECLARE_HANDLE(HMENU);
DECLARE_HANDLE(HDC);
DECLARE_HANDLE(HMONITOR);
DECLARE_HANDLE(HRSRC);
DECLARE_HANDLE(HGLRC);
DECLARE_HANDLE(HKEY);
DECLARE_HANDLE(HFONT);
// Aliases, not new types: the compiler accepts an HMODULE for an HINSTANCE and an HCURSOR for an
// HICON. HGLOBAL and HLOCAL are bare void*, so they get no type checking against other handles.
typedef HINSTANCE HMODULE;
typedef HICON HCURSOR;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef void* HRGN;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
// In C++ the empty parameter list means no arguments, so a pointer from GetProcAddress must be
// cast to the function's real signature before it is called.
typedef INT_PTR(WINAPI* FARPROC)();

// Image records that FreeImage also declares when no windows.h came first: one
// definition only, whichever header is included first (FreeImage marks its
// own with _WINDOWS_).
#ifndef _WINDOWS_
#define _WINDOWS_
typedef int64_t INT64;
typedef uint64_t UINT64;

// Blue comes first in memory. On a little-endian machine the bytes 10 20 30 00 (hex) read as one
// DWORD give 0x00302010, with red in bits 16-23. A COLORREF is the other way round in Win32, with
// red in the low byte.
typedef struct tagRGBQUAD
{
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

// Three single-byte fields, so the size is 3 with no padding and an array of these matches packed
// 24-bit pixels. Bitmap rows are still padded to a multiple of 4 bytes: 5 pixels take 15 bytes and
// occupy 16.
typedef struct tagRGBTRIPLE
{
    BYTE rgbtBlue;
    BYTE rgbtGreen;
    BYTE rgbtRed;
} RGBTRIPLE;

// 40 bytes without padding, because the two WORDs together fill one 4-byte slot; this matches the
// header stored in bitmap files. In that format a positive biHeight means the bottom row comes
// first, a negative one the top row.
typedef struct tagBITMAPINFOHEADER
{
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER;

typedef struct tagBITMAPINFO
{
    BITMAPINFOHEADER bmiHeader;
    // Placeholder for a table of varying length that continues past the struct. sizeof(BITMAPINFO)
    // counts one entry (44 bytes); a 256-colour table needs 40 + 256 x 4 = 1064 bytes.
    RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO;
#endif

// The first argument becomes the low byte: MAKEWORD(0x34, 0x12) is 0x1234. Both arguments are cut
// to 8 bits, so excess high bits of one cannot spill into the other.
#define MAKEWORD(a, b) ((WORD)(((BYTE)((DWORD_PTR)(a)&0xff)) | ((WORD)((BYTE)((DWORD_PTR)(b)&0xff))) << 8))
// Low half first: MAKELONG(640, 480) is 0x01E00280. The high half is widened to DWORD before the
// shift; a bare WORD would promote to int, and a value of 0x8000 or more would be shifted into its
// sign bit.
#define MAKELONG(a, b)                                                                                       \
    ((LONG)(((WORD)((DWORD_PTR)(a)&0xffff)) | ((DWORD)((WORD)((DWORD_PTR)(b)&0xffff))) << 16))
// The result is unsigned, 0 to 65535, and bits 32 and up of a 64-bit parameter are ignored by this
// and by HIWORD. Use the GET_ macros below for fields that can be negative.
#define LOWORD(l) ((WORD)((DWORD_PTR)(l)&0xffff))
#define HIWORD(l) ((WORD)(((DWORD_PTR)(l) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)((DWORD_PTR)(w)&0xff))
#define HIBYTE(w) ((BYTE)(((DWORD_PTR)(w) >> 8) & 0xff))
// The cast through short restores the sign. An x of -5 is packed as 0xFFFB, which LOWORD alone
// would report as 65531. Negative client coordinates occur when the mouse is captured and moves
// left of or above the window.
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))
// The rotation is the signed high word: a wParam of 0xFF880000 gives 0xFF88, which is -120, one
// notch towards the user.
#define GET_WHEEL_DELTA_WPARAM(wp) ((short)HIWORD(wp))
#define GET_KEYSTATE_WPARAM(wp) (LOWORD(wp))
// The step through DWORD zero-extends. MAKELONG is signed, so MAKELONG(0, 0x8000) converted
// straight to 64 bits would become 0xFFFFFFFF80000000 instead of 0x80000000.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))
// One notch of a classic wheel. Finer wheels may report smaller steps, so accumulate deltas and
// act per 120 rather than dividing each message, which would round small steps to 0.
#define WHEEL_DELTA 120

// Stores a 16-bit number in the pointer itself, so the result must not be dereferenced or handed
// to string functions. Code that takes a resource name or type has to check IS_INTRESOURCE first.
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
// True for pointer values below 0x10000: 10 shifted right by 16 is 0. A null pointer passes as
// well, as identifier 0.
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)

// Counts the terminating zero, so 259 characters fit. Linux paths can be longer, and
// GetModuleFileNameA truncates what does not fit its buffer.
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu

typedef struct tagPOINT
{
    LONG x;
    LONG y;
} POINT, *LPPOINT, *PPOINT;

typedef struct tagSIZE
{
    LONG cx;
    LONG cy;
} SIZE, *LPSIZE;

// right and bottom are exclusive, so width is right - left with no +1: left 10 and right 650 span
// 640 pixels.
typedef struct tagRECT
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT, *PRECT;
typedef const RECT* LPCRECT;

// Two views of the same 8 bytes. LowPart stands first, which matches QuadPart on a little-endian
// machine: u.HighPart = 1 with u.LowPart = 0 reads as 4294967296.
typedef union _LARGE_INTEGER
{
    struct
    {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _GUID
{
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID;
// IID and CLSID are the same type as GUID, so the comparison operators below serve them too, but
// the compiler will not notice a class id passed as an interface id.
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef GUID* LPGUID;

// Compares by value. This is needed because DEFINE_GUID gives each translation unit its own copy
// of an identifier, so equal ids can have different addresses.
inline bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b)
{
    return !(a == b);
}
#define IsEqualGUID(a, b) ((a) == (b))
#define IsEqualIID(a, b) ((a) == (b))

// An interface identifier given inline: static inline so every translation unit
// can name it without a separate definition.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                         \
    static const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

typedef struct tagPALETTEENTRY
{
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
} PALETTEENTRY, *LPPALETTEENTRY;

typedef struct _RGNDATAHEADER
{
    DWORD dwSize;
    DWORD iType;
    DWORD nCount;
    DWORD nRgnSize;
    RECT rcBound;
} RGNDATAHEADER;

// Buffer marks where the data after the header starts. In Win32 it holds rdh.nCount RECTs, so the
// allocation must be larger than sizeof(RGNDATA): 3 rectangles take 32 + 3 x 16 = 80 bytes.
typedef struct _RGNDATA
{
    RGNDATAHEADER rdh;
    char Buffer[1];
} RGNDATA;

// ---------------------------------------------------------------- result codes
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
// The cast makes an unsigned code negative when bit 31 is set: 0x80004005 becomes -2147467259.
// S_FALSE is 1 and therefore counts as success, so this test and a comparison with S_OK can
// disagree.
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// Severity goes to bit 31, facility to bit 16 and up, the code into the low bits: MAKE_HRESULT(1,
// 7, 87) is 0x80070057, which is E_INVALIDARG. Arguments are not masked, so an oversized code
// would overwrite the facility.
#define MAKE_HRESULT(sev, fac, code)                                                                         \
    ((HRESULT)(((unsigned long)(sev) << 31) | ((unsigned long)(fac) << 16) | ((unsigned long)(code))))
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
// The mask also removes the sign bits that shifting a negative HRESULT brings in: 0x80070057
// shifts to 0xFFFF8007 and leaves 7.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
// The cast to HRESULT is essential. With a 64-bit long, 0x80004001L is a positive number and would
// not compare equal to the negative 32-bit value a method returns.
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_ABORT ((HRESULT)0x80004004L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
// Codes of the form 0x8007xxxx carry a Win32 error in the low word: E_HANDLE holds 6
// (ERROR_INVALID_HANDLE) and E_INVALIDARG holds 87 (ERROR_INVALID_PARAMETER).
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_HANDLE ((HRESULT)0x80070006L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)

// Plain positive error numbers, not HRESULTs: FAILED(ERROR_FILE_NOT_FOUND) is false. Compare them
// with GetLastError results instead.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L

// ---------------------------------------------------------------- COM base
// The root of every interface: reference counted, AddRef/Release return the new
// count; QueryInterface adds a reference to what it returns.
struct IUnknown
{
    // The declaration order of these three fixes the first virtual table slots of derived
    // interfaces. Reordering them, or adding a virtual before them, breaks callers compiled
    // against the old order.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    // Protected and non-virtual: delete through an IUnknown pointer does not compile, which leaves
    // Release as the way to give up an object, and the destructor adds no slots to the virtual
    // table.
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// The method name and the parameter list are separate parentheses: STDMETHOD(Foo)(int x) PURE;
// expands to a pure virtual HRESULT Foo(int x). STDMETHOD_ takes the return type first, for
// methods that do not return an HRESULT.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0

// ---------------------------------------------------------------- window styles
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_CLASSDC 0x0040
#define CS_PARENTDC 0x0080
#define CS_NOCLOSE 0x0200

// Zero, so it cannot be detected with a bit test; a window is overlapped when neither WS_POPUP nor
// WS_CHILD is set.
#define WS_OVERLAPPED 0x00000000L
// Bit 31 makes a style negative once it is held in a LONG, as in CREATESTRUCTA or the result of
// GetWindowLongA. Testing with & still works; comparing for equality needs a cast to DWORD first.
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
// Equals WS_BORDER | WS_DLGFRAME. To test for a caption, check (style & WS_CAPTION) == WS_CAPTION,
// since a window with just a border already has one of the two bits.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW                                                                                  \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_APPWINDOW 0x00040000L

#define CW_USEDEFAULT ((int)0x80000000)

#define GWL_WNDPROC (-4)
#define GWL_HINSTANCE (-6)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
// Same numbers as the GWL_ names. What decides the width of the stored value is the function
// called, not the index: use the LongPtr pair for procedures, instances and user data.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_USERDATA (-21)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// The SWP_NO flags switch parts of the call off. Without SWP_NOMOVE and SWP_NOSIZE the coordinates
// and sizes are taken literally, so leftover zeros would move the window to 0,0 or shrink it.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOOWNERZORDER 0x0200
// Special values for the insertAfter argument of SetWindowPos, not real windows. HWND_TOP is the
// null handle, so leaving that argument null asks for the top unless SWP_NOZORDER is given.
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)-1)
#define HWND_NOTOPMOST ((HWND)-2)

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

// ---------------------------------------------------------------- messages
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
// Makes GetMessageA return 0, which ends the usual message loop. PeekMessageA still returns
// nonzero for it, so a polling loop must compare msg.message with WM_QUIT itself.
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_ACTIVATEAPP 0x001C
#define WM_SETCURSOR 0x0020
#define WM_GETMINMAXINFO 0x0024
#define WM_SETICON 0x0080
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCHITTEST 0x0084
#define WM_KEYFIRST 0x0100
// Shares its value with WM_KEYFIRST, which together with WM_KEYLAST is a range for message
// filters; a switch cannot have a case for both names. WM_MOUSEFIRST and WM_MOUSEMOVE pair up the
// same way.
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_DEADCHAR 0x0103
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_KEYLAST 0x0109
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSEWHEEL 0x020A
#define WM_MOUSELAST 0x020A
#define WM_CAPTURECHANGED 0x0215
#define WM_ENTERSIZEMOVE 0x0231
#define WM_EXITSIZEMOVE 0x0232
#define WM_USER 0x0400
#define WM_APP 0x8000

#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2
#define SIZE_MAXSHOW 3
#define SIZE_MAXHIDE 4

// Arrives in the low word of wParam in WM_ACTIVATE. The high word tells whether the window is
// minimized, so compare LOWORD(wParam), not the whole value.
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

// Win32 uses the low four bits of wParam in WM_SYSCOMMAND internally, so mask before comparing:
// 0xF012 & 0xFFF0 is 0xF010, SC_MOVE.
#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_KEYMENU 0xF100
#define SC_RESTORE 0xF120
#define SC_SCREENSAVE 0xF140
#define SC_MONITORPOWER 0xF170

#define ICON_SMALL 0
#define ICON_BIG 1

// Mouse-message key state (wParam).
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// Key-message lParam bits: repeat count in 0-15, scan code in 16-23,
// extended key 24, Alt held (context code) 29, previous state 30, transition 31.
#define KF_EXTENDED 0x0100
// The KF_ masks apply to HIWORD(lParam), not to lParam itself: 0x2000 is bit 13 of the high word,
// which is bit 29 of the whole.
#define KF_ALTDOWN 0x2000
#define KF_REPEAT 0x4000
#define KF_UP 0x8000

typedef struct tagMSG
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG, *PMSG;

typedef struct tagWNDCLASSA
{
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA, WNDCLASS;

// Differs from WNDCLASSA by cbSize in front and hIconSm at the end, so the two cannot be cast into
// each other. Win32 expects cbSize to be sizeof(WNDCLASSEXA).
typedef struct tagWNDCLASSEXA
{
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXA, WNDCLASSEX;

// lParam of WM_NCCREATE and WM_CREATE.
typedef struct tagCREATESTRUCTA
{
    // The last argument of CreateWindowExA. Window procedures commonly take an object pointer from
    // here in WM_NCCREATE and keep it with SetWindowLongPtrA for later messages.
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    // Height precedes width and y precedes x, the reverse of the CreateWindowExA arguments; a
    // positional initialiser in the call's order would swap them.
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA, CREATESTRUCT;

// In Win32, lParam of WM_GETMINMAXINFO points to this record already filled with defaults; the
// window procedure changes the fields it cares about in place.
typedef struct tagMINMAXINFO
{
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
} MINMAXINFO;

// ---------------------------------------------------------------- virtual keys
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_CANCEL 0x03
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_CLEAR 0x0C
#define VK_RETURN 0x0D
// Win32 key messages carry the side-neutral codes VK_SHIFT, VK_CONTROL and VK_MENU. The left and
// right codes from 0xA0 on are meant for key-state queries; in a message, the extended bit
// separates right Ctrl and Alt from left.
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_SELECT 0x29
#define VK_PRINT 0x2A
#define VK_EXECUTE 0x2B
#define VK_SNAPSHOT 0x2C
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_HELP 0x2F
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A.
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_APPS 0x5D
#define VK_NUMPAD0 0x60
#define VK_NUMPAD1 0x61
#define VK_NUMPAD2 0x62
#define VK_NUMPAD3 0x63
#define VK_NUMPAD4 0x64
#define VK_NUMPAD5 0x65
#define VK_NUMPAD6 0x66
#define VK_NUMPAD7 0x67
#define VK_NUMPAD8 0x68
#define VK_NUMPAD9 0x69
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SEPARATOR 0x6C
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F2 0x71
#define VK_F3 0x72
#define VK_F4 0x73
#define VK_F5 0x74
#define VK_F6 0x75
#define VK_F7 0x76
#define VK_F8 0x77
#define VK_F9 0x78
#define VK_F10 0x79
#define VK_F11 0x7A
#define VK_F12 0x7B
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
// The numbered OEM keys produce characters that depend on the keyboard layout, while VK_OEM_PLUS,
// COMMA, MINUS and PERIOD name the same character on all layouts. Use character messages for text
// input.
#define VK_OEM_1 0xBA
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF
#define VK_OEM_3 0xC0
#define VK_OEM_4 0xDB
#define VK_OEM_5 0xDC
#define VK_OEM_6 0xDD
#define VK_OEM_7 0xDE
#define VK_OEM_102 0xE2

// ---------------------------------------------------------------- message boxes
#define MB_OK 0x00000000L
// The button sets are numbers in the low four bits, not flags: MB_RETRYCANCEL (5) contains the
// bits of MB_YESNO (4). Extract with type & 0xF before comparing; the icons need the mask 0xF0 for
// the same reason.
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_TOPMOST 0x00040000L
#define MB_SETFOREGROUND 0x00010000L
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// ---------------------------------------------------------------- cursors, icons
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_SIZEALL MAKEINTRESOURCEA(32646)
#define IDC_HAND MAKEINTRESOURCEA(32649)
// Same number as IDC_ARROW. Whether 32512 means an icon or a cursor depends on the function it is
// passed to.
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)

// ---------------------------------------------------------------- clipboard, memory
#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_UNICODETEXT 13
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GMEM_DDESHARE 0x2000
// Win32 requires clipboard memory to be moveable, so blocks for SetClipboardData are allocated
// with GMEM_MOVEABLE or GHND and written through GlobalLock.
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// ---------------------------------------------------------------- process
#define NORMAL_PRIORITY_CLASS 0x00000020
#define IDLE_PRIORITY_CLASS 0x00000040
#define HIGH_PRIORITY_CLASS 0x00000080
#define REALTIME_PRIORITY_CLASS 0x00000100
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000
#define ABOVE_NORMAL_PRIORITY_CLASS 0x00008000

#define RT_RCDATA MAKEINTRESOURCEA(10)

#define TIMERR_NOERROR 0
// Not an HRESULT: failures are positive numbers that FAILED would miss. Compare with
// TIMERR_NOERROR.
typedef UINT MMRESULT;

// C linkage keeps the exported names unmangled, so they can be looked up by plain name; it also
// means none of these functions can be overloaded.
extern "C"
{

    // ---------------------------------------------------------------- windows
    LF_WIN32_API ATOM WINAPI RegisterClassA(const WNDCLASSA* wc);
    LF_WIN32_API ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc);
    LF_WIN32_API BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance);
    // In Win32 the window procedure receives WM_NCCREATE and WM_CREATE before this returns, so a
    // variable meant to take the result is still unset during them; the procedure must use its own
    // hwnd argument.
    LF_WIN32_API HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                                             int x, int y, int width, int height, HWND parent, HMENU menu,
                                             HINSTANCE instance, LPVOID param);
    LF_WIN32_API BOOL WINAPI DestroyWindow(HWND hwnd);
    LF_WIN32_API BOOL WINAPI IsWindow(HWND hwnd);
    LF_WIN32_API BOOL WINAPI IsWindowVisible(HWND hwnd);
    LF_WIN32_API BOOL WINAPI IsIconic(HWND hwnd);
    LF_WIN32_API BOOL WINAPI IsZoomed(HWND hwnd);
    LF_WIN32_API BOOL WINAPI ShowWindow(HWND hwnd, int cmdShow);
    LF_WIN32_API BOOL WINAPI UpdateWindow(HWND hwnd);
    LF_WIN32_API BOOL WINAPI SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy,
                                          UINT flags);
    LF_WIN32_API BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
    LF_WIN32_API BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect);
    LF_WIN32_API BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect);
    LF_WIN32_API BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point);
    LF_WIN32_API BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point);
    // Turns a wanted client rectangle into the outer window rectangle, in place. Starting from 0,0
    // the left and top may become negative, so take the size as right - left and bottom - top.
    LF_WIN32_API BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu);
    LF_WIN32_API BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
    LF_WIN32_API HWND WINAPI GetDesktopWindow();
    LF_WIN32_API LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG value);
    LF_WIN32_API LONG WINAPI GetWindowLongA(HWND hwnd, int index);
    // Pointer-sized user data: the only safe way to keep an address in a window on
    // a 64-bit build (SetWindowLongA keeps 32 bits).
    LF_WIN32_API LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
    LF_WIN32_API LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index);
    LF_WIN32_API BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text);
    LF_WIN32_API int WINAPI GetWindowTextA(HWND hwnd, LPSTR text, int maxCount);
    LF_WIN32_API HWND WINAPI GetForegroundWindow();
    LF_WIN32_API BOOL WINAPI SetForegroundWindow(HWND hwnd);
    LF_WIN32_API HWND WINAPI GetActiveWindow();
    LF_WIN32_API HWND WINAPI SetFocus(HWND hwnd);
    LF_WIN32_API HWND WINAPI GetFocus();
    LF_WIN32_API HWND WINAPI SetCapture(HWND hwnd);
    LF_WIN32_API BOOL WINAPI ReleaseCapture();
    LF_WIN32_API HWND WINAPI GetCapture();
    LF_WIN32_API int WINAPI GetSystemMetrics(int index);

    LF_WIN32_API HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name);
    LF_WIN32_API HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name);
    LF_WIN32_API HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);
    LF_WIN32_API HICON WINAPI LoadIconW(HINSTANCE instance, LPCWSTR name);
    LF_WIN32_API HCURSOR WINAPI SetCursor(HCURSOR cursor);
    // Display counter: the cursor shows while the count is >= 0; returns the new count.
    LF_WIN32_API int WINAPI ShowCursor(BOOL show);
    LF_WIN32_API BOOL WINAPI GetCursorPos(LPPOINT point);
    LF_WIN32_API BOOL WINAPI SetCursorPos(int x, int y);
    // The sign bit reports that the key is down and bit 0 its toggle state, so test for < 0; a
    // nonzero test would also be true for a released key that is toggled on.
    LF_WIN32_API SHORT WINAPI GetKeyState(int virtKey);
    LF_WIN32_API SHORT WINAPI GetAsyncKeyState(int virtKey);

    // ---------------------------------------------------------------- messages
    LF_WIN32_API BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax,
                                          UINT removeMsg);
    LF_WIN32_API BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
    // Queues the message and returns, whereas SendMessageA runs the window procedure before it
    // returns. A pointer to a local variable can therefore go through SendMessageA but not through
    // a posted message.
    LF_WIN32_API BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LF_WIN32_API LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LF_WIN32_API void WINAPI PostQuitMessage(int exitCode);
    // Produces character messages from key-down messages, so the loop calls it before
    // DispatchMessageA; without it, text input receives no WM_CHAR.
    LF_WIN32_API BOOL WINAPI TranslateMessage(const MSG* msg);
    LF_WIN32_API LRESULT WINAPI DispatchMessageA(const MSG* msg);
    LF_WIN32_API LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LF_WIN32_API LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam,
                                                LPARAM lParam);

    // ---------------------------------------------------------------- message box
    // With a display: a modal SDL message box. Headless: logs the text and returns
    // at once (IDOK, or IDYES/IDRETRY for the matching button sets): nothing may
    // block an automated run.
    LF_WIN32_API int WINAPI MessageBoxA(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type);

    // ---------------------------------------------------------------- clipboard, global memory
    LF_WIN32_API BOOL WINAPI OpenClipboard(HWND owner);
    // The usual order is OpenClipboard, EmptyClipboard, SetClipboardData, CloseClipboard. Close on
    // failure paths too, and free the block yourself if SetClipboardData returned null.
    LF_WIN32_API BOOL WINAPI CloseClipboard();
    LF_WIN32_API BOOL WINAPI EmptyClipboard();
    // Takes ownership of the memory block on success (the caller must not free it).
    LF_WIN32_API HANDLE WINAPI SetClipboardData(UINT format, HANDLE mem);
    // The returned handle still belongs to the clipboard: lock it, copy the text and unlock it,
    // but do not free it.
    LF_WIN32_API HANDLE WINAPI GetClipboardData(UINT format);
    LF_WIN32_API BOOL WINAPI IsClipboardFormatAvailable(UINT format);
    LF_WIN32_API HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
    LF_WIN32_API LPVOID WINAPI GlobalLock(HGLOBAL mem);
    LF_WIN32_API BOOL WINAPI GlobalUnlock(HGLOBAL mem);
    LF_WIN32_API SIZE_T WINAPI GlobalSize(HGLOBAL mem);
    LF_WIN32_API HGLOBAL WINAPI GlobalFree(HGLOBAL mem);

    // ---------------------------------------------------------------- shell, process, time
    LF_WIN32_API HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                                                LPCSTR directory, int showCmd);
    LF_WIN32_API HANDLE WINAPI GetCurrentProcess();
    LF_WIN32_API DWORD WINAPI GetCurrentProcessId();
    LF_WIN32_API DWORD WINAPI GetCurrentThreadId();
    LF_WIN32_API BOOL WINAPI SetPriorityClass(HANDLE process, DWORD priorityClass);
    LF_WIN32_API DWORD WINAPI GetPriorityClass(HANDLE process);
    // Milliseconds since an arbitrary origin that is not the process start.
    LF_WIN32_API DWORD WINAPI timeGetTime();
    LF_WIN32_API MMRESULT WINAPI timeBeginPeriod(UINT period);
    LF_WIN32_API MMRESULT WINAPI timeEndPeriod(UINT period);
    // A 32-bit millisecond count wraps after about 49.7 days. Subtract as DWORD to get intervals
    // across the wrap: 0x00000010 - 0xFFFFFFF0 is 0x20, or 32 ms.
    LF_WIN32_API DWORD WINAPI GetTickCount();
    LF_WIN32_API BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
    LF_WIN32_API BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);
    LF_WIN32_API void WINAPI Sleep(DWORD milliseconds);
    LF_WIN32_API void WINAPI OutputDebugStringA(LPCSTR text);
    // Read it directly after the call that failed, since later calls may overwrite the value.
    LF_WIN32_API DWORD WINAPI GetLastError();
    LF_WIN32_API void WINAPI SetLastError(DWORD error);

    // ---------------------------------------------------------------- modules
    // GetModuleHandleA(NULL) is the executable. A named module is found among the
    // libraries this process loaded (with or without its extension).
    LF_WIN32_API HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
    // The file of a module; the executable's for NULL or a module that is unknown.
    // Returns the length copied (truncated to size - 1 with a terminating zero).
    LF_WIN32_API DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
    // Searches the executable's directory first, then the dynamic loader's usual
    // places; "name.dll" also tries "libname.so" and "name.so".
    LF_WIN32_API HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
    LF_WIN32_API BOOL WINAPI FreeLibrary(HMODULE module);
    LF_WIN32_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);

    // Resources of a module. A build embeds its resources by registering them with
    // Win32Resources::add (win32_resources.h); these find what was registered.
    LF_WIN32_API HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
    // Resources are reached in a chain: FindResourceA gives an HRSRC, LoadResource turns that into
    // an HGLOBAL, and LockResource yields the bytes. SizeofResource takes the HRSRC, not the
    // loaded handle. The registered bytes are not copied, so the pointer is good until the
    // resource is removed.
    LF_WIN32_API HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
    LF_WIN32_API DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
    LF_WIN32_API LPVOID WINAPI LockResource(HGLOBAL resource);

} // extern "C"

#define CreateWindowA(className, windowName, style, x, y, w, h, parent, menu, instance, param)               \
    CreateWindowExA(0L, className, windowName, style, x, y, w, h, parent, menu, instance, param)
// These are plain text substitutions that ignore scope: a class method called GetMessage or
// LoadLibrary is renamed too. Code that declares or calls such a method must see this header
// consistently, or the names will not match at link time.
#define CreateWindowEx CreateWindowExA
#define CreateWindow CreateWindowA
#define RegisterClass RegisterClassA
#define RegisterClassEx RegisterClassExA
#define UnregisterClass UnregisterClassA
#define SetWindowLong SetWindowLongA
#define GetWindowLong GetWindowLongA
#define SetWindowLongPtr SetWindowLongPtrA
#define GetWindowLongPtr GetWindowLongPtrA
#define PeekMessage PeekMessageA
#define GetMessage GetMessageA
#define PostMessage PostMessageA
#define SendMessage SendMessageA
#define DispatchMessage DispatchMessageA
#define DefWindowProc DefWindowProcA
#define MessageBox MessageBoxA
#define LoadCursor LoadCursorA
#define LoadIcon LoadIconA
#define GetModuleHandle GetModuleHandleA
#define GetModuleFileName GetModuleFileNameA
#define LoadLibrary LoadLibraryA
#define ShellExecute ShellExecuteA
#define OutputDebugString OutputDebugStringA
#define FindResource FindResourceA
#define SetWindowText SetWindowTextA
