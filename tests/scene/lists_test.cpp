#include "scene_fixture.h"

#include <string>
#include <thread>

namespace {

using Lists = SceneTest;

TEST_F(Lists, AppendsGrowByOneAndKeepOrder) {
    EXPECT_EQ(quadrilateres, nullptr);
    EXPECT_EQ(lignes, nullptr);
    EXPECT_NE(btnr, nullptr);  // made empty at start
    for (int i = 0; i < 3; ++i) {
        appendQuad(SQuad{float(i), 0, 1, 1, 0.5f});
        appendLine(SLine{0, float(i), 1, 1, 0});
        SButton b{};
        b.xmin = float(i);
        copyButtonName(b.name, std::to_string(i).c_str());
        appendButton(b);
    }
    ASSERT_EQ(countquadrilateres, 3);
    ASSERT_EQ(countlignes, 3);
    ASSERT_EQ(countbtnr, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(quadrilateres[i].x1, float(i));
        EXPECT_EQ(lignes[i].y1, float(i));
        EXPECT_STREQ(btnr[i].name, std::to_string(i).c_str());
    }
}

// Many steps of the block's growth: every record stays where it was put, and
// (outside sanitizer builds, whose lists are exact heap blocks) the blocks
// never move.
TEST_F(Lists, LargeListsKeepTheirRecordsAndTheirPlace) {
    constexpr int n = 40000;  // over 6 MB of buttons
    appendButton(SButton{});
    appendQuad(SQuad{});
    const SButton* firstButtons = btnr;
    const SQuad* firstQuads = quadrilateres;
    for (int i = 1; i < n; ++i) {
        appendQuad(SQuad{float(i), 0, 0, 0, 0});
        SButton b{};
        b.xmin = float(i);
        copyButtonName(b.name, std::to_string(i).c_str());
        appendButton(b);
    }
    ASSERT_EQ(countbtnr, n);
    ASSERT_EQ(countquadrilateres, n);
    for (int i = 1; i < n; ++i) {
        ASSERT_EQ(quadrilateres[i].x1, float(i));
        ASSERT_EQ(btnr[i].xmin, float(i));
        ASSERT_STREQ(btnr[i].name, std::to_string(i).c_str());
    }
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(btnr, firstButtons);
    EXPECT_EQ(quadrilateres, firstQuads);
#else
    (void)firstButtons;
    (void)firstQuads;
#endif
    releaseSceneLists();
    EXPECT_EQ(btnr, nullptr);
    EXPECT_EQ(countbtnr, 0);
    EXPECT_EQ(quadrilateres, nullptr);
    EXPECT_EQ(countquadrilateres, 0);
    createButtonList();
    EXPECT_NE(btnr, nullptr);
}

SButton named(const std::string& name) {
    SButton b{};
    copyButtonName(b.name, name.c_str());
    return b;
}

// A second thread writes buttons into room made after the ones this thread
// appends; they count once the run is handed over. A run with more buttons
// than its room writes none beyond it and says so.
TEST_F(Lists, ButtonRunsFillPreparedRoomInPlace) {
    EXPECT_FALSE(beginButtonRun(0, 1)) << "no room was made";
    prepareSceneLists(0, 0, 6, 0);
    if (!beginButtonRun(0, 6)) GTEST_SKIP() << "lists are plain heap blocks in this build";
    endButtonRun();
    EXPECT_FALSE(beginButtonRun(3, 100000)) << "beyond the room made";

    std::size_t made = 0;
    std::size_t over = 0;
    std::thread second([&] {
        ASSERT_TRUE(beginButtonRun(3, 2));
        for (int i = 0; i < 2; ++i) appendButton(named("run" + std::to_string(i)));
        made = endButtonRun();
        ASSERT_TRUE(beginButtonRun(5, 1));
        appendButton(named("fits"));
        appendButton(named("left out"));
        over = endButtonRun();
    });
    for (int i = 0; i < 3; ++i) appendButton(named("own" + std::to_string(i)));
    second.join();
    EXPECT_EQ(made, 2u);
    EXPECT_EQ(over, 2u);
    EXPECT_EQ(countbtnr, 3);
    countRunButtons(3);
    ASSERT_EQ(countbtnr, 6);
    const char* expected[] = {"own0", "own1", "own2", "run0", "run1", "fits"};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(btnr[i].name, expected[i]) << i;
    EXPECT_STRNE(btnr[6].name, "left out");  // room made but never written
    appendButton(named("after"));
    ASSERT_EQ(countbtnr, 7);
    EXPECT_STREQ(btnr[6].name, "after");
}

TEST(ButtonName, LongNamesAreCutAtACharacterBoundary) {
    const std::string e_acute = "\xC3\xA9";      // 2 bytes
    const std::string euro = "\xE2\x82\xAC";     // 3 bytes
    const std::string emoji = "\xF0\x9F\x98\x80"; // 4 bytes
    struct Case {
        const char* what;
        std::string name;
        std::string kept;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"151 bytes fit whole", std::string(151, 'a'), std::string(151, 'a')},
        {"152 bytes lose the last", std::string(152, 'b'), std::string(151, 'b')},
        {"200 ASCII bytes", std::string(200, 'c'), std::string(151, 'c')},
        {"2-byte char across the cut", std::string(150, 'd') + e_acute + "zz", std::string(150, 'd')},
        {"2-byte char ending at the cut", std::string(149, 'd') + e_acute + "zz", std::string(149, 'd') + e_acute},
        {"3-byte char across the cut", std::string(149, 'e') + euro + "zz", std::string(149, 'e')},
        {"4-byte char across the cut", std::string(148, 'f') + emoji + "zz", std::string(148, 'f')},
        {"4-byte char one byte in", std::string(150, 'f') + emoji, std::string(150, 'f')},
        {"200 bytes of 2-byte chars", [&] { std::string s; while (s.size() < 200) s += e_acute; return s; }(),
         [&] { std::string s; while (s.size() < 150) s += e_acute; return s; }()},
        {"not UTF-8: stray continuation bytes", std::string(160, '\x80'), std::string(151, '\x80')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char out[kButtonNameSize];
        std::memset(out, 'X', sizeof out);
        copyButtonName(out, c.name.c_str());
        EXPECT_EQ(std::string(out), c.kept);
        EXPECT_LE(std::strlen(out), 151u);
    }
}

}  // namespace
