// One picture of the tree as the window shows it: the root shown, the depth
// it is laid out to, and what was made for them.
#pragma once

#include "app/draw.h"
#include "scene/Scene.h"
#include "tree/Tree.h"
#include "ui/Click.h"

#include <type_traits>

// Owns its scene, the scene's hit test and the kept image (the image's
// texture belongs to the window's context: releaseSceneImage gives it back
// before the context goes). `root` points into the tree, which outlives
// every view of it. A view lives in the viewer while shown, and among the
// explorer's kept and recent ones while not; it passes between them by
// moves, which hand the lists and the texture over without copying them.
struct View {
    const Tree::SNode* root = nullptr;
    float depth = 0;
    Scene scene;
    HitTest hitTest;
    SceneImage image;
    // The hit test is still to be made for `scene`: a new scene's is made
    // after its first frame is shown, or before by whatever needs it.
    bool hitTestDue = false;
};

// Views are swapped and stored in vectors: a move that could throw would
// make the vectors copy, and there is nothing to copy.
static_assert(std::is_nothrow_move_constructible_v<View> && std::is_nothrow_move_assignable_v<View>);
static_assert(!std::is_copy_constructible_v<View>);
