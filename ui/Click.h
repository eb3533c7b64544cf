// Click hit-testing: from a pixel of the window to the button under it, and
// the external command run with that button's name.
#pragma once

#include "scene/Scene.h"

// The word passed to the command when no button lies under the point.
inline constexpr const char kNoZone[] = "erreur_zone_non_reconnue";

// The scene point of window pixel (px, py): ((px - 384) / 384, (384 - py) / 384)
// in single precision, whatever the real size of the window.
void scenePoint(int px, int py, float* x, float* y);

// Scans every button in list order and copies into `chosen` the name of the
// one the point (x, y) selects: a containing button (strictly inside) replaces
// the choice when it is not wider, or else not taller, than the current one,
// starting from 1.0 by 1.0; the default word when none does.
void chooseName(float x, float y, char (&chosen)[kButtonNameSize]);

// Makes the compact copy of the button edges that chooseName scans, so the
// first click doesn't pay for it. chooseName remakes it by itself whenever the
// button list's block or count has changed since.
void prepareHitTest();

// Drops that copy, for code that rewrites button records in place (or points
// the list at another block that may reuse an old address).
void forgetHitTest();

// Runs `afficher` with the name of the button under pixel (px, py) as its one
// argument and returns when it has ended.
void afficher_nom(int px, int py);
