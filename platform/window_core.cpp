// The part of the window facility that doesn't depend on a display: classes,
// window handles, the message queue, dispatch, and the pixel format request.
#include "platform/window_internal.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Keeps the state behind the window calls and moves messages from their sources to window
// procedures. A registered class supplies the procedure that a new window copies, so a class must
// be registered before CreateWindowExA names it. Backend input goes straight into queue(), while
// PostMessageA fills a separate locked list that takePosted empties into that queue. PeekMessageA
// then hands messages out, TranslateMessage may add a character, and DispatchMessageA calls the
// procedure. Only the posted list has a lock; the classes, windows, queue and quit state rely on
// being used from one thread.
struct RegisteredClass {
    WNDCLASSA record;
    std::string name;
};

std::map<std::string, RegisteredClass>& classes() {
    static std::map<std::string, RegisteredClass> all;
    return all;
}

// Holding each window through a pointer keeps handles valid while the vector grows. Entries aren't
// erased, even by DestroyWindow.
std::vector<std::unique_ptr<HWND__>>& windows() {
    static std::vector<std::unique_ptr<HWND__>> all;
    return all;
}

std::deque<MSG>& queue() {
    static std::deque<MSG> messages;
    return messages;
}

// Messages posted by PostMessageA, from any thread, until the loop's thread
// takes them into its queue.
struct Posted {
    std::mutex lock;
    std::deque<MSG> messages;
};
Posted& posted() {
    static Posted all;
    return all;
}

// PostQuitMessage raises this instead of queueing: the quit message comes out
// only once nothing else is waiting, as the last message of the thread.
struct {
    bool pending = false;
    WPARAM code = 0;
} quit;

std::string& lastError() {
    static std::string text;
    return text;
}

// Compares addresses before reading anything, so a stale or made-up handle is never dereferenced.
bool isLive(HWND window) {
    if (window == nullptr) return false;
    for (const auto& w : windows())
        if (w.get() == window) return w->alive;
    return false;
}

// Distinct non-null handles for the stock objects the program asks for.
struct StockHandle {
    int unused;
};
StockHandle applicationIcon, arrowCursor, blackBrush;

}  // namespace

namespace platform_window {

void postMessage(HWND__* window, UINT message, WPARAM wParam, LPARAM lParam) {
    queue().push_back(MSG{window, message, wParam, lParam});
}

// Searches from the newest window back, so once the newest is destroyed, input goes to the one
// made before it that is still alive.
HWND__* inputWindow() {
    for (auto it = windows().rbegin(); it != windows().rend(); ++it)
        if ((*it)->alive) return it->get();
    return nullptr;
}

void setError(const std::string& reason) { lastError() = reason; }

// The lock covers the posted list, not queue(), so this must run on the thread that reads the
// queue.
bool takePosted() {
    Posted& p = posted();
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.messages.empty()) return false;
    for (const MSG& m : p.messages) queue().push_back(m);
    p.messages.clear();
    return true;
}

}  // namespace platform_window

HICON LoadIconA(HINSTANCE module, const char* name) {
    if (module != nullptr || name != IDI_APPLICATION) return nullptr;
    return reinterpret_cast<HICON>(&applicationIcon);
}

HCURSOR LoadCursorA(HINSTANCE module, const char* name) {
    if (module != nullptr || name != IDC_ARROW) return nullptr;
    return reinterpret_cast<HCURSOR>(&arrowCursor);
}

HGDIOBJ GetStockObject(int object) { return object == BLACK_BRUSH ? &blackBrush : nullptr; }

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr || windowClass->lpfnWndProc == nullptr)
        return 0;
    std::string name = windowClass->lpszClassName;
    if (classes().count(name) != 0) return 0;  // already registered
    RegisteredClass& entry = classes()[name];
    entry.record = *windowClass;
    entry.name = name;
    // The caller's string may not outlive the call, so the record points at the entry's own copy.
    // Map entries don't move, which keeps that pointer good as classes are added.
    entry.record.lpszClassName = entry.name.c_str();
    entry.record.lpszMenuName = nullptr;
    // The size already counts the new class: the first gets 0xC001, and 0 is left to mean failure.
    return static_cast<ATOM>(0xC000 + classes().size());
}

HWND__::~HWND__() { delete dc; }

HWND CreateWindowExA(DWORD, const char* className, const char* title, DWORD style, int x, int y, int width,
                     int height, HWND, HMENU, HINSTANCE, void*) {
    platform_window::setError("");
    auto found = className ? classes().find(className) : classes().end();
    if (found == classes().end()) {
        platform_window::setError("no window class of that name is registered");
        return nullptr;
    }
    auto window = std::make_unique<HWND__>();
    window->proc = found->second.record.lpfnWndProc;
    if (!platform_window::nativeCreate(window.get(), title ? title : "", x, y, width, height, style))
        return nullptr;
    // The window is alive, has its device context and is listed before WM_CREATE is sent, so the
    // procedure can already use GetDC and the other calls on its handle.
    window->alive = true;
    window->dc = new HDC__{window.get(), 0};
    HWND handle = window.get();
    windows().push_back(std::move(window));
    if (handle->proc(handle, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(handle);
        // Set after DestroyWindow, so that nothing the procedure does on WM_DESTROY can replace
        // this reason.
        platform_window::setError("the window procedure refused WM_CREATE");
        return nullptr;
    }
    return handle;
}

BOOL DestroyWindow(HWND window) {
    if (!isLive(window)) return 0;
    // Sent while the window is still alive and its native window exists, so the procedure can
    // still use both.
    window->proc(window, WM_DESTROY, 0, 0);
    platform_window::nativeDestroy(window);
    window->alive = false;
    return 1;
}

HDC GetDC(HWND window) { return isLive(window) ? window->dc : nullptr; }

// Frees nothing, as the context belongs to the window; the result only tells whether the two
// match.
int ReleaseDC(HWND window, HDC dc) { return isLive(window) && dc != nullptr && window->dc == dc ? 1 : 0; }

// Accepts any non-null handle, since the window list can't be searched from another thread without
// a lock. DispatchMessageA drops the message if the window is gone by then.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window == nullptr) return 0;
    {
        Posted& p = posted();
        std::lock_guard<std::mutex> hold(p.lock);
        p.messages.push_back(MSG{window, message, wParam, lParam});
    }
    // Wakes only after the message is stored; the other way round, the loop could look, find
    // nothing and sleep again.
    platform_window::nativeWake();
    return 1;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const void* handles, BOOL, DWORD milliseconds, DWORD) {
    if (count != 0 || handles != nullptr) return WAIT_FAILED;
    platform_window::takePosted();
    if (!queue().empty() || quit.pending) return WAIT_OBJECT_0;
    if (!platform_window::nativeWait(milliseconds)) return WAIT_FAILED;
    // A wake carries no message itself, so the posted list is emptied again. The result depends on
    // what is queued: a wake that brought nothing gives WAIT_TIMEOUT even before the time is up.
    platform_window::takePosted();
    return queue().empty() && !quit.pending ? WAIT_TIMEOUT : WAIT_OBJECT_0;
}

BOOL PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    platform_window::nativePump();
    platform_window::takePosted();
    // Filtering isn't supported: a window or message range gives 0 even when messages wait.
    if (message == nullptr || window != nullptr || filterMin != 0 || filterMax != 0) return 0;
    if (!queue().empty()) {
        *message = queue().front();
        if (removeFlags & PM_REMOVE) queue().pop_front();
        return 1;
    }
    if (!quit.pending) return 0;
    *message = MSG{nullptr, WM_QUIT, quit.code, 0};
    if (removeFlags & PM_REMOVE) quit.pending = false;
    return 1;
}

// Letters come out in lower case whatever Shift does: key 0x51 ('Q') gives 'q'. Key 0x70 (F1) has
// the value of 'p' but lies outside the ranges, so it gives no character.
BOOL TranslateMessage(const MSG* message) {
    if (message == nullptr || message->message != WM_KEYDOWN) return 0;
    WPARAM key = message->wParam;
    WPARAM character = 0;
    if (key >= 'A' && key <= 'Z') character = key - 'A' + 'a';
    else if ((key >= '0' && key <= '9') || key == ' ' || key == VK_ESCAPE || key == 0x0D || key == 0x08 ||
             key == 0x09)
        character = key;
    if (character == 0) return 0;
    // The character is the next message taken, ahead of later input.
    queue().push_front(MSG{message->hwnd, WM_CHAR, character, message->lParam});
    return 1;
}

LRESULT DispatchMessageA(const MSG* message) {
    if (message == nullptr || !isLive(message->hwnd)) return 0;
    return message->hwnd->proc(message->hwnd, message->message, message->wParam, message->lParam);
}

// Does nothing for any message, so a procedure that wants WM_CLOSE to close its window must call
// DestroyWindow itself.
LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }

void PostQuitMessage(int exitCode) {
    quit.pending = true;
    quit.code = static_cast<WPARAM>(exitCode);
}

// The pointer refers to the shared text, so copy it before another call that may set the error.
const char* PlatformWindowError() { return lastError().c_str(); }

// Only the structure size, the two flags and the pixel type are checked; requested colour and
// depth bits are not compared.
int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* request) {
    if (dc == nullptr || request == nullptr || request->nSize != sizeof(PIXELFORMATDESCRIPTOR)) return 0;
    constexpr DWORD needed = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    if ((request->dwFlags & needed) != needed || request->iPixelType != PFD_TYPE_RGBA) return 0;
    return 1;  // the one format offered: RGBA, double buffered, 24-bit colour, 16-bit depth
}

// Works once per window: a second call fails even with the same index, because pixelFormat is no
// longer 0.
BOOL SetPixelFormat(HDC dc, int index, const PIXELFORMATDESCRIPTOR*) {
    if (dc == nullptr || !isLive(dc->window) || index != 1 || dc->pixelFormat != 0) return 0;
    dc->pixelFormat = index;
    return 1;
}
