#include "app/labels.h"

#include "app/panel.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "scene/Crew.h"
#include "scene/Visible.h"
#include "ui/Explore.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

namespace {

constexpr int kFontPixels = 11;
// Room kept between a label and its rectangle's outline, or its box.
constexpr int kInset = 2;
constexpr int kBeside = 3;
// Hardly a character of the font at its size is narrower than this (marks
// that combine with the one before are: a name made of many may go without
// its label).
constexpr int kNarrowestGlyph = 2;
constexpr int kHalf = kLabelPictureSide / 2;
constexpr std::uint32_t kDarkInk = 0x101010;
constexpr std::uint32_t kLightInk = 0xF4F4F4;
// The diagram's nodes are looked at in this many parts, by up to this many
// threads (the calling one among them).
constexpr std::size_t kDiagramParts = 32;
constexpr unsigned kDiagramCrew = 8;

// Window pixels of scene coordinates: x from the left, y down from the top.
double pixelX(double x) { return kHalf + kHalf * x; }
double pixelY(double y) { return kHalf - kHalf * y; }

struct Box {
    int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
    bool meets(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// The labels placed so far, looked up by the cells of a coarse grid they
// cover, so that a new one is checked against its neighbours only.
class Taken {
public:
    bool free(const Box& b) const {
        for (int cy = b.y0 / kCell; cy <= (b.y1 - 1) / kCell; ++cy)
            for (int cx = b.x0 / kCell; cx <= (b.x1 - 1) / kCell; ++cx)
                for (std::size_t i : cells_[cy * kCells + cx])
                    if (boxes_[i].meets(b)) return false;
        return true;
    }
    void take(const Box& b) {
        for (int cy = b.y0 / kCell; cy <= (b.y1 - 1) / kCell; ++cy)
            for (int cx = b.x0 / kCell; cx <= (b.x1 - 1) / kCell; ++cx) cells_[cy * kCells + cx].push_back(boxes_.size());
        boxes_.push_back(b);
    }

private:
    static constexpr int kCell = 32;
    static constexpr int kCells = kLabelPictureSide / kCell;
    std::vector<Box> boxes_;
    std::vector<std::vector<std::size_t>> cells_ = std::vector<std::vector<std::size_t>>(kCells * kCells);
};

// Which pixels of the diagram's half are drawn on (not white), summed over
// every rectangle from the half's top-left corner, so that whether a label's
// box would cover anything is one lookup.
class Drawn {
public:
    explicit Drawn(const std::uint8_t* picture) : sums_(static_cast<std::size_t>(kLabelPictureSide + 1) * (kHalf + 1), 0) {
        for (int y = 0; y < kHalf; ++y)
            for (int x = 0; x < kLabelPictureSide; ++x) {
                const std::uint8_t* p = picture + (static_cast<std::size_t>(y + kHalf) * kLabelPictureSide + x) * 4;
                int ink = p[0] != 255 || p[1] != 255 || p[2] != 255;
                at(x + 1, y + 1) = ink + at(x, y + 1) + at(x + 1, y) - at(x, y);
            }
    }
    // Whether `b` (inside the diagram's half) is all white.
    bool clear(const Box& b) const {
        int y0 = b.y0 - kHalf, y1 = b.y1 - kHalf;
        return at(b.x1, y1) - at(b.x0, y1) - at(b.x1, y0) + at(b.x0, y0) == 0;
    }

private:
    std::int32_t& at(int x, int y) { return sums_[static_cast<std::size_t>(y) * (kLabelPictureSide + 1) + x]; }
    std::int32_t at(int x, int y) const { return sums_[static_cast<std::size_t>(y) * (kLabelPictureSide + 1) + x]; }
    std::vector<std::int32_t> sums_;
};

int widthOf(const TextFont* font, const std::string& text) { return TextWidth(font, text.c_str()); }

// A treemap rectangle with room for a line of text: its record's number, its
// node and the room inside its outline.
struct RoomyRectangle {
    int index;
    const Tree::SNode* node;
    Box room;
};

// The treemap's rectangles with room for a label, in the order of its
// records (the nodes below `root` in depth-first pre-order). Pure: measures
// no text, so that it runs beside the diagram's work.
std::vector<RoomyRectangle> roomyRectangles(const Scene& scene, const Tree::SNode* root, int lineHeight) {
    std::vector<RoomyRectangle> found;
    const int n = scene.quadrilateres.count();
    std::vector<std::pair<const Tree::SNode*, unsigned>> stack;
    if (root != nullptr && root->getNbChild() != 0) stack.emplace_back(root, 0);
    int index = 0;
    while (!stack.empty() && index < n) {
        auto& [node, next] = stack.back();
        if (next == node->getNbChild()) {
            stack.pop_back();
            continue;
        }
        const Tree::SNode* child = node->getChild(static_cast<int>(next++));
        const SQuad& q = scene.quadrilateres[index++];
        if (child->getNbChild() != 0) stack.emplace_back(child, 0);
        // Most rectangles are far too small: told apart before any rounding.
        if (kHalf * std::abs(q.x2 - q.x1) < 2 * kFontPixels || kHalf * std::abs(q.y2 - q.y1) < lineHeight) continue;
        // Inside the outline, with a margin.
        Box room{static_cast<int>(std::floor(pixelX(std::min(q.x1, q.x2)))) + 1 + kInset,
                 static_cast<int>(std::floor(pixelY(std::max(q.y1, q.y2)))) + 1 + kInset,
                 static_cast<int>(std::ceil(pixelX(std::max(q.x1, q.x2)))) - 1 - kInset,
                 static_cast<int>(std::ceil(pixelY(std::min(q.y1, q.y2)))) - 1 - kInset};
        room.x0 = std::max(room.x0, kHalf);
        room.y0 = std::max(room.y0, 0);
        room.x1 = std::min(room.x1, kLabelPictureSide);
        room.y1 = std::min(room.y1, kHalf);
        if (room.x1 - room.x0 < 2 * kFontPixels || room.y1 - room.y0 < lineHeight) continue;
        found.push_back(RoomyRectangle{index - 1, child, room});
    }
    return found;
}

// The treemap's labels, in the rectangles found with room for one.
void placeTreemap(const std::vector<RoomyRectangle>& roomy, const TextFont* font, int lineHeight, Taken& taken,
                  std::vector<Label>& out) {
    for (const RoomyRectangle& r : roomy) {
        const Box& room = r.room;
        std::string name = displayText(r.node->getName());
        int width = widthOf(font, name);
        if (width == 0 || width > room.x1 - room.x0) continue;
        Label label;
        label.button = static_cast<std::size_t>(r.index);
        label.lines.push_back(std::move(name));
        std::string size = humanSize(r.node->weight);
        int sizeWidth = widthOf(font, size);
        if (room.y1 - room.y0 >= 2 * lineHeight && sizeWidth != 0 && sizeWidth <= room.x1 - room.x0) {
            label.lines.push_back(std::move(size));
            width = std::max(width, sizeWidth);
        }
        Box box{room.x0, room.y0, room.x0 + width, room.y0 + lineHeight * static_cast<int>(label.lines.size())};
        if (!taken.free(box)) continue;
        taken.take(box);
        label.x = box.x0;
        label.y = box.y0;
        label.width = box.x1 - box.x0;
        label.height = box.y1 - box.y0;
        out.push_back(std::move(label));
    }
}

// A diagram node with white room right of its box: its number, where its
// label would start, and how wide the room is.
struct RoomyNode {
    int index;
    int x, y;
    int white;
};

// How wide the white room of the diagram's half is from each pixel
// rightwards, a line high, rows from the half's top: looked up for each of
// the many nodes before anything else is worked out for it, and before its
// name is measured (which costs a good thousand times more), against the
// narrowest its name could be.
std::vector<std::uint16_t> whiteRoom(const std::uint8_t* picture, int lineHeight) {
    Drawn drawn(picture);
    std::vector<std::uint16_t> room(static_cast<std::size_t>(kLabelPictureSide) * kHalf, 0);
    for (int y = kHalf; y + lineHeight <= kLabelPictureSide; ++y) {
        std::uint16_t* row = &room[static_cast<std::size_t>(y - kHalf) * kLabelPictureSide];
        for (int x = kLabelPictureSide - 1; x >= 0; --x) {
            bool white = drawn.clear(Box{x, y, x + 1, y + lineHeight});
            row[x] = white ? static_cast<std::uint16_t>((x + 1 < kLabelPictureSide ? row[x + 1] : 0) + 1) : 0;
        }
    }
    return room;
}

// The diagram's nodes from `first` up to `last` whose box has white room for
// a character right of it, in order. Pure.
void roomyNodes(const Scene& scene, const std::vector<std::uint16_t>& room, int lineHeight, int first, int last,
                std::vector<RoomyNode>& found) {
    for (int i = first; i < last; ++i) {
        const SLine& l = scene.lignes[i];
        // Rounded by hand: both are positive where they matter, and the
        // library's rounding costs more than the rest for a million nodes.
        double markRight = pixelX(l.x2 + kLineMarkHalf);
        double centre = pixelY(l.y2) + 0.5;
        if (!(markRight >= 0 && markRight < kLabelPictureSide && centre >= kHalf && centre < kLabelPictureSide)) continue;
        int x = static_cast<int>(markRight);
        if (x < markRight) ++x;
        x += kBeside;
        int y = static_cast<int>(centre) - lineHeight / 2;
        if (x >= kLabelPictureSide || y < kHalf || y >= kLabelPictureSide) continue;
        const int white = y + lineHeight <= kLabelPictureSide ? room[static_cast<std::size_t>(y - kHalf) * kLabelPictureSide + x] : 0;
        if (white < kFontPixels) continue;
        found.push_back(RoomyNode{i, x, y, white});
    }
}

// The diagram's labels: right of each node's box (the mark at the end of its
// line), centred on it, where the picture is white, for the nodes found with
// room for one.
void placeDiagram(const Scene& scene, const std::vector<RoomyNode>& roomy, const TextFont* font, int lineHeight,
                  Taken& taken, std::vector<Label>& out) {
    const int n = scene.quadrilateres.count();
    const WidthFloor floor(font);
    for (const RoomyNode& r : roomy) {
        const char* raw = scene.btnr[n + r.index].name;
        int characters = 0;
        for (const char* c = raw; *c != '\0'; ++c) characters += (static_cast<unsigned char>(*c) & 0xC0) != 0x80;
        if (r.white < kNarrowestGlyph * characters) continue;
        if (!taken.free(Box{r.x, r.y, r.x + kFontPixels, r.y + lineHeight})) continue;
        std::string name = displayText(raw);
        if (floor.of(name) > r.white) continue;
        int width = widthOf(font, name);
        Box box{r.x, r.y, r.x + width, r.y + lineHeight};
        if (width == 0 || width > r.white || !taken.free(box)) continue;
        taken.take(box);
        Label label;
        label.x = box.x0;
        label.y = box.y0;
        label.width = width;
        label.height = lineHeight;
        label.lines.push_back(std::move(name));
        label.treemap = false;
        label.button = static_cast<std::size_t>(n + r.index);
        out.push_back(std::move(label));
    }
}

// The pixels of `label`'s box: the picture's under it with the text drawn
// over them, in the ink that stands out on them. `picture` has its rows top
// first; the box's rows come bottom first.
std::vector<std::uint8_t> render(const Label& label, const TextFont* font, const std::uint8_t* picture) {
    const int w = label.width, h = label.height;
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    std::vector<std::uint8_t> top(stride * h);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = picture + (static_cast<std::size_t>(label.y + y) * kLabelPictureSide + label.x) * 4;
        std::copy_n(row, stride, &top[static_cast<std::size_t>(y) * stride]);
    }
    const int lineHeight = TextLineHeight(font);
    for (std::size_t i = 0; i < label.lines.size(); ++i)
        DrawText(font, label.lines[i].c_str(), label.ink, top.data(), w, h, 0, static_cast<int>(i) * lineHeight);
    std::vector<std::uint8_t> box(top.size());
    for (int y = 0; y < h; ++y)
        std::copy_n(&top[static_cast<std::size_t>(h - 1 - y) * stride], stride, &box[static_cast<std::size_t>(y) * stride]);
    for (std::size_t i = 3; i < box.size(); i += 4) box[i] = 255;
    return box;
}

// The ink that stands out on the picture under `label`'s box.
std::uint32_t inkFor(const Label& label, const std::uint8_t* picture) {
    double light = 0;
    for (int y = label.y; y < label.y + label.height; ++y) {
        const std::uint8_t* row = picture + (static_cast<std::size_t>(y) * kLabelPictureSide + label.x) * 4;
        for (int x = 0; x < label.width; ++x) light += 0.299 * row[4 * x] + 0.587 * row[4 * x + 1] + 0.114 * row[4 * x + 2];
    }
    light /= static_cast<double>(label.width) * label.height;
    return light < 128 ? kLightInk : kDarkInk;
}

// The picture in the current viewport, read back from the frame being
// drawn (the context's own read buffer: the back buffer of a window, the
// colour buffer of an offscreen one): kLabelPictureSide square, RGBA, rows
// top first.
std::vector<std::uint8_t> readPicture(const GLint (&viewport)[4]) {
    const std::size_t stride = static_cast<std::size_t>(kLabelPictureSide) * 4;
    std::vector<std::uint8_t> bottomFirst(stride * kLabelPictureSide, 255);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPushAttrib(GL_PIXEL_MODE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_PACK_LSB_FIRST, GL_FALSE);
    glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
    for (GLenum name : {GL_RED_SCALE, GL_GREEN_SCALE, GL_BLUE_SCALE, GL_ALPHA_SCALE}) glPixelTransferf(name, 1.0f);
    for (GLenum name : {GL_RED_BIAS, GL_GREEN_BIAS, GL_BLUE_BIAS, GL_ALPHA_BIAS}) glPixelTransferf(name, 0.0f);
    glReadPixels(viewport[0], viewport[1], kLabelPictureSide, kLabelPictureSide, GL_RGBA, GL_UNSIGNED_BYTE,
                 bottomFirst.data());
    glPopAttrib();
    glPopClientAttrib();
    std::vector<std::uint8_t> topFirst(bottomFirst.size());
    for (int y = 0; y < kLabelPictureSide; ++y)
        std::copy_n(&bottomFirst[static_cast<std::size_t>(kLabelPictureSide - 1 - y) * stride], stride,
                    &topFirst[static_cast<std::size_t>(y) * stride]);
    return topFirst;
}

}  // namespace

WidthFloor::WidthFloor(const TextFont* font) {
    for (int c = kFirst; c <= kLast; ++c) {
        const char one[2] = {static_cast<char>(c), '\0'};
        widths_[c - kFirst] = font != nullptr ? TextWidth(font, one) : 0;
    }
}

int WidthFloor::of(const std::string& text) const {
    int sum = 0;
    int points = 0;
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        points += (b & 0xC0) != 0x80;
        if (b >= kFirst && b <= kLast) sum += widths_[b - kFirst];
    }
    return sum - kPairSlack * std::max(points - 1, 0);
}

std::vector<Label> placeLabels(const Scene& scene, const Tree::SNode* root, const TextFont* font,
                               const std::uint8_t* picture) {
    std::vector<Label> out;
    if (font == nullptr || picture == nullptr) return out;
    const int lineHeight = TextLineHeight(font);
    if (lineHeight <= 0) return out;
    // What has room for a label is found first, without measuring any text
    // (the font is for one thread at a time): the treemap's walk through the
    // tree on a thread of its own, the diagram's nodes shared out among a
    // crew meanwhile. The treemap's labels lie in the picture's upper half
    // and the diagram's in its lower half, so neither can cover the other.
    std::vector<RoomyRectangle> rectangles;
    std::exception_ptr walkFailed;
    auto walk = [&] {
        try {
            rectangles = roomyRectangles(scene, root, lineHeight);
        } catch (...) {
            walkFailed = std::current_exception();
        }
    };
    Thread walker;
    if (!walker.start(walk)) walk();
    const int n = scene.quadrilateres.count();
    std::vector<RoomyNode> nodes;
    if (scene.lignes.count() == n && scene.btnr.count() == 2 * n && n != 0) {
        const std::vector<std::uint16_t> room = whiteRoom(picture, lineHeight);
        const std::size_t parts = std::min<std::size_t>(kDiagramParts, static_cast<std::size_t>(n));
        std::vector<std::vector<RoomyNode>> found(parts);
        Crew crew(std::min(ProcessorCount(), kDiagramCrew));
        crew.run(parts, [&](std::size_t part, unsigned) {
            roomyNodes(scene, room, lineHeight, static_cast<int>(part * static_cast<std::size_t>(n) / parts),
                       static_cast<int>((part + 1) * static_cast<std::size_t>(n) / parts), found[part]);
        });
        for (const std::vector<RoomyNode>& f : found) nodes.insert(nodes.end(), f.begin(), f.end());
    }
    walker.join();
    if (walkFailed) std::rethrow_exception(walkFailed);
    Taken taken;
    placeTreemap(rectangles, font, lineHeight, taken, out);
    placeDiagram(scene, nodes, font, lineHeight, taken, out);
    for (Label& label : out) label.ink = inkFor(label, picture);
    return out;
}

std::vector<Label> frameLabels(const Scene& scene, const Tree::SNode* root) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[2] != kLabelPictureSide || viewport[3] != kLabelPictureSide) return {};
    TextFont* font = OpenTextFont(kFontPixels);
    if (font == nullptr) {
        std::fprintf(stderr, "arbo: no labels: %s\n", TextError());
        return {};
    }
    std::vector<std::uint8_t> picture = readPicture(viewport);
    std::vector<Label> labels = placeLabels(scene, root, font, picture.data());
    CloseTextFont(font);
    return labels;
}

void drawLabels(Labels& labels, const Scene& scene, const Tree::SNode* root) {
    if (!labels.shown) return;
    if (!labels.fontTried) {
        labels.fontTried = true;
        labels.font = OpenTextFont(kFontPixels);
        if (labels.font == nullptr) std::fprintf(stderr, "arbo: no labels: %s\n", TextError());
    }
    if (labels.font == nullptr) return;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[2] != kLabelPictureSide || viewport[3] != kLabelPictureSide) return;
    if (labels.serial != scene.serial()) {
        std::vector<std::uint8_t> picture = readPicture(viewport);
        labels.placed = placeLabels(scene, root, labels.font, picture.data());
        labels.pixels.clear();
        for (const Label& label : labels.placed) labels.pixels.push_back(render(label, labels.font, picture.data()));
        labels.serial = scene.serial();
    }
    for (std::size_t i = 0; i < labels.placed.size(); ++i) {
        const Label& l = labels.placed[i];
        drawPixelBox(l.x, l.y, l.width, l.height, labels.pixels[i].data());
    }
}

void forgetLabels(Labels& labels) {
    labels.serial = 0;
    labels.placed.clear();
    labels.pixels.clear();
}

void releaseLabels(Labels& labels) {
    CloseTextFont(labels.font);
    labels.font = nullptr;
    labels.fontTried = false;
    forgetLabels(labels);
}
