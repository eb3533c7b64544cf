// The window backend without a display: windows exist only as handles, input
// comes from HeadlessPostInput, and there is no OpenGL context to be had (GL
// calls then draw nothing), so the message loop and the click path run anywhere.
#include "platform/window_headless.h"
#include "platform/window_internal.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

void (*swapHook)(void*) = nullptr;
void* swapUser = nullptr;
int swapCount = 0;
bool failWindows = false;
HeadlessWindowInfo lastWindow{};

// What nativeWait sleeps on: woken by nativeWake from any thread.
struct Waker {
    std::mutex lock;
    std::condition_variable woken;
    bool pending = false;
};
Waker& waker() {
    static Waker w;
    return w;
}

}  // namespace

struct HGLRC__ {
    int unused;
};

void HeadlessPostInput(UINT message, WPARAM wParam, LPARAM lParam) {
    if (HWND__* window = platform_window::inputWindow()) platform_window::postMessage(window, message, wParam, lParam);
}

void HeadlessOnSwap(void (*hook)(void*), void* user) {
    swapHook = hook;
    swapUser = user;
}

int HeadlessSwapCount() { return swapCount; }

void HeadlessFailWindows(bool fail) { failWindows = fail; }

HeadlessWindowInfo HeadlessLastWindow() { return lastWindow; }

namespace platform_window {

bool nativeCreate(HWND__*, const char* title, int x, int y, int width, int height, DWORD style) {
    if (failWindows) {
        setError("no display: the headless backend was told to refuse windows");
        return false;
    }
    lastWindow = HeadlessWindowInfo{};
    std::snprintf(lastWindow.title, sizeof lastWindow.title, "%s", title);
    lastWindow.x = x;
    lastWindow.y = y;
    lastWindow.width = width;
    lastWindow.height = height;
    lastWindow.style = style;
    return true;
}

void nativeDestroy(HWND__*) {}

void nativePump() {}

bool nativeWait(unsigned milliseconds) {
    Waker& w = waker();
    std::unique_lock<std::mutex> hold(w.lock);
    w.woken.wait_for(hold, std::chrono::milliseconds(milliseconds), [&w] { return w.pending; });
    w.pending = false;
    return true;
}

void nativeWake() {
    Waker& w = waker();
    {
        std::lock_guard<std::mutex> hold(w.lock);
        w.pending = true;
    }
    w.woken.notify_all();
}

}  // namespace platform_window

// Nothing to open: headless windows can always be made.
BOOL PlatformCheckDisplay() { return 1; }

void PlatformShutdown() {}

void PlatformAskNoLibraryThreads() {}

void PlatformEndOnLostDisplay() {}

HGLRC wglCreateContext(HDC) { return nullptr; }

BOOL wglMakeCurrent(HDC, HGLRC context) { return context == nullptr ? 1 : 0; }

BOOL wglDeleteContext(HGLRC context) { return context == nullptr ? 0 : 1; }

void wglReleaseThread() {}

BOOL SwapBuffers(HDC dc) {
    if (dc == nullptr || dc->window == nullptr || !dc->window->alive) return 0;
    ++swapCount;
    if (swapHook != nullptr) swapHook(swapUser);
    return 1;
}
