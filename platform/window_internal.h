// What the two window backends share with the backend-independent part of the
// window facility (window_core.cpp). Private to platform/.
#pragma once

#include "platform/glcontext.h"

#include <string>

// A window: its class's procedure, its own device context, and whatever the
// backend attaches. Handles stay allocated for the life of the process, so a
// stale handle is recognised (alive == false) instead of read after free.
struct HWND__ {
    WNDPROC proc = nullptr;
    bool alive = false;
    void* native = nullptr;  // the backend's window, if it has one
    // The window system's display connection and window id under it, when
    // the backend has them (an X Display* and Window).
    void* nativeDisplay = nullptr;
    unsigned long nativeId = 0;
    HDC__* dc = nullptr;  // owned: made with the window, deleted with it
    HWND__() = default;
    HWND__(const HWND__&) = delete;
    HWND__& operator=(const HWND__&) = delete;
    ~HWND__();
};

// The device context of a window (one per window, kept for its lifetime).
struct HDC__ {
    HWND__* window = nullptr;
    int pixelFormat = 0;  // 0 until SetPixelFormat succeeds
};

namespace platform_window {

// Queues `message` for `window` at the back of the thread's queue.
// The message is copied; nothing is owned.
void postMessage(HWND__* window, UINT message, WPARAM wParam, LPARAM lParam);

// The last window created and not destroyed, or null: input from the backend
// goes to it.
HWND__* inputWindow();

// Records why window creation failed; PlatformWindowError() returns it.
void setError(const std::string& reason);

// Backend: makes the native window of `window` (drawing area width x height at
// (x, y)). Returns false with setError called when it can't.
bool nativeCreate(HWND__* window, const char* title, int x, int y, int width, int height, DWORD style);

// Backend: destroys the native window of `window`, if any.
void nativeDestroy(HWND__* window);

// Backend: moves every waiting input event into the queue as messages, never
// waiting.
void nativePump();

// Backend: sleeps until input arrives, wake() is called, or `milliseconds`
// pass, then moves what came into the queue (nativePump). Returns false when
// it couldn't wait at all.
bool nativeWait(unsigned milliseconds);

// Backend: makes a nativeWait in progress on the loop's thread return.
// Callable from any thread.
void nativeWake();

// Moves the messages posted by PostMessageA since the last call into the
// queue, after the input already there. Returns whether any came.
bool takePosted();

}  // namespace platform_window
