// The picture as an SVG document: the records a 768x768 frame draws, in the
// frame's order and colours, each entry's path and size as its <title>.
#pragma once

#include "app/labels.h"
#include "scene/Scene.h"
#include "scene/Visible.h"
#include "tree/Tree.h"

#include <string>
#include <string_view>

// Appends to *out the SVG document of `scene`, laid out from `root`, as a
// `side` by `side` frame draws it: a white background, then the parts of
// the records named in `parts` (findVisibleParts for that side), rectangles
// then lines, each part as the frame draws it (a fill, a one-pixel edge, a
// segment, an end square), one <g> per record whose <title> holds the
// entry's path (`base`, then the names below the root, as joinPath joins
// them) and its size. The records' order is the layouts' (treemap, then
// diagram: see scene/ButtonNodes.h). Names are raw bytes: what is not
// well-formed UTF-8, and control characters, become U+FFFD, so the document
// is well-formed XML whatever the names hold. The `labels` given (null:
// none) are written last, over everything, as text in the panel's font.
void appendSvg(const Scene& scene, const VisibleParts& parts, const Tree::SNode* root, std::string_view base, int side,
               std::string* out, const std::vector<Label>* labels = nullptr);

// `text` as XML character data or an attribute value: displayText's UTF-8
// with &, <, >, " and ' escaped, and the code points XML forbids (U+FFFE,
// U+FFFF) as U+FFFD too.
std::string xmlText(std::string_view text);
