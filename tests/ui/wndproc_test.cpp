// The left-button message of the window procedure: the press position comes
// out of lParam as two unsigned 16-bit halves and goes to the click command
// over the hit test of the viewer the window runs.
#include "app/window.h"
#include "click_fixture.h"
#include "platform/window_headless.h"
#include "scene/Layouts.h"
#include "support/trees.h"
#include "ui/Click.h"

#include <sys/stat.h>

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
    viewer.view.scene.btnr = buttonList({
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

namespace {

TEST(EntryTypeOnDisk, NamesEachKindOfEntry) {
    fixture::TempDir dir;
    fixture::makeFile(dir / "file", 10);
    fixture::makeDir(dir / "empty");
    fixture::makeLink("file", dir / "link");
    fixture::makeLink("nowhere", dir / "dangling");
    fixture::makeLink("empty", dir / "dirlink");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    struct Case {
        std::string path;
        const char* type;
    };
    const Case cases[] = {
        {dir / "file", "file"},       {dir / "empty", "dir"},     {dir / "link", "link"},
        {dir / "dangling", "link"},   {dir / "dirlink", "link"},  {dir / "fifo", "other"},
        {"/dev/null", "other"},       {dir / "gone", "file"},     {dir / "file/below", "file"},
    };
    for (const Case& c : cases) EXPECT_STREQ(entryTypeOnDisk(c.path.c_str()), c.type) << c.path;
}

// On the first frame: a press on the treemap, one on nothing, then Escape.
void pressEntryOnFirstFrame(void*) {
    static int frames = 0;
    if (frames++ != 0) return;
    HeadlessPostInput(WM_LBUTTONDOWN, 0x0001, pointParam(576, 192));
    HeadlessPostInput(WM_LBUTTONDOWN, 0x0001, pointParam(100, 100));
    HeadlessPostInput(WM_KEYDOWN, VK_ESCAPE, 1);
}

// The window procedure gives the command the facts of the entry of the
// viewer's tree under the press, its type read from the disk.
TEST_F(Launch, LeftButtonMessageGivesTheEntrysFacts) {
    writeRecordingStub();
    fixture::makeLink("elsewhere", dir / "work/only");
    auto tree = trees::make({(dir / "work").c_str(), 7, {{"only", 7}}});
    Viewer viewer;
    viewer.view.root = tree->getRoot();
    viewer.view.depth = 1;
    treemap(viewer.view.scene, viewer.view.root, viewer.view.depth);
    base(viewer.view.scene, viewer.view.root, viewer.view.depth);
    HeadlessOnSwap(pressEntryOnFirstFrame, nullptr);
    EXPECT_EQ(runWindow(nullptr, viewer), 0);
    HeadlessOnSwap(nullptr, nullptr);
    EXPECT_EQ(fields(), (std::vector<std::string>{"1", "only", "1", kNoZone}));
    auto runs = envRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(valuesOf(runs[0], kPathVariable), std::vector<std::string>{dir / "work/only"});
    EXPECT_EQ(valuesOf(runs[0], kSizeVariable), std::vector<std::string>{"7"});
    EXPECT_EQ(valuesOf(runs[0], kTypeVariable), std::vector<std::string>{"link"});
    EXPECT_EQ(valuesOf(runs[1], kPathVariable), std::vector<std::string>{});
}

}  // namespace
