// The window procedure, the message loop and the window's life, driven
// through the headless backend's queue.
#include "app/window.h"
#include "platform/signals.h"
#include "platform/window_headless.h"
#include "scene/Scene.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

namespace {

// Every message waiting in the queue, removed.
std::vector<MSG> drain() {
    std::vector<MSG> out;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) out.push_back(m);
    return out;
}

TEST(WndProc, AnswersEachMessageAsItsTableSays) {
    drain();
    struct Case {
        const char* what;
        UINT message;
        WPARAM wParam;
        bool postsQuit;
    };
    const Case cases[] = {
        {"create", WM_CREATE, 0, false},
        {"destroy", WM_DESTROY, 0, false},
        {"close", WM_CLOSE, 0, true},
        {"escape", WM_KEYDOWN, VK_ESCAPE, true},
        {"other key", WM_KEYDOWN, 'A', false},
        {"character", WM_CHAR, 'a', false},
        {"mouse move", WM_MOUSEMOVE, 0, false},
        // Without a viewer, the keys and buttons that explore it do nothing.
        {"right press", WM_RBUTTONDOWN, 0x0002, false},
        {"backspace", WM_KEYDOWN, VK_BACK, false},
        {"home", WM_KEYDOWN, VK_HOME, false},
        {"F1", WM_KEYDOWN, VK_F1, false},
        {"F5", WM_KEYDOWN, VK_F5, false},
        {"i", WM_CHAR, 'i', false},
        {"?", WM_CHAR, '?', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WndProc(nullptr, c.message, c.wParam, 0), 0);
        std::vector<MSG> queued = drain();
        if (c.postsQuit) {
            ASSERT_EQ(queued.size(), 1u);
            EXPECT_EQ(queued[0].message, WM_QUIT);
            EXPECT_EQ(queued[0].wParam, 0u);
        } else {
            EXPECT_TRUE(queued.empty());
        }
    }
}

// A window procedure that writes down what reaches it, and a swap hook that
// writes down frames and feeds more input on chosen frames.
std::vector<std::string> journal;
Viewer* loopViewer = nullptr;
HWND loopWindow = nullptr;
std::thread lateClose;
LRESULT recordingProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_CREATE: journal.push_back("create"); return 0;
    case WM_DESTROY: journal.push_back("destroy"); return 0;
    case WM_MOUSEMOVE: journal.push_back("move"); return 0;
    case WM_PAINT: journal.push_back("paint"); loopViewer->needsFrame = true; return 0;
    case WM_KEYDOWN: journal.push_back("key " + std::to_string(wParam)); return 0;
    case WM_CHAR: journal.push_back("char " + std::to_string(wParam)); return 0;
    case WM_CLOSE:
        // Input that comes in before the quit message is asked for: it is
        // still answered first.
        journal.push_back("close");
        PostMessageA(loopWindow, WM_MOUSEMOVE, 0, 0);
        PostQuitMessage(7);
        return 0;
    default: return 0;
    }
}

void feedOnFrames(void*) {
    journal.push_back("frame");
    int frames = HeadlessSwapCount();
    if (frames == 1) {  // frame 1 (of this test): input, and the picture lost
        HeadlessPostInput(WM_MOUSEMOVE, 0, 0);
        HeadlessPostInput(WM_KEYDOWN, '5', 1);
        HeadlessPostInput(WM_PAINT, 0, 0);
        HeadlessPostInput(WM_MOUSEMOVE, 0, 0);
    } else if (frames == 2) {
        // Nothing more to draw: the loop sleeps until another thread posts
        // the close request. (One message: a second one posted apart could
        // come before or after the loop woke for the first.)
        lateClose = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            PostMessageA(loopWindow, WM_CLOSE, 0, 0);
        });
    }
}

TEST(MessageLoop, TakesMessagesFirstAndDrawsOnlyWhenAFrameIsNeeded) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = "Recorder";
    ASSERT_NE(RegisterClassA(&wc), 0);
    journal.clear();
    Viewer viewer;
    loopViewer = &viewer;
    HWND window = CreateWindowExA(0, "Recorder", "t", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    loopWindow = window;
    drain();
    HeadlessPostInput(WM_MOUSEMOVE, 0, 0);
    HeadlessPostInput(WM_MOUSEMOVE, 0, 0);

    int before = HeadlessSwapCount();
    ASSERT_EQ(before, 0) << "this test counts frames from the start of the process";
    HeadlessOnSwap(feedOnFrames, nullptr);
    int exitCode = messageLoop(GetDC(window), viewer);
    HeadlessOnSwap(nullptr, nullptr);
    lateClose.join();

    const std::vector<std::string> expected = {
        "create", "move", "move", "frame",              // waiting input first, then the frame asked for
        "move", "key 53", "char 53", "paint", "move",   // the key's character follows it
        "frame",                                        // the lost picture drawn again, once
        "close", "move",                                // what waits goes before the quit message,
                                                        // which ends the loop: no more frames
    };
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(exitCode, 7);  // the quit message's wParam
    EXPECT_EQ(HeadlessSwapCount(), 2) << "no frame is drawn while nothing changes";

    // The close request destroyed nothing; destruction is the caller's.
    EXPECT_NE(GetDC(window), nullptr);
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_EQ(journal.back(), "destroy");
    EXPECT_EQ(GetDC(window), nullptr);
    EXPECT_FALSE(DestroyWindow(window));
    drain();
}

void escapeOnFirstFrame(void*) { HeadlessPostInput(WM_KEYDOWN, VK_ESCAPE, 1); }

TEST(RunWindow, OpensTheWindowAndEndsWithZeroOnEscape) {
    Viewer viewer;
    viewer.view.scene.btnr.append(SButton{0, 1, 0, 1, "x"});
    HeadlessOnSwap(escapeOnFirstFrame, nullptr);
    int exitCode = runWindow(nullptr, viewer);
    HeadlessOnSwap(nullptr, nullptr);
    EXPECT_EQ(exitCode, 0);
    HeadlessWindowInfo info = HeadlessLastWindow();
    EXPECT_STREQ(info.title, "OpenGL Sample");
    EXPECT_EQ(info.x, 0);
    EXPECT_EQ(info.y, 0);
    EXPECT_EQ(info.width, 768);
    EXPECT_EQ(info.height, 768);
    EXPECT_EQ(info.style, 0x90C80000u);
    EXPECT_EQ(viewer.view.hitTest.size(), 1u) << "the hit test is made for the scene shown";
    // The window is gone: input has nowhere to go.
    HeadlessPostInput(WM_KEYDOWN, VK_ESCAPE, 1);
    EXPECT_TRUE(drain().empty());
}

TEST(RunWindow, WithoutADisplaySaysSoAndFails) {
    HeadlessFailWindows(true);
    testing::internal::CaptureStderr();
    Viewer viewer;
    int exitCode = runWindow(nullptr, viewer);
    std::string err = testing::internal::GetCapturedStderr();
    HeadlessFailWindows(false);
    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(err.rfind("arbo: cannot open the window: no display", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line";
}

TEST(WindowLayer, RefusesMalformedRequests) {
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "t", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_STRNE(PlatformWindowError(), "");
    WNDCLASSA noProc{};
    noProc.lpszClassName = "NoProc";
    EXPECT_EQ(RegisterClassA(&noProc), 0);
    EXPECT_EQ(GetDC(nullptr), nullptr);
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    EXPECT_EQ(ChoosePixelFormat(nullptr, &pfd), 0);
    MSG m{};
    EXPECT_EQ(DispatchMessageA(&m), 0);  // no window: nobody to call
}

void terminateOnFrame(void*) { std::raise(SIGTERM); }

// Last of the file: once caught, a signal stays reported in this process.
TEST(EndingSignals, EndTheLoopWithTheSignalsCode) {
    InstallEndSignals();
    Viewer viewer;
    HeadlessOnSwap(terminateOnFrame, nullptr);
    beginCatchingEndSignals();
    int exitCode = runWindow(nullptr, viewer);
    endCatchingEndSignals();
    HeadlessOnSwap(nullptr, nullptr);
    EXPECT_EQ(exitCode, 128 + SIGTERM);
    EXPECT_EQ(EndSignalCaught(), SIGTERM);
}

}  // namespace
