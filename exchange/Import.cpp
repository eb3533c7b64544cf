// A parser of its own rather than a JSON library: names in these files are
// bytes, raw bytes that are not UTF-8 among them (ncdu writes a name as it is
// on disk), which strict libraries reject or replace; the format is a small,
// fixed shape; and the parser must bound the nesting with a stack of its own
// and say on which line a file goes wrong.
#include "exchange/Import.h"

#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace exchange {

namespace {

// What an information object says of one entry.
struct Info {
    // One Info is refilled for every entry, so its strings keep their capacity from one to the
    // next.
    std::string name;
    bool named = false;
    // The has flags tell a field given as 0 from one that was absent, since both leave 0 in the
    // number.
    bool hasAsize = false;
    bool hasDsize = false;
    bool hasDev = false;
    bool hasIno = false;
    bool hardLink = false;
    bool excludedByPattern = false;
    bool notRegular = false;
    bool readError = false;
    std::string excluded;
    std::uint64_t asize = 0;
    std::uint64_t dsize = 0;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t nlink = 0;
};

// Reads the file in one forward pass. run() takes the header, then loops over entries; entry() has
// info() fill info_ and hands the result either to the tree or, when a visitor is given, to the
// visitor alone. Methods returning bool leave the cursor after what they read when true; failures
// travel up as plain false returns, with the text kept in error_.
class Parser {
public:
    // Only pointers into `data` are kept, so its bytes must outlive the parser. The tree is used
    // only when `visitor` is null, so one of the two must be given.
    Parser(std::string_view data, bool diskUsage, Tree* tree, ExportVisitor* visitor)
        : p_(data.data()), end_(data.data() + data.size()), diskUsage_(diskUsage), tree_(tree), visitor_(visitor) {}

    bool run();
    const std::string& error() const { return error_; }
    std::size_t entries() const { return entries_; }
    std::size_t depth() const { return depth_; }

private:
    // A directory on the way down: its node (null when left out or when no
    // tree is built), whether it is kept, and the device its entries lie on.
    struct Level {
        Tree::SNode* node;
        bool kept;
        std::uint64_t dev;
    };

    // The first failure keeps its message, so a caller further up can't replace the more exact
    // one. Returning false lets callers write `return fail(...)`.
    bool fail(const std::string& what) {
        if (error_.empty()) error_ = "line " + std::to_string(line_) + ": " + what;
        return false;
    }
    bool failHere(const char* expected) {
        if (p_ == end_) return fail(std::string("unexpected end of file, expected ") + expected);
        return fail(std::string("expected ") + expected);
    }
    // Newlines are counted nowhere else. That suffices because strings refuse raw control
    // characters, so no token ever spans a line.
    void space() {
        while (p_ != end_) {
            char c = *p_;
            if (c == '\n') ++line_;
            else if (c != ' ' && c != '\t' && c != '\r') return;
            ++p_;
        }
    }
    // White space is skipped even when `c` isn't there, so after a failed take p_ stands on the
    // next token or at the end. The end-of-file tests in failHere and entry rely on that.
    bool take(char c) {
        space();
        if (p_ != end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool expect(char c, const char* what) { return take(c) || failHere(what); }
    bool peek(char c) {
        space();
        return p_ != end_ && *p_ == c;
    }

    bool string(std::string* out, std::size_t limit, const char* what);
    bool key(std::string_view* key);
    bool appendEscape(std::string* out);
    bool unsignedNumber(std::uint64_t* value, std::uint64_t largest, const char* what);
    bool skipNumber();
    bool literal(const char* word);
    bool boolean(bool* value, const char* what);
    bool skipValue();
    bool info(Info& info);
    bool entry(std::vector<Level>& levels, bool directory);

    const char* p_;
    const char* end_;
    std::size_t line_ = 1;
    bool diskUsage_;
    Tree* tree_;
    ExportVisitor* visitor_;
    std::string error_;
    // Counts kept entries below the root; the root itself is in neither this nor depth_.
    std::size_t entries_ = 0;
    std::size_t depth_ = 0;
    // Backs the view key() returns for a key with escapes, so that view is good only until the
    // next key().
    std::string key_;
    Info info_;
    // Device and inode of each hard-linked file already weighed; filled only when building a tree
    // by disk usage.
    std::set<std::pair<std::uint64_t, std::uint64_t>> links_;
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// For example 0xE9 takes the second branch and gives C3 A9. A lone surrogate falls in the
// three-byte branch, so 0xD800 gives ED A0 80.
void appendUtf8(std::string* out, std::uint32_t cp) {
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Reads the four hex digits of a \u escape at `p` (room checked by the caller).
int fourHex(const char* p) {
    // "00e9" gives 14 * 16 + 9 = 233. Four digits reach at most 0xFFFF, so a real value is never
    // confused with the -1 of a bad digit.
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        int h = hexValue(p[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// After the backslash: one escape, its bytes appended to *out (when given).
bool Parser::appendEscape(std::string* out) {
    if (p_ == end_) return fail("unexpected end of file in a string");
    char c = *p_++;
    char plain = 0;
    switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
        if (end_ - p_ < 4) return fail("unexpected end of file in a \\u escape");
        int v = fourHex(p_);
        if (v < 0) return fail("a \\u escape without four hex digits");
        p_ += 4;
        std::uint32_t cp = static_cast<std::uint32_t>(v);
        // A high surrogate followed by a low one is one character; a lone
        // surrogate is kept as the three bytes it would be on its own.
        if (cp >= 0xD800 && cp < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            // Skips the second backslash and u. If what follows is no low surrogate, or not hex at
            // all (-1), p_ stays before that escape and the next round of string() reads it by
            // itself.
            int low = fourHex(p_ + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
                p_ += 6;
            }
        }
        if (out != nullptr) appendUtf8(out, cp);
        return true;
    }
    default: return fail("an unknown escape in a string");
    }
    if (out != nullptr) *out += plain;
    return true;
}

// A string, its bytes into *out (when given) as they are once escapes are
// undone; at most `limit` bytes.
bool Parser::string(std::string* out, std::size_t limit, const char* what) {
    if (!take('"')) return failHere(what);
    if (out != nullptr) out->clear();
    std::size_t length = 0;
    for (;;) {
        // Plain bytes are copied a run at a time, up to a quote, a backslash or a control
        // character. The cast to unsigned char matters: where char is signed, bytes from 0x80 up
        // would be negative and pass for control characters.
        const char* run = p_;
        while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
        length += static_cast<std::size_t>(p_ - run);
        // Tested before the append, so an overlong run is never copied. Bytes added by an escape
        // are tested on the next round, which comes before the closing quote can be accepted.
        if (length > limit) return fail(std::string(what) + " longer than " + std::to_string(limit) + " bytes");
        if (out != nullptr) out->append(run, p_);
        if (p_ == end_) return fail("unexpected end of file in a string");
        char c = *p_++;
        if (c == '"') return true;
        if (c != '\\') return fail("a control character in a string");
        std::size_t before = out != nullptr ? out->size() : 0;
        if (!appendEscape(out)) return false;
        // Without `out` the decoded size is unknown and an escape counts as 1; callers that pass
        // null also pass the largest limit, so the count decides nothing there.
        length += out != nullptr ? out->size() - before : 1;
    }
}

// A key: in place when it holds no escape (every key the format names),
// else undone into key_.
bool Parser::key(std::string_view* out) {
    space();
    if (p_ != end_ && *p_ == '"') {
        // The scan runs on q and leaves p_ at the opening quote, so when it meets an escape or a
        // bad byte, string() can start over from there and report the error itself.
        const char* start = p_ + 1;
        const char* q = start;
        while (q != end_ && q - start <= 64 && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20) ++q;
        if (q != end_ && *q == '"') {
            *out = std::string_view(start, static_cast<std::size_t>(q - start));
            p_ = q + 1;
            return true;
        }
    }
    if (!string(&key_, 64, "a key")) return false;
    *out = key_;
    return true;
}

// A JSON number that must be a whole number from 0 to `largest`.
bool Parser::unsignedNumber(std::uint64_t* value, std::uint64_t largest, const char* what) {
    space();
    const char* start = p_;
    // The number is read through first, so a malformed one is reported as such and only a
    // well-formed one as out of range. This refuses -0 too.
    if (p_ != end_ && *p_ == '-') {
        if (!skipNumber()) return false;
        return fail(std::string(what) + " out of range");
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return failHere(what);
    std::uint64_t v = 0;
    // Set once v * 10 + digit would pass 64 bits, and never reset; the remaining digits are still
    // consumed. With v = 1844674407370955161 a digit 5 gives exactly the maximum, while a digit 6
    // sets it.
    bool over = false;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
        unsigned digit = static_cast<unsigned>(*p_ - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) over = true;
        else v = v * 10 + digit;
        ++p_;
    }
    // A single 0 is fine; 007 is not, as JSON forbids it.
    if (p_ - start > 1 && *start == '0') return fail("a number with a leading zero");
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
        // Goes back to check the whole number's syntax before refusing it. 1.0 and 1e3 are refused
        // as well, since the form decides here and not the value. No newline is crossed, so line_
        // stays right.
        p_ = start;
        if (!skipNumber()) return false;
        return fail(std::string(what) + " is not a whole number");
    }
    // *value is written only after this test, so a failed call leaves it as it was.
    if (over || v > largest) return fail(std::string(what) + " out of range");
    *value = v;
    return true;
}

// Any JSON number, checked and skipped.
bool Parser::skipNumber() {
    space();
    if (p_ != end_ && *p_ == '-') ++p_;
    // Taken after the sign, so a lone minus counts as no digits and -01 is caught as a leading
    // zero.
    const char* digits = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    if (p_ == digits) return failHere("a number");
    if (p_ - digits > 1 && *digits == '0') return fail("a number with a leading zero");
    if (p_ != end_ && *p_ == '.') {
        ++p_;
        const char* fraction = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        if (p_ == fraction) return failHere("digits after the decimal point");
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        const char* exponent = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        if (p_ == exponent) return failHere("digits in the exponent");
    }
    return true;
}

bool Parser::literal(const char* word) {
    for (const char* w = word; *w != 0; ++w) {
        if (p_ == end_ || *p_ != *w) return false;
        ++p_;
    }
    return true;
}

bool Parser::boolean(bool* value, const char* what) {
    space();
    if (literal("true")) *value = true;
    else if (literal("false")) *value = false;
    else return fail(std::string(what) + " must be true or false");
    return true;
}

// Any JSON value, checked and skipped, its nesting kept on a stack of its own.
bool Parser::skipValue() {
    // For {"a":[1,2]} the stack grows to } then ], shrinks at each closing bracket, and the value
    // is complete when it is empty again.
    std::vector<char> open;  // the closing bracket of each container entered
    for (;;) {
        // A value.
        space();
        if (p_ == end_) return failHere("a value");
        char c = *p_;
        if (c == '{' || c == '[') {
            ++p_;
            char close = c == '{' ? '}' : ']';
            // An empty container is already a complete value: it is never pushed, and so doesn't
            // count towards the depth limit.
            if (!take(close)) {
                if (open.size() == kMaxOtherDepth) return fail("values nested deeper than " + std::to_string(kMaxOtherDepth) + " levels");
                open.push_back(close);
                // An object's first key and colon are read here, and later ones after each comma,
                // so the outer loop always starts at a value. Key text is discarded, hence no
                // length limit.
                if (close == '}' && (!string(nullptr, std::numeric_limits<std::size_t>::max(), "a key") || !expect(':', "':'")))
                    return false;
                continue;
            }
        } else if (c == '"') {
            if (!string(nullptr, std::numeric_limits<std::size_t>::max(), "a string")) return false;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            if (!skipNumber()) return false;
        } else if (!literal("true") && !literal("false") && !literal("null")) {
            return fail("expected a value");
        }
        // After a value: a comma, or the end of containers.
        for (;;) {
            // Tested before looking for a comma: one that follows the outermost value belongs to
            // the caller, which expects to read it.
            if (open.empty()) return true;
            if (take(',')) {
                if (open.back() == '}' && (!string(nullptr, std::numeric_limits<std::size_t>::max(), "a key") || !expect(':', "':'")))
                    return false;
                // A value must now follow, so a trailing comma as in [1,] fails at the bracket.
                break;
            }
            if (!take(open.back())) return failHere(open.back() == '}' ? "',' or '}'" : "',' or ']'");
            open.pop_back();
        }
    }
}

// An information object, '{' already read.
bool Parser::info(Info& in) {
    // The object is reused, so whatever the last entry set has to be cleared, or a file without
    // "ino" would carry its neighbour's. The name may stay: string() clears it, and `named` tells
    // whether it was read.
    in.named = in.hasAsize = in.hasDsize = in.hasDev = in.hasIno = in.hardLink = in.excludedByPattern = false;
    in.notRegular = in.readError = false;
    in.excluded.clear();
    in.asize = in.dsize = in.dev = in.ino = in.nlink = 0;
    // Sizes must fit a signed 64-bit integer, while dev, ino and nlink may use all 64 bits.
    constexpr std::uint64_t kLargestSize = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    if (take('}')) return fail("an entry without a name");
    for (;;) {
        // May point into key_, so it is compared before the next key is read. When a known key
        // comes twice, the later value replaces the earlier.
        std::string_view k;
        if (!key(&k) || !expect(':', "':'")) return false;
        bool ok = true;
        if (k == "name") {
            ok = string(&in.name, kMaxNameBytes, "a name");
            if (ok && in.name.find('\0') != std::string::npos) return fail("a name holding a NUL byte");
            in.named = ok;
        } else if (k == "asize") {
            ok = in.hasAsize = unsignedNumber(&in.asize, kLargestSize, "asize");
        } else if (k == "dsize") {
            ok = in.hasDsize = unsignedNumber(&in.dsize, kLargestSize, "dsize");
        } else if (k == "dev") {
            ok = in.hasDev = unsignedNumber(&in.dev, kLargest, "dev");
        } else if (k == "ino") {
            ok = in.hasIno = unsignedNumber(&in.ino, kLargest, "ino");
        } else if (k == "nlink") {
            ok = unsignedNumber(&in.nlink, kLargest, "nlink");
        } else if (k == "hlnkc") {
            ok = boolean(&in.hardLink, "hlnkc");
        } else if (k == "read_error") {
            ok = boolean(&in.readError, "read_error");
        } else if (k == "notreg") {
            ok = boolean(&in.notRegular, "notreg");
        } else if (k == "excluded") {
            ok = string(&in.excluded, kMaxNameBytes, "excluded");
            in.excludedByPattern = in.excluded == "pattern";
        } else {
            // Unknown fields still have to be valid JSON, but their content has no effect.
            ok = skipValue();
        }
        if (!ok) return false;
        if (take('}')) break;
        if (!take(',')) return failHere("',' or '}'");
    }
    if (!in.named) return fail("an entry without a name");
    return true;
}

// An entry: a file's information object ('{' read), or a directory (its
// '[' read, its information object next). A directory's level is pushed.
bool Parser::entry(std::vector<Level>& levels, bool directory) {
    if (directory) {
        // levels.size() is the level this directory would have, 0 for the root. Level 16384 is
        // still accepted and 16385 refused.
        if (levels.size() > kMaxDirectoryDepth)
            return fail("directories nested deeper than " + std::to_string(kMaxDirectoryDepth) + " levels");
        if (!take('{')) {
            if (p_ == end_) return failHere("a directory's information object");
            return fail("a directory without its information object");
        }
    }
    if (!info(info_)) return false;
    // An entry without "dev" lies on its parent's device; a root without it gets 0.
    std::uint64_t dev = levels.empty() ? 0 : levels.back().dev;
    if (info_.hasDev) dev = info_.dev;
    // The root is kept even if marked as excluded by pattern. Below a directory that was left out,
    // everything is left out too, yet still parsed, since its brackets must be matched and its
    // syntax checked.
    const bool kept = levels.empty() || (levels.back().kept && !info_.excludedByPattern);
    Tree::SNode* node = nullptr;
    if (visitor_ != nullptr) {
        if (kept) {
            // Its views point into info_, which the next entry overwrites; hence they last for the
            // call only.
            ExportEntry e;
            e.name = info_.name;
            e.level = levels.size();
            e.directory = directory;
            e.hasAsize = info_.hasAsize;
            e.hasDsize = info_.hasDsize;
            e.asize = info_.asize;
            e.dsize = info_.dsize;
            e.dev = dev;
            e.hasIno = info_.hasIno;
            e.ino = info_.ino;
            e.nlink = info_.nlink;
            e.hardLink = info_.hardLink;
            e.notRegular = info_.notRegular;
            e.readError = info_.readError;
            e.excluded = info_.excluded;
            if (!levels.empty()) {
                ++entries_;
                if (levels.size() > depth_) depth_ = levels.size();
            }
            // fail() puts the line number before the visitor's own message.
            if (!visitor_->enter(e)) return fail(visitor_->error());
        }
    } else if (levels.empty()) {
        node = tree_->addRoot(info_.name.c_str());
        node->weight = 0;
    } else if (kept) {
        // A kept level always has its node when a tree is built, so back().node isn't null here.
        // The levels hold these pointers while further children are added, so nodes must stay
        // where they are in memory.
        node = levels.back().node->addChild(info_.name.c_str());
        ++entries_;
        if (levels.size() > depth_) depth_ = levels.size();
        bool size = diskUsage_ ? info_.hasDsize : info_.hasAsize;
        // A double is exact for whole numbers up to 2^53 bytes; larger sizes may be rounded.
        node->weight = size ? static_cast<double>(diskUsage_ ? info_.dsize : info_.asize) : 0.0;
        // The cheap tests come first, so only files with several links enter the set. Two kept
        // entries with dev 5, ino 42 and dsize 4096 weigh 4096 and 0. A link in a left-out
        // directory never gets here, so it doesn't take the weight from a kept one.
        if (diskUsage_ && !directory && info_.hasIno && (info_.hardLink || info_.nlink > 1) &&
            !links_.emplace(dev, info_.ino).second)
            node->weight = 0;
    }
    // Pushed even when left out, so that its closing bracket pops the right level. `dev` is the
    // directory's own device if it names one, and that is what its entries inherit.
    if (directory) levels.push_back({node, kept, dev});
    return true;
}

bool Parser::run() {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    if (!expect('[', "'[' at the start of the file")) return false;
    if (!unsignedNumber(&major, std::numeric_limits<std::uint64_t>::max(), "the major version")) return false;
    if (major != 1) return fail("major version " + std::to_string(major) + " is not supported (only 1 is)");
    if (!expect(',', "','") || !unsignedNumber(&minor, std::numeric_limits<std::uint64_t>::max(), "the minor version"))
        return false;
    // The metadata may be any JSON value; nothing in it is used.
    if (!expect(',', "','") || !skipValue() || !expect(',', "','")) return false;
    if (!expect('[', "the root directory")) return false;
    std::vector<Level> levels;
    if (!entry(levels, true)) return false;
    // Each turn either closes the innermost directory or reads a comma and one entry. The comma
    // comes before the first entry too, because the information object precedes it in the array.
    // The loop ends when the root's bracket is read.
    while (!levels.empty()) {
        if (take(']')) {
            // Matches enter(), which was called only for kept entries, so the visitor sees
            // balanced pairs for directories, the root included.
            if (visitor_ != nullptr && levels.back().kept && !visitor_->leave()) return fail(visitor_->error());
            levels.pop_back();
            continue;
        }
        if (!expect(',', "',' or ']'")) return false;
        if (take('{')) {
            if (!entry(levels, false)) return false;
        } else if (take('[')) {
            if (!entry(levels, true)) return false;
        } else {
            return failHere("an entry");
        }
    }
    // What later versions may add after the root, then the end.
    while (take(','))
        if (!skipValue()) return false;
    if (!expect(']', "']' at the end of the file")) return false;
    space();
    // Only white space may follow the closing bracket, so a second export appended to the first is
    // refused.
    if (p_ != end_) return fail("more after the end of the export");
    return true;
}

}  // namespace

namespace {

// Runs `parser` and hands over what it found, or why it stopped.
bool runParser(Parser& parser, std::string* error, std::size_t* entries, std::size_t* depth) {
    // The counts are written on success only and *error on failure only; the other side keeps what
    // the caller had in it.
    if (parser.run()) {
        if (entries != nullptr) *entries = parser.entries();
        if (depth != nullptr) *depth = parser.depth();
        return true;
    }
    if (error != nullptr) *error = parser.error();
    return false;
}

}  // namespace

bool readExport(std::string_view data, bool diskUsage, Tree& tree, std::string* error, std::size_t* entries,
                std::size_t* depth) {
    Parser parser(data, diskUsage, &tree, nullptr);
    return runParser(parser, error, entries, depth);
}

bool visitExport(std::string_view data, ExportVisitor& visitor, std::string* error, std::size_t* entries,
                 std::size_t* depth) {
    // The size choice has no effect here: a visitor gets both sizes, and entries sharing an inode
    // each keep theirs.
    Parser parser(data, false, nullptr, &visitor);
    return runParser(parser, error, entries, depth);
}

}  // namespace exchange
