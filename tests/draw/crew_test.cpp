// Frames drawn by several threads at once, each a region in a context of its
// own, against the same parts drawn by one thread: read back from the
// window's back buffer, pixel for pixel. The window and its contexts are the
// viewer's own (CreateWindowExA, EnableOpenGL), under a private X server.
#include "app/drawcrew.h"
#include "app/window.h"
#include "scene/Build.h"
#include "support/trees.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Lists grow a record at a time by copying under the sanitizers: smaller
// scenes there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kShrink = 10;
#else
constexpr int kShrink = 1;
#endif

LRESULT quietProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// The whole back buffer, RGBA.
std::vector<unsigned char> backBuffer() {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(kPictureSide) * kPictureSide * 4);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, kPictureSide, kPictureSide, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

int differing(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.size(); i += 4) n += std::memcmp(&a[i], &b[i], 3) != 0;
    return n;
}

// Tall rectangles over every band, lines that cross band edges at every
// slope, and a crowd of small records, so that records straddle the edges.
Scene crossingScene() {
    Scene s;
    for (int i = 0; i < 40; ++i) {
        float x = -1.0f + i * 0.05f;
        s.quadrilateres.append(SQuad{x, -0.999f + i * 0.001f, x + 0.04f, 0.999f - i * 0.003f, (i % 7) / 7.0f});
    }
    for (int i = 0; i < 20000 / kShrink; ++i) {
        float x = -0.99f + (i % 200) * 0.0099f, y = -0.99f + (i / 200) * 0.0198f * kShrink;
        s.quadrilateres.append(SQuad{x, y, x + 0.006f, y + 0.003f * (i % 5), (i % 11) / 11.0f});
    }
    for (int i = 0; i < 3000 / kShrink; ++i) {
        float t = i / (3000.0f / kShrink);
        s.lignes.append(SLine{-0.9f + 1.8f * t, -0.95f, 0.9f - 1.7f * t, 0.95f - 0.6f * t, 0.0f});
    }
    return s;
}

class CrewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WNDCLASSA wc{};
        wc.style = CS_OWNDC;
        wc.lpfnWndProc = quietProc;
        wc.lpszClassName = "CrewTest";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "CrewTest", "crew test", WS_CAPTION | WS_POPUPWINDOW | WS_VISIBLE, 0, 0,
                                 kPictureSide, kPictureSide, nullptr, nullptr, nullptr, nullptr);
        if (window != nullptr) EnableOpenGL(window, &dc, &context);
    }
    static void TearDownTestSuite() {
        if (context != nullptr) DisableOpenGL(window, dc, context);
        if (window != nullptr) DestroyWindow(window);
    }
    void SetUp() override {
        ASSERT_NE(context, nullptr) << "no OpenGL window (is DISPLAY set?)";
        placePicture(kPictureSide, kPictureSide);
    }

    // The pixels of `parts` drawn by this thread alone, then by `crew`.
    void expectSameAsOneThread(DrawCrew& crew, const Scene& scene) {
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        VisibleParts parts = findVisibleParts(scene, viewport[2], viewport[3], 2);
        glClearColor(1, 1, 1, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        ASSERT_TRUE(drawVisibleParts(scene, parts));
        std::vector<unsigned char> alone = backBuffer();
        SwapBuffers(dc);
        glClearColor(0, 0, 1, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        bool drawn = false;
        EXPECT_TRUE(crew.draw(scene, parts, nullptr, &drawn));
        ASSERT_TRUE(drawn) << parts.primitives << " primitives";
        EXPECT_EQ(differing(alone, backBuffer()), 0);
        SwapBuffers(dc);
    }

    static HWND window;
    static HDC dc;
    static HGLRC context;
};
HWND CrewTest::window = nullptr;
HDC CrewTest::dc = nullptr;
HGLRC CrewTest::context = nullptr;

TEST_F(CrewTest, RegionsGiveThePixelsOfOneThread) {
    auto random = trees::random(7, 60000 / kShrink, 40);
    const Tree::SNode* root = random->getRoot();
    Scene laidOut = buildScene(root, trees::depthBelow(root), trees::entriesBelow(root), 2);
    Scene crossing = crossingScene();
    for (unsigned drawers : {1u, 2u, 3u, 5u}) {
        SCOPED_TRACE(drawers);
        DrawCrew crew(1, 0);
        crew.start(dc, drawers);
        ASSERT_EQ(crew.waitUntilReady(), drawers);
        expectSameAsOneThread(crew, laidOut);
        expectSameAsOneThread(crew, crossing);
        // A window taller than the picture: the viewport, and the bands with
        // it, no longer start on a block of rows; its top lies off the window.
        placePicture(kPictureSide, kPictureSide + 100);
        expectSameAsOneThread(crew, laidOut);
        // A viewport whose left and bottom edges lie off the window, on no
        // block of columns or rows.
        glViewport(-27, -13, kPictureSide + 27, kPictureSide + 13);
        expectSameAsOneThread(crew, crossing);
        expectSameAsOneThread(crew, laidOut);
        placePicture(kPictureSide, kPictureSide);
        crew.stop();
        EXPECT_EQ(crew.size(), 0u);
    }
}

TEST_F(CrewTest, SmallFramesAreLeftToTheCallerAndLongOnesCanBeBrokenOff) {
    Scene small;
    small.quadrilateres.append(SQuad{-0.5f, -0.5f, 0.5f, 0.5f, 0.5f});
    VisibleParts few = findVisibleParts(small, kPictureSide, kPictureSide);
    bool drawn = true;
    {
        DrawCrew byDefault;
        byDefault.start(dc, 2);
        ASSERT_EQ(byDefault.waitUntilReady(), 2u);
        byDefault.draw(small, few, nullptr, &drawn);
        EXPECT_FALSE(drawn);
    }
    DrawCrew crew(few.primitives + 1, 0);
    crew.start(dc, 2);
    ASSERT_EQ(crew.waitUntilReady(), 2u);
    crew.draw(small, few, nullptr, &drawn);
    EXPECT_FALSE(drawn);

    Scene crossing = crossingScene();
    VisibleParts many = findVisibleParts(crossing, kPictureSide, kPictureSide);
    int asked = 0;
    DrawBreak never{[](void* user) {
                        ++*static_cast<int*>(user);
                        return false;
                    },
                    &asked};
    // Broken off or done before the first question: either way the crew can
    // draw the next frame whole.
    bool whole = crew.draw(crossing, many, &never, &drawn);
    EXPECT_TRUE(drawn);
    EXPECT_EQ(whole, asked == 0);
    expectSameAsOneThread(crew, crossing);
}

// A frame whose records all cross every region gains nothing from being
// shared (each drawer would draw it all, and hold the library's memory for
// all of it): it is left to the caller, unless the crew is told to share
// whatever the gain.
TEST_F(CrewTest, FramesEveryDrawerWouldDrawWholeAreLeftToTheCaller) {
    Scene fan;
    for (int i = 0; i < 40000 / kShrink; ++i) {
        float t = static_cast<float>(i) / (40000.0f / kShrink);
        fan.lignes.append(SLine{0.0f, 0.98f, -0.98f + 1.96f * t, -0.98f, 0.0f});
    }
    VisibleParts parts = findVisibleParts(fan, kPictureSide, kPictureSide);
    ASSERT_GE(parts.primitives, 1000u);
    DrawCrew byDefault(1);
    byDefault.start(dc, 3);
    ASSERT_EQ(byDefault.waitUntilReady(), 3u);
    bool drawn = true;
    EXPECT_FALSE(byDefault.draw(fan, parts, nullptr, &drawn));
    EXPECT_FALSE(drawn);
    DrawCrew always(1, 0);
    always.start(dc, 3);
    ASSERT_EQ(always.waitUntilReady(), 3u);
    expectSameAsOneThread(always, fan);
}

TEST_F(CrewTest, NoDrawersWhenNoneAreAsked) {
    DrawCrew crew(1);
    crew.start(dc, 0);
    EXPECT_EQ(crew.waitUntilReady(), 0u);
    Scene crossing = crossingScene();
    VisibleParts many = findVisibleParts(crossing, kPictureSide, kPictureSide);
    bool drawn = true;
    crew.draw(crossing, many, nullptr, &drawn);
    EXPECT_FALSE(drawn);
}

// The drawers start once they are wanted, none when they are not, and a crew
// still waiting to know ends at once.
TEST_F(CrewTest, DrawersStartOnlyOnceWanted) {
    Scene crossing = crossingScene();
    VisibleParts many = findVisibleParts(crossing, kPictureSide, kPictureSide);
    {
        DrawCrew crew(1);
        crew.start(dc, 2, nullptr, {}, [] { return DrawCrew::Need::No; });
        EXPECT_EQ(crew.waitUntilReady(), 0u);
        EXPECT_TRUE(crew.declined());
        EXPECT_EQ(crew.size(), 0u);
        bool drawn = true;
        crew.draw(crossing, many, nullptr, &drawn);
        EXPECT_FALSE(drawn);
        // Started again without the question, as for a tree grown large.
        crew.start(dc, 2);
        EXPECT_EQ(crew.waitUntilReady(), 2u);
        EXPECT_FALSE(crew.declined());
    }
    {
        std::atomic<int> asked{0};
        std::atomic<bool> yes{false};
        DrawCrew crew(1, 0);
        crew.start(dc, 2, nullptr, {}, [&] {
            ++asked;
            return yes ? DrawCrew::Need::Yes : DrawCrew::Need::NotYet;
        });
        while (asked < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(crew.settled());
        EXPECT_EQ(crew.size(), 0u);
        yes = true;
        EXPECT_EQ(crew.waitUntilReady(), 2u);
        EXPECT_FALSE(crew.declined());
        expectSameAsOneThread(crew, crossing);
    }
    DrawCrew crew(1);
    crew.start(dc, 2, nullptr, {}, [] { return DrawCrew::Need::NotYet; });
    const auto begun = std::chrono::steady_clock::now();
    crew.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5)) << "stop waited for an answer";
    EXPECT_EQ(crew.size(), 0u);
}

}  // namespace
