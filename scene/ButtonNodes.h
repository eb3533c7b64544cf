// From a button of a scene back to the node it stands for, without keeping
// anything per entry: the layouts' order is walked again up to the button.
#pragma once

#include "tree/Tree.h"

#include <cstddef>
#include <vector>

// The nodes from a child of `root` down to the node of button `index` of a
// scene laid out from `root` (treemap, then base): the treemap's buttons come
// first, one per node below `root` in depth-first pre-order, then the
// diagram's, one per node in its own order (in each node, first every child
// that has children, each followed by its own subtree, then the leaves).
// `chain` is filled with that node last; it is left empty, and false is
// returned, when `index` is beyond both layouts' buttons or `root` is null.
// O(entries) time per call; the only memory is `chain` and a walk stack, both
// as long as the tree is deep.
bool buttonChain(const Tree::SNode* root, std::size_t index, std::vector<const Tree::SNode*>& chain);

// buttonChain when the list is known to hold `buttons` buttons: laid out from
// `root`, it holds two for every node below it, the diagram's from number
// buttons / 2 on, so a diagram button is found without walking the
// treemap's order first (half the walk, or none of it, saved). An odd count
// is not such a list: the whole walk decides then, as for kButtonsUnknown.
inline constexpr std::size_t kButtonsUnknown = static_cast<std::size_t>(-1);
bool buttonChain(const Tree::SNode* root, std::size_t index, std::size_t buttons,
                 std::vector<const Tree::SNode*>& chain);
