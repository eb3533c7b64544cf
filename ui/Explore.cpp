/*
 * Turns a scanned tree and the button under the pointer into text for a panel, and maps button
 * indexes back to tree nodes. NodeIndex walks the tree once and keeps tables from which chain()
 * rebuilds the nodes leading to a button; directoryAt and pointedFacts use it when given one and
 * otherwise call buttonChain. pointedFacts collects raw values, and infoLines formats them with
 * the size and count helpers. Names stay raw bytes in paths and pass through displayText only when
 * a line is made, which yields the valid UTF-8 that the two fitting functions rely on when they
 * cut.
 */
#include "ui/Explore.h"

#include "scene/Build.h"
#include "scene/ButtonNodes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr const char kEllipsis[] = "\xE2\x80\xA6";     // U+2026

// The length of the well-formed UTF-8 sequence at text[at], 0 when there is
// none (the rules of the Unicode standard's table 3-7).
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b = byte(at);
    std::size_t left = text.size() - at;
    if (b < 0x80) return 1;
    auto cont = [&](std::size_t i, unsigned char lo, unsigned char hi) {
        // Checks the bounds before reading, so a sequence cut off by the end of the text counts as
        // ill-formed.
        return at + i < text.size() && byte(at + i) >= lo && byte(at + i) <= hi;
    };
    if (b >= 0xC2 && b <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        // Only the second byte has a narrowed range: after E0 it rules out overlong forms, after
        // ED the surrogates. F0 and F4 below do the same for overlong forms and for values above
        // U+10FFFF.
        unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
        unsigned char hi = b == 0xED ? 0x9F : 0xBF;
        return left >= 3 && cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
        unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
        return left >= 4 && cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    }
    // Reached by lead bytes 80 to C1 and F5 to FF, which start no well-formed sequence.
    return 0;
}

// How many bytes an ill-formed part at text[at] spans: the lead byte and the
// continuation bytes a well-formed sequence could still have had after it.
std::size_t illFormedLength(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b = byte(at);
    std::size_t expected = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
    // Starts at 1 so that the caller always moves forward. For the bytes E2 82 41 the result is 2:
    // the cut-off sequence becomes one replacement character and the 'A' after it is kept.
    std::size_t n = 1;
    // The second byte has the narrower ranges of table 3-7; later ones any
    // continuation byte.
    while (n < expected && at + n < text.size()) {
        unsigned char c = byte(at + n);
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (n == 1) {
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        // The byte that doesn't fit is left out of the span, as it may start a sequence of its
        // own.
        if (c < lo || c > hi) break;
        ++n;
    }
    return n;
}

// The byte offsets at which each code point of valid UTF-8 `text` starts.
std::vector<std::size_t> codePointStarts(const std::string& text) {
    std::vector<std::size_t> starts;
    // Continuation bytes have the form 10xxxxxx; any other byte starts a code point. The bytes 61
    // C3 A9 give the offsets 0 and 1.
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    return starts;
}

std::string percent(double part, double whole) {
    // Written as !(whole > 0) so that a NaN is caught along with zero and negative totals; an
    // empty tree shows "-" instead of dividing by zero.
    if (!(whole > 0) || !std::isfinite(part) || !std::isfinite(whole)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %%", 100.0 * part / whole);
    return text;
}

// Joins the rounded and the exact form: 1536 gives "1.5 KiB (1,536 bytes)".
std::string sizeText(double bytes) {
    std::string text = humanSize(bytes) + " (" + groupedDigits(bytes);
    text += bytes >= 0.5 && bytes < 1.5 ? " byte)" : " bytes)";
    return text;
}

std::string countText(std::size_t n, const char* one, const char* many) {
    return groupedDigits(static_cast<double>(n)) + " " + (n == 1 ? one : many);
}

// The panel's word for a LeafType word.
const char* leafWord(const char* type) {
    if (std::strcmp(type, "dir") == 0) return "directory";
    if (std::strcmp(type, "link") == 0) return "symbolic link";
    if (std::strcmp(type, "other") == 0) return "special file";
    // "file" and any word not known here end up the same; the argument must not be null, as strcmp
    // reads it.
    return "file";
}

}  // namespace

std::string humanSize(double bytes) {
    if (!std::isfinite(bytes) || bytes < 0) bytes = 0;
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) {
        char text[16];
        // Rounded down first, because "%.0f" would turn 1023.9 into "1024 B", a value that belongs
        // to the next unit.
        std::snprintf(text, sizeof text, "%.0f B", std::floor(bytes));
        return text;
    }
    double value = bytes / 1024;
    std::size_t unit = 0;
    // One decimal as long as the value would print below 1000.0; the next
    // unit beyond that, as "1000.0 KiB" reads worse than "1.0 MiB".
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        // The value may drop just below 1 here: 1000 KiB becomes 0.977 and still prints as "1.0
        // MiB". At the last unit the loop stops and the number simply grows.
        value /= 1024;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string groupedDigits(double value) {
    if (!std::isfinite(value) || value < 0) value = 0;
    char digits[400];  // the longest "%.0f" of a double is 309 digits
    std::snprintf(digits, sizeof digits, "%.0f", value);
    std::size_t n = std::strlen(digits);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // A comma goes in wherever the number of digits still to write is a multiple of three,
        // except in front. With 1234567, n is 7, so commas come before i = 1 and i = 4:
        // "1,234,567".
        if (i != 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The result is valid UTF-8 without ASCII control characters, whatever bytes a name holds, so a
// newline in a file name can't break a panel line. It may be longer than the input, since one
// replaced byte becomes three.
std::string displayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = sequenceLength(text, i);
        if (n == 0) {
            out += kReplacement;
            // At least 1, so the loop ends even on text made only of stray bytes.
            i += illFormedLength(text, i);
            continue;
        }
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (n == 1 && (b < 0x20 || b == 0x7F)) out += kReplacement;
        else out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string fitFromEnd(const std::string& text, int width, TextMeasure measure, const void* font) {
    if (measure(text, font) <= width) return text;
    std::vector<std::size_t> starts = codePointStarts(text);
    // The widths grow as the kept part does: the longest end that fits is
    // found by halving.
    std::size_t lo = 1;  // index into starts of the first code point kept
    // One past the last start stands for keeping nothing but the ellipsis. `best` always matches
    // `hi`, and is returned even if the ellipsis alone is too wide. With "abcdef", one unit per
    // character and width 4, mid 3 fits ("…def"), mid 2 doesn't, and "…def" is returned.
    std::size_t hi = starts.size();
    std::string best = kEllipsis;
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        std::string candidate = kEllipsis + text.substr(starts[mid]);
        if (measure(candidate, font) <= width) {
            best = std::move(candidate);
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return best;
}

std::string fitFromStart(const std::string& text, int width, TextMeasure measure, const void* font) {
    if (measure(text, font) <= width) return text;
    std::vector<std::size_t> starts = codePointStarts(text);
    // With the end added, starts[k] is the byte length of the first k code points.
    starts.push_back(text.size());
    std::size_t lo = 0;  // code points kept
    // One less than the number of code points, as the whole text is already known not to fit.
    std::size_t hi = starts.size() - 2;
    std::string best = kEllipsis;
    while (lo < hi) {
        // Rounded up because `lo` is set to mid: rounded down, lo = 3 and hi = 4 would give mid 3
        // again and the loop would never end.
        std::size_t mid = (lo + hi + 1) / 2;
        std::string candidate = text.substr(0, starts[mid]) + kEllipsis;
        if (measure(candidate, font) <= width) {
            best = std::move(candidate);
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return best;
}

std::string joinPath(std::string_view base, const std::vector<const Tree::SNode*>& names) {
    std::string path(base);
    // No second "/" after a base such as "/", and none in front when the base is empty: "/" with
    // usr and lib gives "/usr/lib", "" with a and b gives "a/b".
    bool separator = !path.empty() && path.back() != '/';
    for (const Tree::SNode* n : names) {
        if (separator) path += '/';
        path += n->getName();
        separator = true;
    }
    return path;
}

EntryCounts countEntries(const Tree::SNode* node) {
    EntryCounts counts;
    if (node == nullptr) return counts;
    SubtreeShape shape = *measureSubtree(node);
    counts.directories = shape.directories;
    // Whatever isn't a directory lands here, links and special files included; infoLines shows the
    // sum as files.
    counts.others = shape.entries - shape.directories;
    counts.deepest = shape.deepest;
    return counts;
}

bool directoryAt(const Tree::SNode* root, std::size_t index, std::vector<const Tree::SNode*>& chain,
                 const NodeIndex* nodes, std::size_t buttons) {
    chain.clear();
    if (root == nullptr) return false;
    if (!(nodes != nullptr ? nodes->chain(index, chain) : buttonChain(root, index, buttons, chain))) return false;
    // An entry without children stands for the directory holding it. When that directory is the
    // root, the chain becomes empty and the result is false, since the chain never includes the
    // root.
    if (chain.back()->getNbChild() == 0) chain.pop_back();
    return !chain.empty();
}

NodeIndex::NodeIndex(const Tree::SNode* root) : root_(root) {
    if (root == nullptr) return;
    // The pre-order, each node's parent, and each subtree's size.
    std::vector<std::pair<const Tree::SNode*, std::uint32_t>> stack;  // node, its index
    std::vector<unsigned> next;
    stack.emplace_back(root, kTop);
    next.push_back(0);
    while (!stack.empty()) {
        // Copied, not bound by reference, because the stack may be popped or grow while `node` and
        // `at` are in use. `k` does refer into `next`, so it must not be used after the push_back
        // below.
        auto [node, at] = stack.back();
        unsigned& k = next.back();
        if (k == node->getNbChild()) {
            stack.pop_back();
            next.pop_back();
            continue;
        }
        const Tree::SNode* child = node->getChild(static_cast<int>(k++));
        // kTop marks "parent is the root" in parent_, so no node may have it as its index. A tree
        // that large drops its tables, and chain() searches the tree instead.
        if (nodes_.size() >= kTop) {
            fallback_ = true;
            nodes_.clear();
            parent_.clear();
            return;
        }
        auto index = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(child);
        parent_.push_back(at);
        if (child->getNbChild() != 0) {
            stack.emplace_back(child, index);
            next.push_back(0);
        }
    }
    std::vector<std::uint32_t> size(nodes_.size(), 1);
    // Pre-order puts children after their parent, so going backwards a node's size is complete
    // before it is added to its parent's.
    for (std::size_t i = nodes_.size(); i-- > 0;)
        if (parent_[i] != kTop) size[parent_[i]] += size[i];
    // The diagram's order: in each node, the children with children, each
    // followed by its subtree, then the leaves. A child's index is its
    // parent's + 1 + the sizes of the children before it.
    struct Level {
        const Tree::SNode* node;
        // Kept so that the second pass, for the leaves, can start again from the first child.
        std::uint32_t first;  // the index of its first child
        unsigned next;
        std::uint32_t offset;  // the index of child `next`
        bool leaves;
    };
    diagram_.reserve(nodes_.size());
    std::vector<Level> levels;
    levels.push_back(Level{root, 0, 0, 0, false});
    while (!levels.empty()) {
        Level& top = levels.back();
        if (top.next == top.node->getNbChild()) {
            if (top.leaves) {
                levels.pop_back();
            } else {
                top.leaves = true;
                top.next = 0;
                top.offset = top.first;
            }
            continue;
        }
        const Tree::SNode* child = top.node->getChild(static_cast<int>(top.next++));
        std::uint32_t index = top.offset;
        // Must also happen for children this pass skips, or the indexes of later siblings would be
        // wrong. For a root with leaf x and directory a holding b and c, the pre-order is x 0, a
        // 1, b 2, c 3, and diagram_ becomes 1, 2, 3, 0.
        top.offset += size[index];
        bool inner = child->getNbChild() != 0;
        if (inner == top.leaves) continue;
        diagram_.push_back(index);
        // May move the levels, so `top` must not be used after this.
        if (inner) levels.push_back(Level{child, index + 1, 0, index + 1, false});
    }
}

bool NodeIndex::chain(std::size_t index, std::vector<const Tree::SNode*>& chain) const {
    if (fallback_) return buttonChain(root_, index, chain);
    chain.clear();
    std::size_t n = nodes_.size();
    std::uint32_t at;
    // Button indexes cover the entries twice: first in pre-order, then in the diagram's order.
    // With four entries, index 6 reads diagram_[2].
    if (index < n) at = static_cast<std::uint32_t>(index);
    else if (index - n < diagram_.size()) at = diagram_[index - n];
    else return false;
    // Climbs from the entry to the root's child, hence the reversal afterwards; the root itself is
    // not in the chain.
    for (; at != kTop; at = parent_[at]) chain.push_back(nodes_[at]);
    std::reverse(chain.begin(), chain.end());
    return true;
}

PointedFacts pointedFacts(const HitTest& hit, const Tree::SNode* root, std::string_view fullRoot, std::size_t index,
                          LeafType leafType, const NodeIndex* nodes) {
    PointedFacts facts;
    const char* name = buttonName(hit, index);
    std::vector<const Tree::SNode*> chain;
    if (name == nullptr || root == nullptr) return facts;
    if (!(nodes != nullptr ? nodes->chain(index, chain) : buttonChain(root, index, hit.size(), chain))) return facts;
    const Tree::SNode* node = chain.back();
    // As for a click: a list laid out from another tree could reach a node
    // by its index; the node must carry the button's name.
    char cut[kButtonNameSize];
    copyButtonName(cut, node->getName());
    // Both names are compared as cut to the field, so a name too long for it still matches its
    // button.
    if (std::strncmp(cut, name, kButtonNameSize) != 0) return facts;
    facts.known = true;
    facts.below = joinPath("", chain);
    facts.size = node->weight;
    // An entry directly below the root has a chain of one node, and its parent is then the root.
    facts.parent = chain.size() >= 2 ? chain[chain.size() - 2]->weight : root->weight;
    facts.whole = root->weight;
    facts.entries = node->getNbChild();
    // leafType is asked only about nodes without children, with the full path. That path is a
    // temporary, but leafWord returns a literal, so nothing refers to it afterwards.
    if (node->getNbChild() != 0) facts.type = "directory";
    else facts.type = leafWord(leafType != nullptr ? leafType(joinPath(fullRoot, chain).c_str()) : "file");
    return facts;
}

std::vector<PanelLine> infoLines(const RootFacts& root, const PointedFacts& pointed) {
    std::vector<PanelLine> lines;
    // The flag is true on the lines that hold a path. An empty root path is shown as ".".
    lines.push_back({displayText(root.path.empty() ? std::string_view(".") : std::string_view(root.path)), true});
    lines.push_back({sizeText(root.total) + ", " + root.weighing, false});
    lines.push_back({countText(root.counts.others, "file", "files") + ", " +
                         countText(root.counts.directories, "directory", "directories"),
                     false});
    if (pointed.known) {
        lines.push_back({"", false});
        lines.push_back({displayText(pointed.below), true});
        std::string what = pointed.type;
        // Left out at zero, so a file shows only its type and size.
        if (pointed.entries != 0) what += ", " + countText(pointed.entries, "entry", "entries");
        lines.push_back({what + ", " + sizeText(pointed.size), false});
        lines.push_back({percent(pointed.size, pointed.parent) + " of its directory, " +
                             percent(pointed.size, pointed.whole) + " of the whole",
                         false});
    }
    lines.push_back({"", false});
    lines.push_back({"? or F1: keys and mouse", false});
    return lines;
}

// Fixed ASCII text, so these lines need no displayText.
std::vector<PanelLine> helpLines() {
    return {
        {"Keys and mouse", false},
        {"i: show or hide this panel", false},
        {"l: show or hide the names in the picture", false},
        {"? or F1: show or hide this help", false},
        {"left click: run afficher on the entry", false},
        {"right click: zoom into the directory", false},
        {"Backspace: up one level", false},
        {"Home: back to the scanned root", false},
        {"F5: scan the tree again", false},
        {"Escape: quit", false},
    };
}
