// Click hit-testing: from a pixel of the window to the button under it, and
// the external command run with that button's name.
#pragma once

#include "scene/Scene.h"

#include <cstddef>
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
    explicit HitTest(const RecordList<SButton>& buttons);

    std::size_t size() const { return edges_.size(); }

private:
    friend void chooseName(const HitTest& hit, float x, float y, char (&chosen)[kButtonNameSize]);
    struct Edges {
        float xmin;
        float xmax;
        float ymin;
        float ymax;
    };
    std::vector<Edges> edges_;
    const SButton* buttons_ = nullptr;
};

// Scans every button in list order and copies into `chosen` the name of the
// one the point (x, y) selects: a containing button (strictly inside) replaces
// the choice when it is not wider, or else not taller, than the current one,
// starting from 1.0 by 1.0; the default word when none does.
void chooseName(const HitTest& hit, float x, float y, char (&chosen)[kButtonNameSize]);

// Runs `afficher` with the name of the button of `hit` under pixel (px, py) as
// its one argument and returns when it has ended.
void afficher_nom(const HitTest& hit, int px, int py);
