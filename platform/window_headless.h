// Controls of the headless window backend, for tests: input is posted by the
// test instead of read from a display, and every buffer swap is observable.
#pragma once

#include "platform/window.h"

// Queues `message` for the last window created, as if it came from the
// display. Does nothing when no window is open.
void HeadlessPostInput(UINT message, WPARAM wParam, LPARAM lParam);

// Calls hook(user) inside every SwapBuffers, until replaced; a null hook
// stops the calls. The hook may post input.
void HeadlessOnSwap(void (*hook)(void* user), void* user);

// The number of SwapBuffers calls on a live window since the process began.
int HeadlessSwapCount();

// When `fail` is true, window creation fails as it does without a display.
void HeadlessFailWindows(bool fail);

// The title, position and size the last window was created with.
struct HeadlessWindowInfo {
    char title[64];
    int x, y, width, height;
    DWORD style;
};
HeadlessWindowInfo HeadlessLastWindow();
