// The left-button message of the window procedure: the press position comes
// out of lParam as two unsigned 16-bit halves and goes to the click command
// over the hit test of the viewer the window runs.
#include "app/window.h"
#include "click_fixture.h"
#include "platform/window_headless.h"
#include "ui/Click.h"

namespace {

LPARAM pointParam(unsigned x, unsigned y, std::uint64_t highBits = 0) {
    return static_cast<LPARAM>((highBits << 32) | (std::uint64_t{y} << 16) | x);
}

struct Press {
    LPARAM lParam;
    WPARAM wParam;
};
const Press kPresses[] = {
    {pointParam(576, 192), 0x0001},
    {pointParam(65535, 0), 0},
    {pointParam(576, 65535), 0},
    {pointParam(576, 192, 0x7abcdef0), 0x0009},  // bits above the two halves are not part of the point
    {pointParam(100, 100), 0x0001},              // upper-left quarter: no button
};

// On the first frame: every press, then Escape.
void pressOnFirstFrame(void*) {
    static int frames = 0;
    if (frames++ != 0) return;
    for (const Press& p : kPresses) HeadlessPostInput(WM_LBUTTONDOWN, p.wParam, p.lParam);
    HeadlessPostInput(WM_KEYDOWN, VK_ESCAPE, 1);
}

TEST_F(Launch, LeftButtonMessageRunsTheCommandForItsPixel) {
    writeRecordingStub();
    // 65535 read as unsigned lies at scene 65151 / 384 (about 169.66); read as
    // a signed -1 it would lie just left of the window.
    Viewer viewer;
    viewer.scene.btnr = buttonList({
        {0.0f, 1.0f, 0.0f, 1.0f, "quarter"},
        {169.0f, 170.0f, 0.5f, 1.5f, "far right"},
        {0.0f, 1.0f, -170.0f, -169.0f, "far below"},
    });
    HeadlessOnSwap(pressOnFirstFrame, nullptr);
    EXPECT_EQ(runWindow(nullptr, viewer), 0);
    HeadlessOnSwap(nullptr, nullptr);
    EXPECT_EQ(fields(), (std::vector<std::string>{"1", "quarter", "1", "far right", "1", "far below", "1",
                                                  "quarter", "1", kNoZone}));
    // Outside a running window the procedure has no scene: the default word.
    EXPECT_EQ(WndProc(nullptr, WM_LBUTTONDOWN, 0, pointParam(576, 192)), 0);
    EXPECT_EQ(fields().back(), kNoZone);
}

}  // namespace
