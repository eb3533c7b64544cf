#include "app/window.h"

#include "app/progress.h"
#include "app/saved.h"
#include "app/startup.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "scan/Scanner.h"
#include "scene/Build.h"

#include <cstdio>
#include <cstring>

namespace {

// The viewer of the window runWindow runs, for the window procedure.
Viewer* shown = nullptr;

const HitTest& shownHitTest() {
    static const HitTest none;
    return shown != nullptr ? shown->hitTest : none;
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
        return 0;
    case WM_LBUTTONDOWN:
        xPos = static_cast<WORD>(lParam & 0xFFFF);
        yPos = static_cast<WORD>((lParam >> 16) & 0xFFFF);
        afficher_entree(shownHitTest(), shown != nullptr ? shown->root : nullptr, entryTypeOnDisk, xPos, yPos);
        return 0;
    case WM_SIZE:
        // The picture keeps its size and the window's top-left corner, where
        // click pixels are counted from, whatever size the window is given.
        placePicture(kPictureSide, static_cast<WORD>((lParam >> 16) & 0xFFFF));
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
    bool quit = false;
    while (!quit) {
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
            } else {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        } else {
            drawScene(viewer.scene, viewer.image);
            SwapBuffers(dc);
            Sleep(1);
        }
    }
    return static_cast<int>(msg.wParam);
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
    // Made before the first frame, so that the first click doesn't pay for it.
    viewer.hitTest = HitTest(viewer.scene.btnr);
    int exitCode = messageLoop(dc, viewer);
    // The kept image's texture goes with the context.
    releaseSceneImage(viewer.image);
    DisableOpenGL(window, dc, context);
    DestroyWindow(window);
    shown = previous;
    return exitCode;
}

int startViewer(HINSTANCE instance, const Options& options) {
    // A saved tree is read first: a file that can't be shown is said at once,
    // display or not.
    std::size_t entries = 0;
    if (options.importing && !loadSavedTree(options, &entries)) return 1;
    // Before the scan, which may take seconds: without a window to show it
    // in, say so at once.
    if (!PlatformCheckDisplay()) {
        std::fprintf(stderr, "arbo: %s\n", PlatformWindowError());
        return 1;
    }
    std::string rootPath;
    // chemin.txt, when it is read, stays open until the viewer ends.
    std::ifstream config;
    if (options.hasDir) {
        rootPath = options.dir;
    } else if (!options.importing) {
        rootPath = readRootPath(config);
    }
    ScanRules rules = scanRules(options);
    if (!options.importing) entries = loadTreeWithMessages(rootPath, options.threads, &rules);
    Viewer viewer;
    viewer.root = tree->getRoot();
    viewer.depth = profmax_val;
    unsigned layoutThreads = options.threads != 0 ? options.threads : ProcessorCount();
    viewer.scene = buildScene(viewer.root, viewer.depth, entries, layoutThreads, nullptr);
    return runWindow(instance, viewer);
}

int WinMain(HINSTANCE instance, HINSTANCE, char*, int) { return startViewer(instance, Options{}); }
