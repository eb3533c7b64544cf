// The window of the viewer: the entry point after start-up, the window
// procedure, the OpenGL context and the message and frame loop.
#pragma once

#include "app/draw.h"
#include "platform/glcontext.h"
#include "scene/Scene.h"
#include "tree/Tree.h"
#include "ui/Click.h"

// What the window shows and answers for: the root shown and the picture's
// depth, the scene laid out for them, its hit test and its kept image.
struct Viewer {
    const Tree::SNode* root = nullptr;
    float depth = 0;
    Scene scene;
    HitTest hitTest;
    SceneImage image;
};

// The whole program: start-up, then the window until Escape or a close
// request. Returns the exit code: 0, or 1 when no window can be opened.
int WinMain(HINSTANCE instance, HINSTANCE previous, char* commandLine, int showState);

// The window's procedure: Escape and WM_CLOSE post the quit message, a left
// press runs the click command over the hit test of the viewer runWindow runs
// (none outside it: the default word), other keys are ignored, the rest is
// defaulted.
LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Gives `window` a double-buffered pixel format and a rendering context made
// current on this thread; stores the device and rendering contexts, which the
// caller gives back with DisableOpenGL.
void EnableOpenGL(HWND window, HDC* dc, HGLRC* context);

// Makes no context current, deletes `context` and releases `dc` of `window`.
void DisableOpenGL(HWND window, HDC dc, HGLRC context);

// Opens the window over the scene of `viewer`, already built, makes its hit
// test and runs the window until the quit message; returns its wParam, or 1
// when no window can be opened. The window procedure reaches `viewer` until
// it returns.
int runWindow(HINSTANCE instance, Viewer& viewer);

// Takes every waiting message first and draws one frame of `viewer`'s scene
// (then sleeps 1 ms) only when none is waiting, until WM_QUIT; returns the
// quit message's wParam.
int messageLoop(HDC dc, Viewer& viewer);
