// Window and message facility: one window class, one window, a message queue
// that never waits, and the window procedure that messages are dispatched to.
//
// Two backends stand behind this header: window_sdl.cpp (SDL2, a real window)
// and window_headless.cpp (no display; messages come only from the program and
// from tests). Nothing of SDL is visible here.
#pragma once

#include "platform/files.h"

#include <cstdint>

using UINT = unsigned int;
using WORD = std::uint16_t;
using ATOM = std::uint16_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

struct HWND__;
struct HDC__;
struct HINSTANCE__;
struct HICON__;
struct HCURSOR__;
struct HBRUSH__;
struct HMENU__;
using HWND = HWND__*;
using HDC = HDC__*;
using HINSTANCE = HINSTANCE__*;
using HICON = HICON__*;
using HCURSOR = HCURSOR__*;
using HBRUSH = HBRUSH__*;
using HMENU = HMENU__*;
using HGDIOBJ = void*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
// The drawing area's new size: width in the low, height in the high 16 bits
// of lParam.
constexpr UINT WM_SIZE = 0x0005;
// The window's picture was lost (uncovered, mapped again) and must be drawn.
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
// A right press; the point in lParam as for WM_LBUTTONDOWN.
constexpr UINT WM_RBUTTONDOWN = 0x0204;
// The first message number free for the program's own messages.
constexpr UINT WM_APP = 0x8000;

constexpr WPARAM VK_BACK = 0x08;
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM VK_HOME = 0x24;
constexpr WPARAM VK_F1 = 0x70;
constexpr WPARAM VK_F5 = 0x74;

constexpr UINT CS_OWNDC = 0x0020;
constexpr UINT PM_REMOVE = 0x0001;
constexpr DWORD QS_ALLINPUT = 0x04FF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr int BLACK_BRUSH = 4;

// Resource names of the system's application icon and arrow cursor.
inline const char* const IDI_APPLICATION = reinterpret_cast<const char*>(std::uintptr_t{32512});
inline const char* const IDC_ARROW = reinterpret_cast<const char*>(std::uintptr_t{32512});

constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_BORDER = 0x00800000u;
constexpr DWORD WS_DLGFRAME = 0x00400000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_CAPTION = WS_BORDER | WS_DLGFRAME;
constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;

// The system's icon named `name` (module must be null). Returns a handle that
// lives as long as the process, or null for an unknown name.
HICON LoadIconA(HINSTANCE module, const char* name);

// The system's cursor named `name` (module must be null). Returns a handle that
// lives as long as the process, or null for an unknown name.
HCURSOR LoadCursorA(HINSTANCE module, const char* name);

// A stock drawing object such as BLACK_BRUSH. Returns a handle owned by the
// system, never to be freed, or null for an unknown object.
HGDIOBJ GetStockObject(int object);

// Registers the class described by *windowClass; the layer keeps a copy of the
// record (the name is copied too). Returns a non-zero atom, zero on failure.
ATOM RegisterClassA(const WNDCLASSA* windowClass);

// Creates a window of the registered class `className`, titled `title`, whose
// drawing area is `width` by `height` pixels, placed at (x, y). The class's
// procedure gets WM_CREATE during the call. Returns the window, owned by the
// caller until DestroyWindow, or null (reason in PlatformWindowError).
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);

// The window's own device context, valid until ReleaseDC. Null for a null window.
HDC GetDC(HWND window);

// Gives back the device context `dc` of `window`. Returns 1 when it was released,
// 0 when it doesn't belong to the window.
int ReleaseDC(HWND window, HDC dc);

// Takes the next waiting message of the thread into *message without ever
// waiting; input events are read into the queue first. The filters must be
// null, 0, 0. Returns non-zero when a message was removed (with PM_REMOVE).
BOOL PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);

// Queues `message` for `window` from any thread, and wakes the thread that
// runs the window's loop if it waits in MsgWaitForMultipleObjects. The
// message is taken by PeekMessageA after the input that came before it.
// Returns non-zero when queued; zero for a null window.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Waits until a message is waiting (input from the display, or one posted by
// PostMessageA) or `milliseconds` have passed, whichever comes first; the
// calling thread sleeps meanwhile. Returns at once when a message already
// waits. `count` must be 0 and `handles` null (no other object can be waited
// for); `waitAll` and `wakeMask` are not used: any message wakes it. Returns
// WAIT_OBJECT_0 when a message waits, WAIT_TIMEOUT when the time passed (or a
// signal interrupted the wait), WAIT_FAILED for a malformed request.
DWORD MsgWaitForMultipleObjects(DWORD count, const void* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);

// For a key message, queues the character message it yields (WM_CHAR) when
// the key gives a character. Returns non-zero when it queued one.
BOOL TranslateMessage(const MSG* message);

// Calls the procedure of the message's window with its four fields and returns
// its result; 0 when the message has no live window.
LRESULT DispatchMessageA(const MSG* message);

// Default handling of a message the program doesn't handle itself. Close
// requests already arrive as WM_CLOSE, so nothing is left to do: returns 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Asks for WM_QUIT with wParam `exitCode`: PeekMessageA gives it once no
// other message is waiting (a second request only changes the code).
void PostQuitMessage(int exitCode);

// Destroys `window`; its procedure gets WM_DESTROY during the call. The handle
// is dead afterwards. Returns non-zero on success, zero for no such window.
BOOL DestroyWindow(HWND window);

// Why the last CreateWindowExA or PlatformCheckDisplay failed, as one line of
// text; "" when it didn't. The text lives until the next call into this
// facility.
const char* PlatformWindowError();

// Checks, before anything costly is done, that windows can be shown: opens
// the display (SDL: the X server named by DISPLAY, through the X11 driver
// only) and makes a hidden 1x1 window with the one OpenGL pixel format and a
// rendering context on it, then destroys both. The display stays open for
// CreateWindowExA. Returns non-zero when both could be made (later calls then
// return it at once); zero otherwise, with the reason in PlatformWindowError:
// "DISPLAY is not set" (with the Wayland display when only that is set),
// "cannot open display \"NAME\"", "cannot load the OpenGL library: ...",
// "no OpenGL on display \"NAME\": ..." (a server without GLX), "no OpenGL
// visual on display \"NAME\": ..." or "cannot create an OpenGL context on
// display \"NAME\": ...". What the OpenGL library prints on stderr meanwhile
// is held back, and shown only when the check passes; X errors don't end the
// process. Call it before any other thread is started. The headless backend
// always succeeds.
BOOL PlatformCheckDisplay();

// Gives back everything the facility opened on the system's side: the
// display connection and the libraries' own state (SDL's subsystems, and the
// D-Bus client state SDL leaves behind). Every window must be destroyed
// first. Safe to call when nothing was opened, and more than once; a later
// CreateWindowExA or PlatformCheckDisplay opens the display again.
void PlatformShutdown();

// From this call on, losing the display (the X server ends, or the
// connection breaks) prints one line on stderr, "arbo: lost the connection
// to display \"NAME\"", and ends the process at once with status 1, instead of
// the library's own words and exit; a protocol error no longer ends it at
// all. The headless backend has no display to lose.
void PlatformEndOnLostDisplay();
