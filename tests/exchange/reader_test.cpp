// The reader of ncdu's JSON export format on files written by hand: what a
// well-formed file gives (names byte for byte, weights by the scan's rules,
// hard links once under disk usage), and the one line for each way a file
// can be malformed.
#include "exchange/Import.h"
#include "exchange/JsonText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The tree below `node` as text: "name=weight" per node, children in
// brackets, names with their bytes as they are.
std::string shape(const Tree::SNode* node) {
    std::string out = node->getName();
    char weight[64];
    std::snprintf(weight, sizeof weight, "=%.0f", node->weight);
    out += weight;
    if (node->getNbChild() == 0) return out;
    out += '(';
    for (unsigned i = 0; i < node->getNbChild(); ++i) {
        if (i != 0) out += ' ';
        out += shape(node->getChild(static_cast<int>(i)));
    }
    return out + ')';
}

std::string read(const std::string& body, bool diskUsage = false) {
    Tree t;
    std::string error;
    std::string file = "[1,0,{\"progname\":\"test\"},\n" + body + "]";
    if (!exchange::readExport(file, diskUsage, t, &error)) return "error: " + error;
    return shape(t.getRoot());
}

TEST(Reader, EntriesInTheFilesOrderWithTheirOwnSizes) {
    // Sums are not made by the reader: a directory keeps its own size.
    EXPECT_EQ(read(R"([{"name":"/r","asize":4096},{"name":"b","asize":5},[{"name":"d","asize":40},{"name":"x","asize":7}],
                     [{"name":"empty","asize":60}],{"name":"a"}])"),
              "/r=0(b=5 d=40(x=7) empty=60 a=0)");
    EXPECT_EQ(read(R"([{"name":"r","asize":1,"dsize":4096},{"name":"f","asize":10,"dsize":8192}])", true),
              "r=0(f=8192)");
}

TEST(Reader, NamesAreBytes) {
    // Escapes undone, raw bytes that are not UTF-8 kept, surrogate pairs
    // joined, a lone surrogate kept as its three bytes.
    EXPECT_EQ(read("[{\"name\":\"r\"},{\"name\":\"q\\u0001\xff\\\"\\\\z\\/\\n\"},{\"name\":\"\\u00e9\\ud83d\\ude00\\ud800\"}]"),
              "r=0(q\x01\xff\"\\z/\n=0 \xc3\xa9\xf0\x9f\x98\x80\xed\xa0\x80=0)");
}

TEST(Reader, WhatTheScanLeavesOutIsLeftOut) {
    // Left out by pattern: gone with what it holds; another file system or a
    // kernel one: a leaf of its own size.
    EXPECT_EQ(read(R"([{"name":"r"},{"name":"o","excluded":"pattern"},[{"name":"p","excluded":"pattern"},{"name":"in","asize":3}],
                     {"name":"m","asize":40,"excluded":"othfs"},{"name":"k","asize":0,"excluded":"kernfs"}])"),
              "r=0(m=40 k=0)");
}

TEST(Reader, FieldsItDoesNotKnowAreSkipped) {
    EXPECT_EQ(read(R"([{"name":"r","mtime":1.5e9,"x":{"a":[1,{"b":null}],"c":"\u0000"}},{"name":"f","asize":2,"uid":0,"notreg":false,"read_error":true}],
                     {"more":"later versions"})"),
              "r=0(f=2)");
}

TEST(Reader, HardLinksWeighOnceUnderDiskUsage) {
    // Same dev (inherited from the directories above) and ino: once, at the
    // first in the file; another device: another file.
    const std::string body = R"([{"name":"r","dev":1},
        {"name":"a","asize":3,"dsize":4096,"ino":9,"hlnkc":true},
        [{"name":"d"},{"name":"b","asize":3,"dsize":4096,"ino":9,"nlink":2}],
        [{"name":"m","dev":2},{"name":"c","asize":3,"dsize":4096,"ino":9,"hlnkc":true}],
        {"name":"e","asize":3,"dsize":4096,"ino":9}])";
    EXPECT_EQ(read(body, true), "r=0(a=4096 d=0(b=0) m=0(c=4096) e=4096)");
    EXPECT_EQ(read(body, false), "r=0(a=3 d=0(b=3) m=0(c=3) e=3)");
}

TEST(Reader, MalformedFilesGiveOneLine) {
    struct Case {
        std::string file;
        std::string error;
    };
    const std::string head = "[1,0,{},\n";
    const std::vector<Case> cases = {
        {"", "line 1: unexpected end of file, expected '[' at the start of the file"},
        {"not json", "line 1: expected '[' at the start of the file"},
        {"{\"a\":1}", "line 1: expected '[' at the start of the file"},
        {"[2,0,{},[{\"name\":\"r\"}]]", "line 1: major version 2 is not supported (only 1 is)"},
        {"[1,0,{},\n[{\"name\":\"r\"},\n{\"name\":\"f\"", "line 3: unexpected end of file, expected ',' or '}'"},
        {head + "[{\"name\":\"r\"}", "line 2: unexpected end of file, expected ',' or ']'"},
        {head + "[{\"name\":\"r\"},[]]]", "line 2: a directory without its information object"},
        {head + "[{\"name\":\"r\"},[[{\"name\":\"d\"}]]]]", "line 2: a directory without its information object"},
        {head + "[]]", "line 2: a directory without its information object"},
        {head + "[{\"asize\":1}]]", "line 2: an entry without a name"},
        {head + "[{\"name\":\"r\"},{\"name\":\"f\",\"asize\":-1}]]", "line 2: asize out of range"},
        {head + "[{\"name\":\"r\"},{\"name\":\"f\",\"asize\":9223372036854775808}]]", "line 2: asize out of range"},
        {head + "[{\"name\":\"r\"},{\"name\":\"f\",\"dsize\":99999999999999999999999}]]", "line 2: dsize out of range"},
        {head + "[{\"name\":\"r\"},{\"name\":\"f\",\"asize\":1.5}]]", "line 2: asize is not a whole number"},
        {head + "[{\"name\":\"r\"},{\"name\":\"f\",\"asize\":\"1\"}]]", "line 2: expected asize"},
        {head + "[{\"name\":\"r\"},{\"name\":\"f\",\"hlnkc\":1}]]", "line 2: hlnkc must be true or false"},
        {head + "[{\"name\":\"r\"},{\"name\":\"a\\u0000b\"}]]", "line 2: a name holding a NUL byte"},
        {head + "[{\"name\":\"r\"},{\"name\":\"a\nb\"}]]", "line 2: a control character in a string"},
        {head + "[{\"name\":\"r\"},{\"name\":\"a\\qb\"}]]", "line 2: an unknown escape in a string"},
        {head + "[{\"name\":\"r\"},{\"name\":\"\\u12\"}]]", "line 2: a \\u escape without four hex digits"},
        {head + "[{\"name\":\"" + std::string(5 << 20, 'n') + "\"}]]", "line 2: a name longer than 65536 bytes"},
        {head + "[{\"name\":\"r\"}]] x", "line 2: more after the end of the export"},
        {head + "[{\"name\":\"r\"},7]]", "line 2: expected an entry"},
        {"[1,0,{\"a\":" + std::string(300, '[') + "]}]", "line 1: values nested deeper than 256 levels"},
        {"[1,0,{\"a\":[1,]}]", "line 1: expected a value"},
        {"[1,0,{\"a\" 1}]", "line 1: expected ':'"},
        {"[1,0,{},\n\n\n[{\"name\":\"r\"},{\"name\":\"f\",\"asize\":01}]]", "line 4: a number with a leading zero"},
    };
    for (const Case& c : cases) {
        Tree t;
        std::string error;
        EXPECT_FALSE(exchange::readExport(c.file, false, t, &error)) << c.error;
        EXPECT_EQ(error, c.error) << c.file.substr(0, 80);
    }
}

TEST(Reader, NestingIsBounded) {
    // As deep as allowed reads; one level more is an error, not a crash.
    auto nested = [](std::size_t levels) {
        std::string f = "[1,0,{},[{\"name\":\"r\"}";
        for (std::size_t i = 0; i < levels; ++i) f += ",[{\"name\":\"d\"}";
        f += std::string(levels, ']');
        return f + "]]";
    };
    Tree t;
    std::string error;
    EXPECT_TRUE(exchange::readExport(nested(exchange::kMaxDirectoryDepth), false, t, &error)) << error;
    EXPECT_FALSE(exchange::readExport(nested(exchange::kMaxDirectoryDepth + 1), false, t, &error));
    EXPECT_EQ(error, "line 1: directories nested deeper than 16384 levels");
    EXPECT_FALSE(exchange::readExport(nested(1000000).substr(0, 5000000), false, t, &error));
}

TEST(Writer, NamesGoOutByteForByte) {
    struct Case {
        std::string name;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {std::string("\x01\n\x1f\x7f", 4), "\"\\u0001\\u000a\\u001f\\u007f\""},
        {"\xff\xfe \xc3\xa9 \xe2\x82", "\"\xff\xfe \xc3\xa9 \xe2\x82\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        std::string out;
        exchange::appendJsonString(out, c.name.data(), c.name.size());
        EXPECT_EQ(out, c.json);
        // And back.
        Tree t;
        std::string error;
        ASSERT_TRUE(exchange::readExport("[1,0,{},[{\"name\":\"r\"},{\"name\":" + out + "}]]", false, t, &error)) << error;
        EXPECT_EQ(std::string(t.getRoot()->getChild(0)->getName()), c.name);
    }
}

}  // namespace
