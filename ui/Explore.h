// Exploring the picture: which directory a point stands for, and the lines of
// text that tell what is shown and what lies under the pointer. Pure
// functions of the tree and a hit test: no disk, no clock, no GL.
#pragma once

#include "scene/ButtonNodes.h"
#include "ui/Click.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// `bytes` in binary units: whole bytes below 1024 ("0 B", "1023 B"), then
// one decimal in the largest unit that keeps the value below 1000 ("1.0 KiB",
// "1.2 GiB"), up to EiB; negative or not finite: "0 B".
std::string humanSize(double bytes);

// `value` rounded to a whole number, its digits grouped by three with commas:
// "1,234,567"; negative or not finite: "0".
std::string groupedDigits(double value);

// `text` with every byte sequence that is not well-formed UTF-8 (stray
// continuation bytes, overlong forms, surrogates, code points past U+10FFFF,
// cut sequences) replaced by U+FFFD, one per maximal ill-formed part, and
// every control character (below U+0020, U+007F) by U+FFFD too, so that a
// name with a line feed stays on one line.
std::string displayText(std::string_view text);

// The width of a UTF-8 text as it would be drawn; the caller's font decides.
using TextMeasure = int (*)(const std::string& text, const void* font);

// `text` (valid UTF-8) when it fits in `width`; otherwise "…" followed by as
// much of its end as fits (whole code points), so that the last names of a
// path stay visible. "…" alone when not even one code point fits with it.
std::string fitFromEnd(const std::string& text, int width, TextMeasure measure, const void* font);

// The same, keeping the beginning: as much of the start as fits, then "…".
std::string fitFromStart(const std::string& text, int width, TextMeasure measure, const void* font);

// `base` followed by `names`, each after a "/" (none after a `base` ending in
// "/", nor before the first name when `base` is empty), bytes as given: the
// rule by which the scan reaches an entry from the root's path.
std::string joinPath(std::string_view base, const std::vector<const Tree::SNode*>& names);

// The entries of a subtree, the node at its top left out: the nodes with
// children (directories that held something) and the rest (files, links,
// empty or unreadable directories). O(entries), on a stack of its own.
struct EntryCounts {
    std::size_t directories = 0;
    std::size_t others = 0;
    unsigned deepest = 0;  // the greatest depth below the top, in levels
    std::size_t all() const { return directories + others; }
};
EntryCounts countEntries(const Tree::SNode* node);

// From a button of a scene to its node in O(depth), for a pointer that moves
// over a large tree: what buttonChain finds by walking the layouts' order
// again, kept as three arrays over the nodes below the root (their pre-order,
// each one's parent in it, the diagram's order into it), 16 bytes per entry,
// made in O(entries). Answers for the tree as it was when made.
class NodeIndex {
public:
    explicit NodeIndex(const Tree::SNode* root);
    // As buttonChain(root, index, chain).
    bool chain(std::size_t index, std::vector<const Tree::SNode*>& chain) const;

private:
    static constexpr std::uint32_t kTop = 0xFFFFFFFFu;  // the root, which has no button
    std::vector<const Tree::SNode*> nodes_;  // depth-first pre-order below the root
    std::vector<std::uint32_t> parent_;      // the index of each one's parent, kTop for the root
    std::vector<std::uint32_t> diagram_;     // diagram button -> index in nodes_
    bool fallback_ = false;                  // too many nodes for 32-bit indices: walk instead
    const Tree::SNode* root_ = nullptr;
};

// The innermost directory at button `index` of a scene laid out from `root`:
// the button's node when it has children, else the directory holding it.
// Fills `chain` with the nodes from a child of `root` down to that directory
// and returns true; returns false, `chain` empty, when there is no button
// there or the directory is `root` itself (nothing would change). The node
// is found through `nodes` when given (made from `root`); else by a walk,
// shorter when the scene's count of `buttons` is given (buttonChain).
bool directoryAt(const Tree::SNode* root, std::size_t index, std::vector<const Tree::SNode*>& chain,
                 const NodeIndex* nodes = nullptr, std::size_t buttons = kButtonsUnknown);

// What the panel says of the shown root.
struct RootFacts {
    std::string path;       // the shown root's full path
    double total = 0;       // its weight
    EntryCounts counts;     // countEntries of it
    const char* weighing = "apparent sizes";  // how sizes are counted
};

// What the panel says of the entry under the pointer; `known` false for none.
struct PointedFacts {
    bool known = false;
    std::string below;      // its path below the shown root, names joined by "/"
    double size = 0;        // its weight
    double parent = 0;      // the weight of the directory holding it
    double whole = 0;       // the weight of the shown root
    const char* type = "";  // "directory", "file", "symbolic link" or "special file"
    unsigned entries = 0;   // its children, for a directory
};

// The facts of button `index` of `hit` over a scene laid out from `root`,
// the leaf type read through `leafType` at `fullRoot` + the path below (null:
// "file"), the node found through `nodes` when given (made from `root`),
// else by buttonChain. `known` stays false for no button, or a button whose node does not
// carry its name.
PointedFacts pointedFacts(const HitTest& hit, const Tree::SNode* root, std::string_view fullRoot, std::size_t index,
                          LeafType leafType, const NodeIndex* nodes = nullptr);

// One line of the panel: its text (valid UTF-8) and whether it is a path,
// cut from its start when too long, rather than cut at its end.
struct PanelLine {
    std::string text;
    bool path = false;
};

// The panel's lines: the root's path, its total in units and bytes and the
// weighing, its counts, then for a known entry its path, its type and size,
// its shares; last, how to get the help.
std::vector<PanelLine> infoLines(const RootFacts& root, const PointedFacts& pointed);

// The keys and mouse buttons, one per line.
std::vector<PanelLine> helpLines();
