#include "app/window.h"

#include "app/indexed.h"
#include "app/loading.h"
#include "app/saved.h"
#include "app/startup.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/threads.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The viewer of the window runWindow runs, for the window procedure.
Viewer* shown = nullptr;

// Where a click learns the type of a leaf: the disk, or the index the tree
// was read from.
LeafType leafTypeOfShown = entryTypeOnDisk;

const HitTest& shownHitTest() {
    static const HitTest none;
    return shown != nullptr ? shown->view.hitTest : none;
}

// The longest the loop sleeps without looking for an ending signal.
constexpr DWORD kWaitMilliseconds = 100;
// How often a frame waiting for the drawers to get ready looks again.
constexpr DWORD kCrewWaitMilliseconds = 2;
// A scan still counting after this long gets the drawers whatever its size.
constexpr auto kDrawersAfter = std::chrono::milliseconds(250);

// Threads the libraries under the window may want besides the program's own
// (Mesa's rasterizer starts about one per processor).
unsigned threadsWanted() { return 2 * ProcessorCount() + 8; }

ShownView shownView(Viewer& v) {
    return ShownView{v.view, v.prepared};
}

// Asks for a frame when an exploring step changed the picture.
void changed(bool picture) {
    if (picture && shown != nullptr) shown->needsFrame = true;
}

// Runs the click command for a left press at (x, y) over what is shown.
void answerClick(int x, int y) {
    if (shown != nullptr && shown->ready) {
        // A zoom's hit test may still wait for its picture's first frame.
        makeHitTest(shown->explorer, shownView(*shown));
        afficher_entree(shown->view.hitTest, shown->view.root, shownPath(shown->explorer, shown->view.root), leafTypeOfShown, x, y);
    } else {
        afficher_entree(shownHitTest(), nullptr, leafTypeOfShown, x, y);
    }
}

// F5: the shown tree scanned again on a thread of its own; on this thread,
// the window waiting, when none can be had. A second F5 during a rescan
// does nothing.
void startRescan(Viewer& viewer, HWND window) {
    if (viewer.rescanning != nullptr) return;
    // A tree read from a file or an index has no disk to be scanned again
    // from: the panel says so.
    if (viewer.explorer.saved) {
        changed(rescan(viewer.explorer, shownView(viewer)));
        return;
    }
    viewer.rescanning = std::make_unique<TreeRescan>(viewer.explorer.scannedPath, viewer.explorer.scanThreads,
                                                     viewer.explorer.rules);
    if (!viewer.rescanning->start(window)) {
        viewer.rescanning.reset();
        changed(rescan(viewer.explorer, shownView(viewer)));
    }
}

void finishRescanOf(Viewer& viewer) {
    if (viewer.rescanning == nullptr) return;
    ScannedTree scanned = viewer.rescanning->take();
    viewer.rescanning.reset();
    changed(finishRescan(viewer.explorer, shownView(viewer), std::move(scanned)));
}

// Makes this thread's context, lent to the crew for its first frame,
// current here again, once the crew is done with it.
void takeContextBack(Viewer& viewer, HDC dc) {
    if (viewer.lentContext == nullptr) return;
    viewer.crew.waitUntilReady();
    wglMakeCurrent(dc, viewer.lentContext);
    viewer.lentContext = nullptr;
    if (viewer.windowHeight > 0) placePicture(kPictureSide, viewer.windowHeight);
}

// Whether the crew's drawers are wanted for the tree `loading` makes: each
// holds a context of the library's, several megabytes, which only frames of
// a large tree use. Once the scan has counted enough entries, or when it has
// taken a while (the drawers are then ready when its picture comes, as they
// always were), they start.
DrawCrew::Wanted drawersWanted(const TreeLoading& loading) {
    return [&loading, begun = std::chrono::steady_clock::now()] {
        switch (loading.hasAtLeast(DrawCrew::kEntriesShared)) {
        case TreeLoading::Count::AtLeast: return DrawCrew::Need::Yes;
        case TreeLoading::Count::Fewer: return DrawCrew::Need::No;
        case TreeLoading::Count::NotYet: break;
        }
        return std::chrono::steady_clock::now() - begun >= kDrawersAfter ? DrawCrew::Need::Yes : DrawCrew::Need::NotYet;
    };
}

// Whether a load or a rescan is still running on a thread of its own.
bool treeBeingMade(const Viewer& viewer) {
    return (viewer.loading != nullptr && viewer.loading->running()) ||
           (viewer.rescanning != nullptr && viewer.rescanning->running());
}

// Moves what a finished load made into `viewer`; rethrows its failure.
void takeLoadedTree(Viewer& viewer) {
    if (viewer.loading == nullptr) return;
    TreeLoading* loading = viewer.loading;
    viewer.loading = nullptr;
    LoadedTree made = loading->take();
    viewer.view.root = made.root;
    viewer.view.depth = made.depth;
    viewer.view.scene = std::move(made.scene);
    viewer.view.hitTest = std::move(made.hitTest);
    viewer.prepared.parts = std::move(made.parts);
    viewer.prepared.serial = viewer.view.scene.serial();
    viewer.prepared.side = made.side;
    // Without its hit test, the scene is drawn first: the hit test follows
    // the frame, clicks waiting for it.
    viewer.ready = made.hitTestMade;
    viewer.view.hitTestDue = !made.hitTestMade;
    viewer.needsFrame = true;
    unsigned layoutThreads = viewer.threads != 0 ? viewer.threads : ProcessorCount();
    beginExplorer(viewer.explorer, viewer.rootPath, viewer.view.root, viewer.threads, layoutThreads, leafTypeOfShown,
                  viewer.showInfo);
    viewer.explorer.labels.shown = viewer.showLabels;
    viewer.explorer.pictureSide = kPictureSide;
    viewer.explorer.rules = loading->rules();
    viewer.explorer.saved = loading->usesLoadedTree();
    if (viewer.explorer.rules.diskUsage) viewer.explorer.weighing = "disk usage";
}

// The DrawBreak of the loop's frames: answers what waits meanwhile; stops
// the frame when the quit message comes or an ending signal was caught.
// Whether `msg` may be answered in the middle of a frame: what ends the
// viewer, asks for another frame, or only reads the scene (a left click).
// Anything else may replace the scene being drawn (a zoom, a rescan's end,
// a key), and waits for the frame's end.
bool answerableWhileDrawing(const MSG& msg) {
    switch (msg.message) {
    case WM_CLOSE:
    case WM_PAINT:
    case WM_SIZE:
    case WM_LBUTTONDOWN: return true;
    case WM_KEYDOWN: return msg.wParam == VK_ESCAPE;
    default: return false;
    }
}

bool keepDrawing(void* user) {
    Viewer& viewer = *static_cast<Viewer*>(user);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            viewer.quitTaken = true;
            viewer.quitCode = static_cast<int>(msg.wParam);
            return false;
        }
        // Once one message waits for the frame's end, so do the ones after
        // it (but Escape and close requests), so that they keep their order.
        bool ends = msg.message == WM_CLOSE || (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE);
        if (!ends && (!viewer.afterFrame.empty() || !answerableWhileDrawing(msg))) {
            viewer.afterFrame.push_back(msg);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return EndSignalCaught() == 0;
}

}  // namespace

LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    static int xPos;
    static int yPos;
    switch (message) {
    case WM_CREATE: return 0;
    case WM_DESTROY: return 0;
    case WM_CLOSE: PostQuitMessage(0); return 0;
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE) PostQuitMessage(0);
        else if (shown != nullptr && shown->ready && wParam == VK_F5) startRescan(*shown, window);
        else if (shown != nullptr && shown->ready) changed(exploreKey(shown->explorer, shownView(*shown), wParam));
        return 0;
    case WM_CHAR:
        if (shown != nullptr && shown->ready) changed(exploreChar(shown->explorer, shownView(*shown), wParam));
        return 0;
    case WM_LBUTTONDOWN:
        // A click before the buttons exist waits for them, and so does every
        // click after it, so that they are answered in the order made.
        if (shown != nullptr && (!shown->ready || !shown->heldClicks.empty())) {
            shown->heldClicks.push_back(lParam);
            return 0;
        }
        xPos = static_cast<WORD>(lParam & 0xFFFF);
        yPos = static_cast<WORD>((lParam >> 16) & 0xFFFF);
        answerClick(xPos, yPos);
        return 0;
    case WM_RBUTTONDOWN:
        if (shown != nullptr && shown->ready)
            changed(zoomAt(shown->explorer, shownView(*shown), static_cast<WORD>(lParam & 0xFFFF),
                           static_cast<WORD>((lParam >> 16) & 0xFFFF)));
        return 0;
    case WM_MOUSEMOVE:
        if (shown != nullptr && shown->ready)
            changed(pointerMoved(shown->explorer, shownView(*shown), static_cast<WORD>(lParam & 0xFFFF),
                                 static_cast<WORD>((lParam >> 16) & 0xFFFF)));
        return 0;
    case WM_SIZE:
        // The picture keeps its size and the window's top-left corner, where
        // click pixels are counted from, whatever size the window is given.
        // While the context is lent, it is placed when taken back.
        if (shown != nullptr) shown->windowHeight = static_cast<WORD>((lParam >> 16) & 0xFFFF);
        if (shown == nullptr || shown->lentContext == nullptr)
            placePicture(kPictureSide, static_cast<WORD>((lParam >> 16) & 0xFFFF));
        if (shown != nullptr) shown->needsFrame = true;
        return 0;
    case WM_PAINT:
        if (shown != nullptr) shown->needsFrame = true;
        return 0;
    case kTreeLoaded:
        if (shown != nullptr) takeLoadedTree(*shown);
        return 0;
    case kTreeRescanned:
        if (shown != nullptr) finishRescanOf(*shown);
        return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

const char* entryTypeOnDisk(const char* path) {
    switch (GetFileAttributesA(path)) {
    case FILE_ATTRIBUTE_DIRECTORY: return "dir";
    case FILE_ATTRIBUTE_REPARSE_POINT: return "link";
    case FILE_ATTRIBUTE_DEVICE: return "other";
    // A regular file, or an entry that can't be read any more (gone since the
    // scan, or in a directory that may not be searched): it had no children.
    default: return "file";
    }
}

void EnableOpenGL(HWND window, HDC* dc, HGLRC* context) {
    *dc = GetDC(window);
    PIXELFORMATDESCRIPTOR pfd;
    std::memset(&pfd, 0, sizeof pfd);
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 24;
    pfd.cDepthBits = 16;
    pfd.iLayerType = PFD_MAIN_PLANE;
    int format = ChoosePixelFormat(*dc, &pfd);
    SetPixelFormat(*dc, format, &pfd);
    *context = wglCreateContext(*dc);
    wglMakeCurrent(*dc, *context);
}

void DisableOpenGL(HWND window, HDC dc, HGLRC context) {
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(context);
    ReleaseDC(window, dc);
}

int messageLoop(HDC dc, Viewer& viewer) {
    MSG msg{};
    viewer.quitTaken = false;
    for (;;) {
        if (int signal = EndSignalCaught()) return 128 + signal;
        if (viewer.quitTaken) return viewer.quitCode;
        if (viewer.ready && !viewer.heldClicks.empty()) {
            // Clicks made while the tree loaded came before anything that
            // waits now: they are answered first.
            LPARAM click = viewer.heldClicks.front();
            viewer.heldClicks.pop_front();
            answerClick(static_cast<WORD>(click & 0xFFFF), static_cast<WORD>((click >> 16) & 0xFFFF));
        } else if (!viewer.afterFrame.empty()) {
            // What came during the last frame, before what waits now.
            msg = viewer.afterFrame.front();
            viewer.afterFrame.pop_front();
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        } else if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return static_cast<int>(msg.wParam);
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        } else if (viewer.needsFrame && !viewer.crew.settled()) {
            // The crew is still drawing with this thread's context, or its
            // drawers making theirs current on the window's surface: the
            // frame waits for them, the window answering meanwhile.
            MsgWaitForMultipleObjects(0, nullptr, 0, kCrewWaitMilliseconds, QS_ALLINPUT);
        } else if (viewer.needsFrame && viewer.drawers > 0 && viewer.crew.declined() &&
                   static_cast<std::size_t>(viewer.view.scene.quadrilateres.count()) >= DrawCrew::kEntriesShared) {
            // A tree grown large since the load (a rescan) gets the drawers
            // its small start went without; the frame waits for them.
            viewer.crew.start(dc, viewer.drawers);
        } else if (viewer.needsFrame) {
            takeContextBack(viewer, dc);
            // Cleared first: a request made while the frame is drawn asks
            // for another.
            viewer.needsFrame = false;
            DrawBreak stop{keepDrawing, &viewer};
            PreparedParts prepared = viewer.prepared.view();
            PartsDrawing drawing = viewer.crew.drawing();
            if (drawScene(viewer.view.scene, viewer.view.image, &stop, &prepared, &drawing)) {
                // Once drawn, the image is kept: the parts are needed no more.
                if (viewer.view.image.valid && viewer.view.image.serial == viewer.prepared.serial)
                    viewer.prepared = PreparedFrame{};
                drawExplorer(viewer.explorer, shownView(viewer));
                SwapBuffers(dc);
                // The first picture of a loaded tree is shown: the window
                // answers from now on. A panel shown from the start may have
                // made the hit test already, for its first lines.
                const bool firstPicture = !viewer.ready && viewer.loading == nullptr;
                if (viewer.view.hitTestDue || firstPicture) {
                    makeHitTest(viewer.explorer, shownView(viewer));
                    viewer.ready = true;
                    // A panel shown from the start can now name what the pointer is over.
                    if (refreshPanel(viewer.explorer, shownView(viewer))) viewer.needsFrame = true;
                }
            }
        } else {
            MsgWaitForMultipleObjects(0, nullptr, 0, kWaitMilliseconds, QS_ALLINPUT);
        }
    }
}

int runWindow(HINSTANCE instance, Viewer& viewer) {
    Viewer* previous = shown;
    shown = &viewer;
    WNDCLASSA wc;
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = WndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = "GLSample";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "GLSample", "OpenGL Sample", WS_CAPTION | WS_POPUPWINDOW | WS_VISIBLE, 0, 0,
                                  kPictureSide, kPictureSide, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        // Without a window nothing could end the program: say why and stop.
        std::fprintf(stderr, "arbo: cannot open the window: %s\n", PlatformWindowError());
        shown = previous;
        return 1;
    }
    HDC dc = nullptr;
    HGLRC context = nullptr;
    EnableOpenGL(window, &dc, &context);
    if (viewer.loading != nullptr) {
        // The window shows white at once; the picture follows when the load
        // posts kTreeLoaded. Without a thread for it, the load runs here,
        // the white window waiting meanwhile, and an ending signal acts at
        // once as it would without the viewer's handling.
        viewer.ready = false;
        viewer.needsFrame = false;
        // White at once: until its first swap the window shows whatever the
        // display had there (black on a bare X server).
        if (context != nullptr) {
            clearToWhite();
            SwapBuffers(dc);
        }
        // Under an address-space limit, the library compiles the code of
        // every frame to come (rectangles and lines, one by one and from
        // arrays, and the kept picture shown again) before the load takes
        // memory: its compiler, finding none beside a scan that had taken it
        // all, ended the process with "LLVM ERROR: out of memory" where the
        // load says so in one line.
        if (viewer.compileFirst && context != nullptr) {
            compileDrawingCode();
            warmUpDrawing(2);
            clearToWhite();
            SwapBuffers(dc);
        }
        bool loadingApart = viewer.loading->start(window);
        if (viewer.drawers > 0 && loadingApart && context != nullptr) {
            // The library takes a good while over a context's first drawn
            // frame (it compiles its code), and tenths of a second beside a
            // scan: the crew's thread draws this one, white as the window
            // already is, with this thread's context, while the load runs
            // and this thread answers the window. Then the drawers make
            // and prepare their contexts, and the first picture is shared
            // by those ready by then.
            wglMakeCurrent(nullptr, nullptr);
            viewer.lentContext = context;
            viewer.crew.start(
                dc, viewer.drawers, context,
                [dc] {
                    Scene blank;
                    SceneImage image;
                    drawScene(blank, image);
                    SwapBuffers(dc);
                    releaseSceneImage(image);
                },
                drawersWanted(*viewer.loading));
        } else {
            drawScene(viewer.view.scene, viewer.view.image);
            SwapBuffers(dc);
            viewer.crew.start(dc, viewer.drawers, nullptr, {}, drawersWanted(*viewer.loading));
        }
        if (!loadingApart) {
            endCatchingEndSignals();
            viewer.loading->run();
            beginCatchingEndSignals();
            takeLoadedTree(viewer);
        }
    } else {
        // Made before the first frame, so that the first click doesn't pay
        // for it.
        viewer.view.hitTest = HitTest(viewer.view.scene.btnr, viewer.threads);
        viewer.ready = true;
        viewer.needsFrame = true;
    }
    int exitCode = 0;
    try {
        exitCode = messageLoop(dc, viewer);
    } catch (...) {
        // Memory ran out while the window was up: the caller says so, and
        // the process ends with its window, contexts and threads. Nothing is
        // given back to the OpenGL library first: one that found no memory
        // itself may be unable to free anything (deleting the kept picture's
        // texture crashed it), and the tree may still be loading beside.
        shown = previous;
        throw;
    }
    if (treeBeingMade(viewer)) {
        // Ended while a tree is being loaded or scanned again: the load
        // can't be waited for, nor its tree freed under it, and drawers
        // still making their contexts beside it would be waited for too.
        // The process ends here, its window and display connection with it
        // (shutting the window library down may wait a tenth of a second
        // on the OpenGL library's threads).
        std::fflush(nullptr);
        _exit(exitCode);
    }
    // The kept images' textures go with the context.
    takeContextBack(viewer, dc);
    releaseSceneImage(viewer.view.image);
    releaseExplorer(viewer.explorer);
    viewer.crew.stop();
    DisableOpenGL(window, dc, context);
    DestroyWindow(window);
    shown = previous;
    return exitCode;
}

int startViewer(HINSTANCE instance, const Options& options) {
    // Before any thread is started, and before the libraries load.
    InstallEndSignals();
    unsigned threads = options.threads;
    // Under a process limit that leaves no threads to spare, the viewer does
    // everything on this thread, and the OpenGL library is asked to start
    // none, where it would otherwise wait for ever for threads it can't get.
    bool spareThreads = CanStartThreads(threadsWanted());
    if (!spareThreads) threads = 1;
    // Under an address-space limit, Mesa's rasterizer threads, each with a
    // stack as large as the main thread's, would take a good part of it, and
    // Mesa fails badly when it can't have them: it draws on this thread.
    const bool limited = AddressSpaceLimited();
    if (!spareThreads || limited) PlatformAskNoLibraryThreads();
    if (limited) ShareOneHeap();
    // Pictures, zooms and rescans make and drop large blocks all the time:
    // their memory goes back when they go.
    MapLargeAllocations();
    // A saved tree is read first: a file that can't be shown is said at once,
    // display or not.
    std::size_t entries = 0;
    if (options.importing && !loadSavedTree(options, &entries)) return 1;
    // So is an index, read from the subtree shown down, nothing else of it.
    bool indexDiskUsage = false;
    if (options.fromIndex) {
        if (!loadIndexedTree(options, &entries, &indexDiskUsage)) return 1;
        leafTypeOfShown = indexedLeafType;
    }
    const bool loaded = options.importing || options.fromIndex;
    // Before the scan, which may take seconds: without a window to show it
    // in, say so at once.
    if (!PlatformCheckDisplay()) {
        std::fprintf(stderr, "arbo: %s\n", PlatformWindowError());
        PlatformShutdown();
        return 1;
    }
    PlatformEndOnLostDisplay();
    std::string rootPath;
    // chemin.txt, when it is read, stays open until the viewer ends.
    std::ifstream config;
    if (options.hasDir && !options.fromIndex) {
        rootPath = options.dir;
    } else if (!loaded) {
        rootPath = readRootPath(config);
    }
    ScanRules rules = scanRules(options);
    if (options.fromIndex) rules.diskUsage = indexDiskUsage;
    TreeLoading loading(rootPath, spareThreads ? threads : 1, rules);
    loading.prepareFor(kPictureSide);
    if (loaded) loading.useLoadedTree(entries);
    Viewer viewer;
    viewer.loading = &loading;
    viewer.rootPath = rootPath;
    viewer.threads = spareThreads ? threads : 1;
    // Under a limit, the library's threads are few or none: one drawer, this thread.
    viewer.drawers = spareThreads && !limited ? DrawCrew::sizeFor(ProcessorCount()) : 0;
    viewer.compileFirst = limited;
    viewer.showInfo = options.info;
    viewer.showLabels = options.labels;
    if (options.fromIndex) {
        // Above the directory shown, the index holds more: Backspace reads it.
        viewer.explorer.readParent = [options](const std::string& rootName, ScannedTree* parent,
                                               std::string* parentName) {
            return readIndexedParent(options, rootName, &parent->tree, &parent->depth, parentName);
        };
        viewer.explorer.notRescanned = "F5: an index is shown as it was indexed";
    }
    beginCatchingEndSignals();
    int exitCode = 0;
    try {
        exitCode = runWindow(instance, viewer);
    } catch (...) {
        // Memory ran out: the window library is not shut down, as that would
        // delete the OpenGL contexts (see runWindow).
        endCatchingEndSignals();
        throw;
    }
    endCatchingEndSignals();
    PlatformShutdown();
    return exitCode;
}

int WinMain(HINSTANCE instance, HINSTANCE, char*, int) { return startViewer(instance, Options{}); }
