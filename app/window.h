// The window of the viewer: the entry point after start-up, the window
// procedure, the OpenGL context and the message and frame loop.
#pragma once

#include "app/draw.h"
#include "app/explore.h"
#include "app/options.h"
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
    // The panel, the zoom and the rescan.
    Explorer explorer;
};

// The whole program with the default options: startViewer(instance, Options{}).
int WinMain(HINSTANCE instance, HINSTANCE previous, char* commandLine, int showState);

// The viewer for the command line read into `options` (action Run): checks
// the display first (PlatformCheckDisplay; without one, prints one line
// "arbo: REASON" on stderr and returns 1 before anything is scanned), reads
// the directory to show (options.dir when given, else chemin.txt's first
// line), scans it with options.threads, lays it out, then runs the window
// until Escape or a close request. Returns the exit code: 0, or 1 when no
// window can be opened.
int startViewer(HINSTANCE instance, const Options& options);

// The side in pixels of the window's drawing area and of the picture in it.
inline constexpr int kPictureSide = 768;

// The window's procedure: Escape and WM_CLOSE post the quit message, a left
// press runs the click command (afficher_entree) over the hit test and the
// root of the viewer runWindow runs (none outside it: the default word, no
// entry), WM_SIZE keeps the picture kPictureSide square at the window's
// top-left (placePicture); with a viewer, a left press gives the click the
// shown root's full path (shownPath), a right press zooms (zoomAt), a move
// goes to pointerMoved, Backspace, Home, F1 and F5 to exploreKey and the
// characters 'i' and '?' to exploreChar; other keys are ignored, the rest is
// defaulted.
LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The ARBO_TYPE word of an entry without children, from its attributes read
// now without following a link: "link", "dir" (an empty directory, or one the
// scan couldn't enter), "other" (a FIFO, socket or device), else "file" (also
// when the attributes can't be read).
const char* entryTypeOnDisk(const char* path);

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
// and its panel (drawExplorer; then sleeps 1 ms) only when none is waiting, until WM_QUIT; returns the
// quit message's wParam.
int messageLoop(HDC dc, Viewer& viewer);
