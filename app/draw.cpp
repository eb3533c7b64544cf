#include "app/draw.h"

#include "scene/Scene.h"

#include <GL/gl.h>

#include <cstddef>
#include <vector>

void quad(float x1, float y1, float x2, float y2, float shade) {
    glBegin(GL_QUADS);
    glColor3f(shade / 2, shade, shade);
    glVertex2f(x1, y1);
    glVertex2f(x1, y2);
    glVertex2f(x2, y2);
    glVertex2f(x2, y1);
    glEnd();
    auto edge = [](float ax, float ay, float bx, float by) {
        glBegin(GL_LINES);
        glColor3f(0, 0, 0);
        glVertex2f(ax, ay);
        glVertex2f(bx, by);
        glEnd();
    };
    edge(x1, y1, x1, y2);
    edge(x1, y2, x2, y2);
    edge(x2, y2, x2, y1);
    edge(x2, y1, x1, y1);
}

void ligne(float x1, float y1, float x2, float y2, float shade) {
    glBegin(GL_LINES);
    glColor3f(shade, shade, shade);
    glVertex2f(x1, y1);
    glVertex2f(x2, y2);
    glEnd();
    constexpr double kHalf = 0.005;
    auto v = [](double x, double y) { glVertex2f(static_cast<float>(x), static_cast<float>(y)); };
    glBegin(GL_QUADS);
    glColor3f(1, 0, 0);
    v(x2 - kHalf, y2 + kHalf);
    v(x2 + kHalf, y2 + kHalf);
    v(x2 + kHalf, y2 - kHalf);
    v(x2 - kHalf, y2 - kHalf);
    glEnd();
}

void drawSceneImmediate() {
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    for (int i = 0; i < countquadrilateres; ++i) {
        const SQuad& q = quadrilateres[i];
        quad(q.x1, q.y1, q.x2, q.y2, q.shade);
    }
    for (int i = 0; i < countlignes; ++i) {
        const SLine& l = lignes[i];
        ligne(l.x1, l.y1, l.x2, l.y2, l.shade);
    }
}

namespace {

// The finished picture of one scene, bottom row first, four bytes a pixel,
// and what it was made from.
struct SceneImage {
    bool valid = false;
    GLint viewport[4] = {0, 0, 0, 0};
    const SQuad* quads = nullptr;
    int quadCount = 0;
    const SLine* lines = nullptr;
    int lineCount = 0;
    std::vector<GLubyte> pixels;
};

SceneImage image;

bool sameScene(const SceneImage& im, const GLint (&viewport)[4]) {
    return im.valid && im.quads == quadrilateres && im.quadCount == countquadrilateres && im.lines == lignes &&
           im.lineCount == countlignes && im.viewport[0] == viewport[0] && im.viewport[1] == viewport[1] &&
           im.viewport[2] == viewport[2] && im.viewport[3] == viewport[3];
}

// Saves the state a pixel copy depends on and sets it to the plain values:
// tightly described rows, no zoom, no colour transfer, no fragment operation
// that could alter a copied pixel. quad and ligne never see the difference:
// restorePixelState puts everything back.
void plainPixelState() {
    glPushAttrib(GL_CURRENT_BIT | GL_PIXEL_MODE_BIT | GL_ENABLE_BIT | GL_TRANSFORM_BIT);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    for (GLenum name : {GL_PACK_SWAP_BYTES, GL_PACK_LSB_FIRST, GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST})
        glPixelStorei(name, GL_FALSE);
    for (GLenum name : {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_UNPACK_ROW_LENGTH,
                        GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS})
        glPixelStorei(name, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelZoom(1.0f, 1.0f);
    glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
    for (GLenum name : {GL_RED_SCALE, GL_GREEN_SCALE, GL_BLUE_SCALE, GL_ALPHA_SCALE})
        glPixelTransferf(name, 1.0f);
    for (GLenum name : {GL_RED_BIAS, GL_GREEN_BIAS, GL_BLUE_BIAS, GL_ALPHA_BIAS})
        glPixelTransferf(name, 0.0f);
    for (GLenum cap : {GL_ALPHA_TEST, GL_BLEND, GL_COLOR_LOGIC_OP, GL_DEPTH_TEST, GL_DITHER, GL_FOG,
                       GL_SCISSOR_TEST, GL_STENCIL_TEST, GL_TEXTURE_1D, GL_TEXTURE_2D})
        glDisable(cap);
}

void restorePixelState() {
    glPopClientAttrib();
    glPopAttrib();
}

// Reads the finished back buffer over the viewport into `im`; false when the
// read failed.
bool keepImage(SceneImage& im, const GLint (&viewport)[4]) {
    std::size_t size = static_cast<std::size_t>(viewport[2]) * static_cast<std::size_t>(viewport[3]) * 4;
    im.pixels.resize(size);
    while (glGetError() != GL_NO_ERROR) {
    }
    plainPixelState();
    glReadBuffer(GL_BACK);
    glReadPixels(viewport[0], viewport[1], viewport[2], viewport[3], GL_RGBA, GL_UNSIGNED_BYTE, im.pixels.data());
    restorePixelState();
    return glGetError() == GL_NO_ERROR;
}

// Copies the kept image back to the viewport, its lower-left pixel on the
// viewport's lower-left corner: the raster position (-1, -1) under identity
// transforms is exactly that corner.
void showImage(const SceneImage& im) {
    plainPixelState();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glRasterPos2f(-1.0f, -1.0f);
    glDrawPixels(im.viewport[2], im.viewport[3], GL_RGBA, GL_UNSIGNED_BYTE, im.pixels.data());
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    restorePixelState();
}

}  // namespace

void drawScene() {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (sameScene(image, viewport)) {
        glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        showImage(image);
        return;
    }
    drawSceneImmediate();
    image.valid = false;
    // No viewport means no current context: there is nothing to keep.
    if (viewport[2] <= 0 || viewport[3] <= 0) return;
    if (!keepImage(image, viewport)) return;
    image.valid = true;
    for (int i = 0; i < 4; ++i) image.viewport[i] = viewport[i];
    image.quads = quadrilateres;
    image.quadCount = countquadrilateres;
    image.lines = lignes;
    image.lineCount = countlignes;
}

void forgetSceneImage() {
    image.valid = false;
    image.pixels.clear();
    image.pixels.shrink_to_fit();
}
