#include "scene_fixture.h"

#include "platform/threads.h"

#include <string>
#include <utility>

namespace {

using Lists = SceneTest;

SButton named(const std::string& name, float xmin = 0) {
    SButton b{};
    b.xmin = xmin;
    copyButtonName(b.name, name.c_str());
    return b;
}

TEST_F(Lists, AppendsGrowByOneAndKeepOrder) {
    EXPECT_EQ(scene.quadrilateres.data(), nullptr);
    EXPECT_EQ(scene.lignes.data(), nullptr);
    EXPECT_EQ(scene.btnr.data(), nullptr);
    for (int i = 0; i < 3; ++i) {
        scene.quadrilateres.append(SQuad{float(i), 0, 1, 1, 0.5f});
        scene.lignes.append(SLine{0, float(i), 1, 1, 0});
        scene.btnr.append(named(std::to_string(i), float(i)));
    }
    ASSERT_EQ(scene.quadrilateres.count(), 3);
    ASSERT_EQ(scene.lignes.count(), 3);
    ASSERT_EQ(scene.btnr.count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(scene.quadrilateres[i].x1, float(i));
        EXPECT_EQ(scene.lignes[i].y1, float(i));
        EXPECT_STREQ(scene.btnr[i].name, std::to_string(i).c_str());
    }
}

// Many steps of the block's growth: every record stays where it was put, and
// (outside sanitizer builds, whose lists are exact heap blocks) the blocks
// never move. In a sanitizer build every append is a step (a realloc that
// copies the block), so a tenth as many records take as many steps through
// the same code; 40,000 there copied 120 GB and took over three minutes.
TEST_F(Lists, LargeListsKeepTheirRecordsAndTheirPlace) {
#if !defined(__SANITIZE_ADDRESS__)
    constexpr int n = 40000;  // over 6 MB of buttons: the reserved block grows many pages
#else
    constexpr int n = 4000;
#endif
    scene.btnr.append(SButton{});
    scene.quadrilateres.append(SQuad{});
    const SButton* firstButtons = scene.btnr.data();
    const SQuad* firstQuads = scene.quadrilateres.data();
    for (int i = 1; i < n; ++i) {
        scene.quadrilateres.append(SQuad{float(i), 0, 0, 0, 0});
        scene.btnr.append(named(std::to_string(i), float(i)));
    }
    ASSERT_EQ(scene.btnr.count(), n);
    ASSERT_EQ(scene.quadrilateres.count(), n);
    for (int i = 1; i < n; ++i) {
        ASSERT_EQ(scene.quadrilateres[i].x1, float(i));
        ASSERT_EQ(scene.btnr[i].xmin, float(i));
        ASSERT_STREQ(scene.btnr[i].name, std::to_string(i).c_str());
    }
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(scene.btnr.data(), firstButtons);
    EXPECT_EQ(scene.quadrilateres.data(), firstQuads);
#else
    (void)firstButtons;
    (void)firstQuads;
#endif
    scene.btnr.release();
    EXPECT_EQ(scene.btnr.data(), nullptr);
    EXPECT_EQ(scene.btnr.count(), 0);
    scene.btnr.append(named("again"));
    ASSERT_EQ(scene.btnr.count(), 1);
    EXPECT_STREQ(scene.btnr[0].name, "again");
}

// A moved list keeps its block and records; the one moved from is empty and
// usable, and the one moved onto has given its own block back.
TEST_F(Lists, MovingHandsTheBlockOver) {
    RecordList<SQuad> a;
    for (int i = 0; i < 1000; ++i) a.append(SQuad{float(i), 0, 0, 0, 0});
    const SQuad* block = a.data();
    RecordList<SQuad> b(std::move(a));
    EXPECT_EQ(b.data(), block);
    ASSERT_EQ(b.count(), 1000);
    EXPECT_EQ(b[999].x1, 999.0f);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.data(), nullptr);
    a.append(SQuad{7, 0, 0, 0, 0});
    RecordList<SQuad> c;
    c.append(SQuad{1, 0, 0, 0, 0});
    c = std::move(b);
    EXPECT_EQ(c.data(), block);
    EXPECT_EQ(c.count(), 1000);
    ASSERT_EQ(a.count(), 1);
    EXPECT_EQ(a[0].x1, 7.0f);
}

TEST_F(Lists, ScenesHaveSerialsOfTheirOwn) {
    Scene other;
    EXPECT_NE(scene.serial(), other.serial());
    std::uint64_t before = other.serial();
    other.lignes.append(SLine{1, 2, 3, 4, 0});
    Scene moved(std::move(other));
    EXPECT_EQ(moved.serial(), before);
    EXPECT_EQ(moved.lignes.count(), 1);
    EXPECT_EQ(other.lignes.count(), 0);
    EXPECT_NE(other.serial(), before) << "an emptied scene must not pass for the one it was";
    std::uint64_t kept = scene.serial();
    scene = std::move(moved);
    EXPECT_EQ(scene.serial(), before);
    EXPECT_NE(moved.serial(), before);
    EXPECT_NE(moved.serial(), kept);
}

// A second thread writes buttons into room made after the ones this thread
// appends; they count once taken in, and only when the room was filled
// exactly, from the present count. A room given more buttons than its size
// writes none beyond it and says so.
TEST_F(Lists, RoomsAreFilledInPlaceAndTakenInWhole) {
    EXPECT_FALSE(scene.btnr.roomAt(0, 1)) << "no room was made";
    scene.btnr.prepare(6);
    if (!scene.btnr.roomAt(0, 6)) GTEST_SKIP() << "lists are plain heap blocks in this build";
    EXPECT_FALSE(scene.btnr.roomAt(3, 100000)) << "beyond the room made";

    std::optional<RecordRoom<SButton>> two = scene.btnr.roomAt(3, 2);
    std::optional<RecordRoom<SButton>> one = scene.btnr.roomAt(5, 1);
    ASSERT_TRUE(two && one);
    Thread second;
    ASSERT_TRUE(second.start([&] {
        for (int i = 0; i < 2; ++i) two->put(named("run" + std::to_string(i)));
        one->put(named("fits"));
        one->put(named("left out"));
    }));
    for (int i = 0; i < 3; ++i) scene.btnr.append(named("own" + std::to_string(i)));
    second.join();
    EXPECT_EQ(two->made(), 2u);
    EXPECT_EQ(one->made(), 2u);
    EXPECT_EQ(scene.btnr.count(), 3);
    EXPECT_FALSE(scene.btnr.take(*one)) << "not at the present count";
    ASSERT_TRUE(scene.btnr.take(*two));
    ASSERT_EQ(scene.btnr.count(), 5);
    EXPECT_FALSE(scene.btnr.take(*one)) << "filled beyond its size";
    EXPECT_EQ(scene.btnr.count(), 5);
    const char* expected[] = {"own0", "own1", "own2", "run0", "run1", "fits"};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(scene.btnr.data()[i].name, expected[i]) << i;
    scene.btnr.append(named("after"));
    ASSERT_EQ(scene.btnr.count(), 6);
    EXPECT_STREQ(scene.btnr[5].name, "after");

    // A room filled short is refused too.
    std::optional<RecordRoom<SButton>> short_ = scene.btnr.roomAt(6, 3);
    if (!short_) return;  // room made was rounded to fewer than 9 buttons
    short_->put(named("a"));
    EXPECT_FALSE(scene.btnr.take(*short_));
    EXPECT_EQ(scene.btnr.count(), 6);
}

// Room made beforehand takes appends and rooms; fit gives back what stays
// unused, so that a heap block again ends exactly after its records.
TEST_F(Lists, PreparedRoomIsGivenBackByFit) {
    scene.lignes.prepare(100);
    for (int i = 0; i < 3; ++i) scene.lignes.append(SLine{float(i), 0, 0, 0, 0});
    EXPECT_TRUE(scene.lignes.roomAt(3, 97)) << "the room made";
    scene.lignes.fit();
    ASSERT_EQ(scene.lignes.count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(scene.lignes[i].x1, float(i));
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_FALSE(scene.lignes.roomAt(3, 1)) << "a heap block holds its records only";
#endif
    scene.lignes.append(SLine{3, 0, 0, 0, 0});
    EXPECT_EQ(scene.lignes.count(), 4);
    EXPECT_EQ(scene.lignes[3].x1, 3.0f);
    // A list that never held a record has nothing to give back.
    scene.quadrilateres.fit();
    EXPECT_EQ(scene.quadrilateres.data(), nullptr);
}

TEST_F(Lists, TruncateForgetsTheTailOnly) {
    for (int i = 0; i < 5; ++i) scene.lignes.append(SLine{float(i), 0, 0, 0, 0});
    const SLine* block = scene.lignes.data();
    scene.lignes.truncate(7);
    EXPECT_EQ(scene.lignes.count(), 5) << "never grows";
    scene.lignes.truncate(2);
    EXPECT_EQ(scene.lignes.count(), 2);
    EXPECT_EQ(scene.lignes.data(), block);
    scene.lignes.append(SLine{9, 0, 0, 0, 0});
    ASSERT_EQ(scene.lignes.count(), 3);
    EXPECT_EQ(scene.lignes[1].x1, 1.0f);
    EXPECT_EQ(scene.lignes[2].x1, 9.0f);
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
