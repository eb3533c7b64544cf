// The window of the viewer: the entry point after start-up, the window
// procedure, the OpenGL context and the message and frame loop.
#pragma once

#include "app/draw.h"
#include "app/drawcrew.h"
#include "app/explore.h"
#include "app/loading.h"
#include "app/options.h"
#include "app/view.h"
#include "platform/glcontext.h"
#include "ui/Click.h"

#include <deque>
#include <memory>


// What the window shows and answers for: the view shown (its root, depth,
// scene, hit test and kept image); and what the loop needs to know of it.
struct Viewer {
    View view;
    // The scene and its hit test are there. False while the tree is loaded
    // (`loading`, owned by whoever runs it): the window shows white then;
    // and while `view.hitTestDue`, until the scene's first frame is drawn,
    // after which the hit test is made. A zoom's new scene leaves
    // `view.hitTestDue` set and `ready` alone: the hit test is made after its
    // first frame as well, or before by whatever needs it (makeHitTest).
    bool ready = true;
    TreeLoading* loading = nullptr;
    // A frame must be drawn: the window was uncovered or resized, or the
    // scene is new. Nothing is drawn otherwise.
    bool needsFrame = true;
    // Left clicks (their lParam) not answered yet: made before the scene was
    // ready, or after such clicks. Answered in order once it is.
    std::deque<LPARAM> heldClicks;
    // The parts of `scene` that show, worked out while it loaded or was laid
    // out, for its first frame.
    PreparedFrame prepared;
    // Messages taken while a frame was drawn that could change what it draws
    // (a zoom, a key, a rescan's end), and all after them: answered in order
    // once the frame is done.
    std::deque<MSG> afterFrame;
    // Set when a wait inside a frame (DrawBreak) took the quit message.
    bool quitTaken = false;
    int quitCode = 0;
    // The panel, the zoom and the rescan, begun once the tree is loaded from
    // `rootPath` with `threads` (0: one per processor); `showInfo` starts
    // with the panel shown.
    Explorer explorer;
    std::string rootPath;
    unsigned threads = 0;
    bool showInfo = false;
    // The names written in the picture from the start (--labels).
    bool showLabels = false;
    // The rescan in progress (F5), if any; the window answers meanwhile.
    std::unique_ptr<TreeRescan> rescanning;
    // Threads that draw a large frame together (none: this one draws), and
    // how many runWindow starts before the tree loads.
    DrawCrew crew;
    unsigned drawers = 0;
    // Under an address-space limit: the library's code is compiled before
    // the tree loads (runWindow).
    bool compileFirst = false;
    // This thread's context, while the crew's thread draws its first frame
    // with it (null otherwise): frames wait until it is taken back. The
    // window's height, once told, for the picture's place then.
    HGLRC lentContext = nullptr;
    int windowHeight = 0;
};

// The whole program with the default options: startViewer(instance, Options{}).
int WinMain(HINSTANCE instance, HINSTANCE previous, char* commandLine, int showState);

// The viewer for the command line read into `options` (action Run): checks
// the display first (PlatformCheckDisplay; without one, prints one line
// "arbo: REASON" on stderr and returns 1 before anything is scanned), reads
// the directory to show (options.dir when given, else chemin.txt's first
// line), opens the window at once (white), scans the directory with
// options.threads and lays it out on a thread of its own while the window
// answers, then shows the picture, until Escape or a close request.
// Without threads to spare (a process limit), everything runs on the
// calling thread and the OpenGL library is asked to start none. TERM, INT
// and HUP end it at any moment (platform/signals.h). Returns the exit code:
// 0, 128 + the signal that ended it, or 1 when no window can be opened.
int startViewer(HINSTANCE instance, const Options& options);

// The side in pixels of the window's drawing area and of the picture in it.
inline constexpr int kPictureSide = 768;

// The window's procedure: Escape and WM_CLOSE post the quit message, a left
// press runs the click command (afficher_entree) over the hit test and the
// root of the viewer runWindow runs (none outside it: the default word, no
// entry), or is held when that viewer holds clicks (Viewer::heldClicks);
// with a viewer, a left press gives the click the shown root's full path
// (shownPath), a right press zooms (zoomAt), a move goes to pointerMoved,
// Backspace, Home, F1 and F5 to exploreKey and the characters 'i' and '?' to
// exploreChar, each asking for a frame when the picture changed; WM_SIZE
// keeps the picture kPictureSide square at the window's top-left
// (placePicture), it and WM_PAINT ask for a frame, kTreeLoaded takes the
// loaded scene into the viewer; other keys are ignored, the rest is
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

// Answers the clicks held while the scene was not ready, once it is, before
// anything else; then takes every waiting message; when none is waiting,
// draws one frame of `viewer`'s scene and its panel (drawExplorer) if one is
// needed (Viewer::needsFrame), else sleeps until a message comes.
// Ends at WM_QUIT, returning its wParam, or when an ending signal was caught
// (platform/signals.h), returning 128 + its number. A frame that takes long
// takes and answers messages as it goes, so Escape ends it.
int messageLoop(HDC dc, Viewer& viewer);
