// Click hit-testing: from a pixel of the window to the button under it, and
// the external command run with that button's name and, in its environment,
// where the entry is.
#pragma once

#include "scene/Scene.h"
#include "tree/Tree.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The word passed to the command when no button lies under the point.
inline constexpr const char kNoZone[] = "erreur_zone_non_reconnue";

// The scene point of window pixel (px, py): ((px - 384) / 384, (384 - py) / 384)
// in single precision, whatever the real size of the window.
void scenePoint(int px, int py, float* x, float* y);

// The hit test of one button list: a compact copy of every button's four
// edges, in list order (a click reads 16 bytes per button instead of the
// whole 168-byte record), made once, and the list's block for the names. It
// answers for the list as it was when made: the list must stay as it is (no
// append, no release) while the hit test is used; make a new one otherwise.
// The block stays valid when the scene holding the list is moved.
class HitTest {
public:
    // No button at all.
    HitTest() = default;
    // Throws OutOfMemory ("the hit test") when its copy can't be had. The
    // copy is made on up to `threads` threads (0: one per processor the
    // process may run on), the calling one among them; threads that can't
    // start leave their share to the others.
    explicit HitTest(const RecordList<SButton>& buttons, unsigned threads = 0);

    HitTest(HitTest&& other) noexcept;
    HitTest& operator=(HitTest&& other) noexcept;

    std::size_t size() const { return size_; }

private:
    friend std::size_t chooseButton(const HitTest& hit, float x, float y);
    friend void chooseName(const HitTest& hit, float x, float y, char (&chosen)[kButtonNameSize]);
    friend const char* buttonName(const HitTest& hit, std::size_t index);
    struct Edges {
        float xmin;
        float xmax;
        float ymin;
        float ymax;
    };
    std::unique_ptr<Edges[]> edges_;
    std::size_t size_ = 0;
    const SButton* buttons_ = nullptr;
};

// Scans every button in list order and returns the index of the one the point
// (x, y) selects: a containing button (strictly inside) replaces the choice
// when it is not wider, or else not taller, than the current one, starting
// from 1.0 by 1.0; hit.size() when none does.
std::size_t chooseButton(const HitTest& hit, float x, float y);

// Copies into `chosen` the name of the button chooseButton selects, the
// default word when none does.
void chooseName(const HitTest& hit, float x, float y, char (&chosen)[kButtonNameSize]);

// The name field of button `index` of the list `hit` was made from (as the
// layouts cut it, at most 151 bytes), or null for an index beyond the list.
const char* buttonName(const HitTest& hit, std::size_t index);

// The environment variables a click sets for the command about its entry;
// all three are removed from the command's environment for a click on no
// entry or on a button whose node isn't known.
inline constexpr const char kPathVariable[] = "ARBO_PATH";
inline constexpr const char kSizeVariable[] = "ARBO_SIZE";
inline constexpr const char kTypeVariable[] = "ARBO_TYPE";

// The ARBO_TYPE word of an entry without children at `path`, read when the
// click happens: "file", "dir", "link" or "other". The caller supplies it (the
// disk is not this room's business); null counts every such entry a "file".
using LeafType = const char* (*)(const char* path);

// What the command learns of one clicked entry.
struct EntryFacts {
    std::string path;  // the root's name, "/" (not added after a root ending
                       // in "/", nor for an empty root), then the names below
                       // the root joined by "/", bytes as in the tree
    std::string size;  // the node's weight, "%.0f"
    const char* type;  // "dir" for a node with children, else leafType(path)
};

// The facts of button `index` of `hit`, whose list was laid out from `root`
// (buttonChain gives the node). False, `facts` unchanged, when `root` is null,
// `index` is beyond the layouts' buttons, or the node found doesn't carry the
// button's name (the list wasn't laid out from `root`). O(entries).
bool entryFacts(const HitTest& hit, const Tree::SNode* root, std::size_t index, LeafType leafType,
                EntryFacts* facts);

// entryFacts for a root shown below the scanned one: the path starts with
// `rootPath`, the shown root's full path, instead of the root's name.
bool entryFacts(const HitTest& hit, const Tree::SNode* root, const std::string& rootPath, std::size_t index,
                LeafType leafType, EntryFacts* facts);

// Runs `afficher` with the name of the button of `hit` under pixel (px, py) as
// its one argument (the default word when there is none) and returns when it
// has ended. When entryFacts knows the button's entry, the command's
// environment has ARBO_PATH, ARBO_SIZE and ARBO_TYPE set to its facts;
// otherwise the three are removed from it. The caller's environment is left
// as it is. Throws OutOfMemory ("the command") when what the command is
// given can't be made.
void afficher_entree(const HitTest& hit, const Tree::SNode* root, LeafType leafType, int px, int py);

// afficher_entree for a root shown below the scanned one, whose full path is
// `rootPath`.
void afficher_entree(const HitTest& hit, const Tree::SNode* root, const std::string& rootPath, LeafType leafType,
                     int px, int py);

// afficher_entree with no tree: the name only, the three variables removed.
void afficher_nom(const HitTest& hit, int px, int py);
