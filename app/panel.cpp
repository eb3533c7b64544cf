/*
 * Draws lines of text into an RGBA image in memory and copies that image onto the current OpenGL
 * viewport. Setting lines opens the font at the first call and redraws the image only when the
 * lines differ; drawing then just sends the stored pixels, so repeated frames cost no text work.
 * Drawing needs a current context, and releasing puts the panel back to where the next lines open
 * the font again.
 */
#include "app/panel.h"

#include "app/glmatrices.h"
#include "platform/text.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

namespace {

constexpr int kFontPixels = 12;
constexpr int kPadding = 5;
// Colours are 0xRRGGBB, the order in which fill() takes them apart.
constexpr std::uint32_t kBackground = 0xF4F4EC;
constexpr std::uint32_t kBorder = 0x707070;
constexpr std::uint32_t kInk = 0x101010;

// Has the callback form the fitting functions take; the untyped pointer must be a TextFont.
int measure(const std::string& text, const void* font) {
    return TextWidth(static_cast<const TextFont*>(font), text.c_str());
}

// Fills x0 to x1 and y0 to y1, the ends excluded, fully opaque. Nothing is clipped: the rectangle
// must lie inside the buffer.
void fill(std::vector<std::uint8_t>& pixels, int width, int x0, int y0, int x1, int y1, std::uint32_t rgb) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(rgb >> 16);
            p[1] = static_cast<std::uint8_t>(rgb >> 8);
            p[2] = static_cast<std::uint8_t>(rgb);
            p[3] = 255;
        }
}

// Draws the lines into a box of their size (at most kPanelMaxSide square),
// rows top first, then turns the rows round for glDrawPixels.
void render(Panel& panel) {
    const TextFont* font = panel.font;
    int lineHeight = TextLineHeight(font);
    int textRoom = kPanelMaxSide - 2 * kPadding;
    std::vector<std::string> texts;
    int widest = 0;
    for (const PanelLine& line : panel.lines) {
        std::string text = line.path ? fitFromEnd(line.text, textRoom, measure, font)
                                     : fitFromStart(line.text, textRoom, measure, font);
        widest = std::max(widest, TextWidth(font, text.c_str()));
        texts.push_back(std::move(text));
    }
    // Lines beyond the box's height are left out from the end: of 362 usable pixels, a line height
    // of 15 gives 24 rows. The max avoids a division by zero.
    int rows = std::min(static_cast<int>(texts.size()), (kPanelMaxSide - 2 * kPadding) / std::max(lineHeight, 1));
    int width = std::min(widest + 2 * kPadding, kPanelMaxSide);
    int height = std::min(rows * lineHeight + 2 * kPadding, kPanelMaxSide);
    std::vector<std::uint8_t> top(static_cast<std::size_t>(width) * height * 4);
    // The whole box takes the border colour, then all but its outer pixel is painted over, which
    // leaves a one-pixel frame.
    fill(top, width, 0, 0, width, height, kBorder);
    fill(top, width, 1, 1, width - 1, height - 1, kBackground);
    for (int i = 0; i < rows; ++i)
        DrawText(font, texts[static_cast<std::size_t>(i)].c_str(), kInk, top.data(), width, height, kPadding,
                 kPadding + i * lineHeight);
    panel.pixels.assign(top.size(), 0);
    std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::copy_n(&top[static_cast<std::size_t>(height - 1 - y) * stride], stride, &panel.pixels[y * stride]);
    panel.width = width;
    panel.height = height;
}

}  // namespace

bool setPanelLines(Panel& panel, std::vector<PanelLine> lines) {
    // Marks the attempt, not its success, so a font that can't be opened is tried and reported
    // once, until releasePanel clears the mark.
    if (!panel.fontTried) {
        panel.fontTried = true;
        panel.font = OpenTextFont(kFontPixels);
        if (panel.font == nullptr) std::fprintf(stderr, "arbo: no text on screen: %s\n", TextError());
    }
    if (panel.font == nullptr) return false;
    auto same = [](const PanelLine& a, const PanelLine& b) { return a.path == b.path && a.text == b.text; };
    // A width of 0 means nothing has been drawn yet, so even an empty list is rendered the first
    // time, as a 10 by 10 box of padding.
    if (panel.width != 0 && std::equal(lines.begin(), lines.end(), panel.lines.begin(), panel.lines.end(), same))
        return false;
    // Stored before rendering, because render() reads the lines from the panel.
    panel.lines = std::move(lines);
    render(panel);
    return true;
}

void drawPixelBox(int left, int top, int width, int height, const std::uint8_t* pixels) {
    if (width <= 0 || height <= 0) return;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The viewport's size divides the position below, so an empty one must stop here.
    if (viewport[2] <= 0 || viewport[3] <= 0) return;
    // Saved before the first change. Pixel storage is client state with a stack of its own, hence
    // the second push.
    glPushAttrib(GL_CURRENT_BIT | GL_PIXEL_MODE_BIT | GL_ENABLE_BIT | GL_TRANSFORM_BIT | GL_COLOR_BUFFER_BIT);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    for (GLenum cap : {GL_ALPHA_TEST, GL_BLEND, GL_COLOR_LOGIC_OP, GL_DEPTH_TEST, GL_DITHER, GL_FOG, GL_SCISSOR_TEST,
                       GL_STENCIL_TEST, GL_TEXTURE_1D, GL_TEXTURE_2D})
        glDisable(cap);
    // Scales, biases or colour maps left by other drawing would alter the pixels' colours on the
    // way.
    glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
    for (GLenum name : {GL_RED_SCALE, GL_GREEN_SCALE, GL_BLUE_SCALE, GL_ALPHA_SCALE}) glPixelTransferf(name, 1.0f);
    for (GLenum name : {GL_RED_BIAS, GL_GREEN_BIAS, GL_BLUE_BIAS, GL_ALPHA_BIAS}) glPixelTransferf(name, 0.0f);
    glPixelZoom(1.0f, 1.0f);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
    {
        IdentityMatrices identity;
        // The box's bottom-left pixel, in the viewport's normalised
        // coordinates: a whole pixel's corner, so each row and column lands
        // on its own pixel.
        double bottom = viewport[3] - top - height;
        // GL counts rows from the bottom: in a viewport 800 high, a box 100 high placed 6 from the
        // top has its bottom at 694, or 0.735 in normalised coordinates.
        glRasterPos2d(2.0 * left / viewport[2] - 1.0, 2.0 * bottom / viewport[3] - 1.0);
        glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    glPopClientAttrib();
    glPopAttrib();
}

void drawPanel(const Panel& panel) {
    if (!panel.shown() || panel.width == 0 || panel.height == 0) return;
    drawPixelBox(kPanelMargin, kPanelMargin, panel.width, panel.height, panel.pixels.data());
}

void releasePanel(Panel& panel) {
    CloseTextFont(panel.font);
    panel.font = nullptr;
    // Lets a later setPanelLines open the font again; the zero width below makes it render even if
    // the lines are the same.
    panel.fontTried = false;
    panel.lines.clear();
    panel.pixels.clear();
    panel.width = 0;
    panel.height = 0;
}
