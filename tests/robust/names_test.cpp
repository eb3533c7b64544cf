// Entry names of every kind reach the tree byte for byte, with their sizes,
// through any depth of such names and with such a name as the root.
#include "robust.h"

namespace {

using namespace robust;

// Names that trip up shells, globbing, option parsing, path splitting, text
// encodings and the search pattern.
std::vector<std::string> hostileNames() {
    std::vector<std::string> v = {
        "\n", "a\nb", "\t", "\r", "a\rb", " ", "  trailing  ", "-", "-rf", "--help", "*", "?", "[", "[a-z]",
        "\\", "a\\", "\\\\server", "*.*", "...", ".hidden", "$(touch pwned)", "`touch pwned`", ";rm -rf x",
        "|cat", "&&", ">out", "'", "\"", "%s%n%x", "~", "$HOME",
        // Not UTF-8: a lone lead byte, stray continuation bytes, an overlong
        // slash, a surrogate, a five-byte form, 0xff.
        "\xc3", "a\x80z", "\xc0\xaf", "\xed\xa0\x80", "\xf8\x88\x80\x80\x80", "\xff\xfe",
        // 255 bytes, the longest a name can be: plain, and UTF-8 whose cut at
        // 151 bytes for a button falls inside a character.
        std::string(255, 'x'),
    };
    std::string accents = "a";
    for (int i = 0; i < 127; ++i) accents += "\xc3\xa9";
    v.push_back(accents);
    // One name holding every byte a name can hold, in order.
    std::string all;
    for (int b = 1; b < 256; ++b)
        if (b != '/') all += static_cast<char>(b);
    v.push_back(all);
    return v;
}

TEST_F(Robust, EveryByteAndHostileNamesAreScannedWithTheirSizes) {
    // Every byte value as a name of its own ("." can't be one: "..." stands in)
    // and at the end of a name.
    fixture::makeDir(dir / "bytes");
    for (int b = 1; b < 256; ++b) {
        if (b == '/') continue;
        std::string c(1, static_cast<char>(b));
        fixture::makeFile(dir / "bytes/" + (b == '.' ? "..." : c), static_cast<std::uint64_t>(b));
        fixture::makeFile(dir / "bytes/e" + c, static_cast<std::uint64_t>(1000 + b));
    }
    // Each hostile name as a file, and as a directory holding a directory of
    // the same name, so that it stands in the middle of longer paths too.
    fixture::makeDir(dir / "files");
    fixture::makeDir(dir / "dirs");
    std::vector<std::string> names = hostileNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[i];
        fixture::makeFile(dir / "files/" + n, 10 + i);
        fixture::makeDir(dir / "dirs/" + n);
        fixture::makeFile(dir / "dirs/" + n + "/f", 100 + i);
        fixture::makeDir(dir / "dirs/" + n + "/" + n);
        fixture::makeFile(dir / "dirs/" + n + "/" + n + "/" + n, 1000 + i);
    }

    EXPECT_EQ(scanAndCompare(dir.path()), "");
    EXPECT_EQ(child(tree->getRoot(), "bytes")->getNbChild(), 2u * 254);
    EXPECT_EQ(layOutAndCheckScene(), "");

    // Each hostile directory as the root, by its full path and relative to the
    // working directory; the shell-like names must have done nothing.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(printable(names[i]));
        EXPECT_EQ(scanAndCompare(dir / "dirs/" + names[i]), "");
        EXPECT_EQ(scanAndCompare("dirs/" + names[i]), "");
        EXPECT_EQ(tree->getRoot()->weight, 1100.0 + 2.0 * static_cast<double>(i));
    }
    EXPECT_EQ(scanAndCompare("dirs/*.*/"), "");
    ASSERT_EQ(chdir(old), 0);
    EXPECT_NE(access((dir / "pwned").c_str(), F_OK), 0);
}

}  // namespace
