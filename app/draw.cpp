#include "app/draw.h"

#include "app/glmatrices.h"
#include "scene/Scene.h"
#include "platform/threads.h"
#include "scene/Visible.h"

#include <GL/gl.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>

static_assert(std::is_same_v<GLuint, unsigned> && std::is_same_v<GLint, int> && std::is_same_v<GLsizei, int>,
              "SceneImage holds GL names and sizes as plain unsigned and int");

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

void compileDrawingCode() {
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    quad(-0.5f, -0.5f, 0.5f, 0.5f, 0.5f);
    ligne(-0.5f, -0.5f, 0.5f, 0.5f, 0.0f);
    glDisable(GL_SCISSOR_TEST);
    glFinish();
}

namespace {

// Records drawn between two calls of a DrawBreak.
constexpr int kRecordsBetweenBreaks = 4096;

bool broken(const DrawBreak* stop, int i) {
    return stop != nullptr && stop->keepGoing != nullptr && i % kRecordsBetweenBreaks == kRecordsBetweenBreaks - 1 &&
           !stop->keepGoing(stop->user);
}

}  // namespace

bool drawSceneImmediate(const Scene& scene, const DrawBreak* stop) {
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const SQuad* quads = scene.quadrilateres.data();
    for (int i = 0; i < scene.quadrilateres.count(); ++i) {
        const SQuad& q = quads[i];
        quad(q.x1, q.y1, q.x2, q.y2, q.shade);
        if (broken(stop, i)) return false;
    }
    const SLine* lines = scene.lignes.data();
    for (int i = 0; i < scene.lignes.count(); ++i) {
        const SLine& l = lines[i];
        ligne(l.x1, l.y1, l.x2, l.y2, l.shade);
        if (broken(stop, i)) return false;
    }
    return true;
}

namespace {

constexpr double kRowSlack = 2;

RowReach reachOf(double yLow, double yHigh, int height) {
    double half = height * 0.5;
    return {(yLow + 1.0) * half - kRowSlack, (yHigh + 1.0) * half + kRowSlack};
}

}  // namespace

RowReach rowsReached(const SQuad& q, int height) { return reachOf(std::min(q.y1, q.y2), std::max(q.y1, q.y2), height); }

RowReach rowsReached(const SLine& l, int height) {
    return reachOf(std::min(double{l.y1}, l.y2 - kLineMarkHalf), std::max(double{l.y1}, l.y2 + kLineMarkHalf), height);
}

RowReach columnsReached(const SQuad& q, int width) {
    return reachOf(std::min(q.x1, q.x2), std::max(q.x1, q.x2), width);
}

RowReach columnsReached(const SLine& l, int width) {
    return reachOf(std::min(double{l.x1}, l.x2 - kLineMarkHalf), std::max(double{l.x1}, l.x2 + kLineMarkHalf), width);
}

namespace {

// Consecutive primitives gathered into client-side arrays and drawn with one
// glDrawArrays per run of one kind: the very primitives, in the very order
// and with the very floats glBegin/glEnd would give, at about half the
// library's cost per primitive (llvmpipe spends it on the calling thread).
// Every vertex carries its primitive's colour, as the current colour would.
class Batch {
public:
    Batch() {
        // What is drawn from arrays leaves the current colour undefined: it is
        // saved with the client state and given back.
        glPushAttrib(GL_CURRENT_BIT);
        glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_INDEX_ARRAY);
        glDisableClientState(GL_EDGE_FLAG_ARRAY);
    }
    ~Batch() {
        flush();
        glPopClientAttrib();
        glPopAttrib();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // A quad through the corners (x, y) given, in that order.
    void quad(const float (&x)[4], const float (&y)[4], float r, float g, float b) {
        start(GL_QUADS, 4);
        for (int i = 0; i < 4; ++i) put(x[i], y[i], r, g, b);
    }
    void line(float ax, float ay, float bx, float by, float r, float g, float b) {
        start(GL_LINES, 2);
        put(ax, ay, r, g, b);
        put(bx, by, r, g, b);
    }
    // Draws what was gathered.
    void flush() {
        if (used_ == 0) return;
        glVertexPointer(2, GL_FLOAT, sizeof(Vertex), &vertices_[0].x);
        glColorPointer(3, GL_FLOAT, sizeof(Vertex), &vertices_[0].r);
        GLint first = 0;
        for (std::size_t i = 0; i < runs_; ++i) {
            glDrawArrays(run_[i].mode, first, run_[i].count);
            first += run_[i].count;
        }
        used_ = 0;
        runs_ = 0;
    }

private:
    struct Vertex {
        GLfloat x, y, r, g, b;
    };
    struct Run {
        GLenum mode;
        GLsizei count;
    };
    // Room for a primitive of `n` vertices of `mode`, drawing what was
    // gathered first when it is full.
    void start(GLenum mode, GLsizei n) {
        if (used_ + static_cast<std::size_t>(n) > capacity_) flush();
        if (runs_ == 0 || run_[runs_ - 1].mode != mode) run_[runs_++] = {mode, 0};
        run_[runs_ - 1].count += n;
    }
    void put(float x, float y, float r, float g, float b) { vertices_[used_++] = {x, y, r, g, b}; }

    // Drawing allocates nothing it could fail on: without room on the heap,
    // the batches are small ones here.
    static constexpr std::size_t kLarge = 16384;
    static constexpr std::size_t kSmall = 256;
    std::unique_ptr<Vertex[]> large_{new (std::nothrow) Vertex[kLarge]};
    std::unique_ptr<Run[]> largeRuns_{large_ != nullptr ? new (std::nothrow) Run[kLarge / 2] : nullptr};
    Vertex small_[kSmall];
    Run smallRuns_[kSmall / 2];
    // A run holds at least two vertices.
    bool large() const { return large_ != nullptr && largeRuns_ != nullptr; }
    Vertex* vertices_ = large() ? large_.get() : small_;
    Run* run_ = large() ? largeRuns_.get() : smallRuns_;
    std::size_t capacity_ = large() ? kLarge : kSmall;
    std::size_t used_ = 0;
    std::size_t runs_ = 0;
};

}  // namespace

bool drawVisibleParts(const Scene& scene, const VisibleParts& parts, const DrawBreak* stop, const PartsRegion* only) {
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    auto outside = [only](std::size_t i) {
        if (only == nullptr) return false;
        const BlockBox& b = only->boxes[i];
        const BlockBox& r = only->region;
        return b.x1 < r.x0 || b.x0 > r.x1 || b.y1 < r.y0 || b.y0 > r.y1;
    };
    std::size_t record = 0;
    Batch batch;
    // Every few thousand records, what was gathered is drawn and the break
    // asked, outside any drawing, where whatever it answers may call OpenGL.
    int drawnSinceBreak = 0;
    auto keepGoing = [&] {
        if (++drawnSinceBreak < kRecordsBetweenBreaks) return true;
        drawnSinceBreak = 0;
        batch.flush();
        return stop == nullptr || stop->keepGoing == nullptr || stop->keepGoing(stop->user);
    };
    for (const VisibleRecord& r : parts.quads) {
        if (!keepGoing()) return false;
        const SQuad& q = scene.quadrilateres[r.index];
        if (outside(record++)) continue;
        if (r.parts & kQuadFill) batch.quad({q.x1, q.x1, q.x2, q.x2}, {q.y1, q.y2, q.y2, q.y1}, q.shade / 2, q.shade, q.shade);
        if (r.parts & kQuadEdge1) batch.line(q.x1, q.y1, q.x1, q.y2, 0, 0, 0);
        if (r.parts & kQuadEdge2) batch.line(q.x1, q.y2, q.x2, q.y2, 0, 0, 0);
        if (r.parts & kQuadEdge3) batch.line(q.x2, q.y2, q.x2, q.y1, 0, 0, 0);
        if (r.parts & kQuadEdge4) batch.line(q.x2, q.y1, q.x1, q.y1, 0, 0, 0);
    }
    for (const VisibleRecord& r : parts.lines) {
        if (!keepGoing()) return false;
        const SLine& l = scene.lignes[r.index];
        if (outside(record++)) continue;
        if (r.parts & kLineSegment) batch.line(l.x1, l.y1, l.x2, l.y2, l.shade, l.shade, l.shade);
        if (r.parts & kLineMark) {
            auto c = [](double v) { return static_cast<float>(v); };
            float left = c(l.x2 - kLineMarkHalf), right = c(l.x2 + kLineMarkHalf);
            float top = c(l.y2 + kLineMarkHalf), bottom = c(l.y2 - kLineMarkHalf);
            batch.quad({left, right, right, left}, {top, top, bottom, bottom}, 1, 0, 0);
        }
    }
    return true;
}

namespace {

// Whether the current state draws as the pixel rules of findVisibleParts
// assume: scene coordinates straight onto the viewport (identity matrices),
// every primitive replacing the colour of the pixels it covers (no blending,
// logic operation, test, mask, stipple, smoothing, multisampling or
// texturing), filled polygons and lines one pixel wide. The defaults, which
// the viewer keeps.
bool drawsByThePixelRules() {
    for (GLenum cap : {GL_ALPHA_TEST, GL_BLEND, GL_COLOR_LOGIC_OP, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST,
                       GL_POLYGON_STIPPLE, GL_LINE_STIPPLE, GL_POLYGON_SMOOTH, GL_LINE_SMOOTH, GL_TEXTURE_1D,
                       GL_TEXTURE_2D, GL_LIGHTING, GL_FOG, GL_CULL_FACE, GL_COLOR_MATERIAL})
        if (glIsEnabled(cap)) return false;
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLE_BUFFERS, &samples);
    if (samples != 0) return false;
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    if (width != 1.0f) return false;
    GLint modes[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, modes);
    if (modes[0] != GL_FILL || modes[1] != GL_FILL) return false;
    GLboolean writes[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    glGetBooleanv(GL_COLOR_WRITEMASK, writes);
    if (!writes[0] || !writes[1] || !writes[2]) return false;
    for (GLenum matrix : {GL_MODELVIEW_MATRIX, GL_PROJECTION_MATRIX}) {
        GLfloat m[16];
        glGetFloatv(matrix, m);
        for (int i = 0; i < 16; ++i)
            if (m[i] != (i % 5 == 0 ? 1.0f : 0.0f)) return false;
    }
    return glGetError() == GL_NO_ERROR;
}

// The picture lies in the lower-left viewport-sized corner of a square
// texture of side a power of two, as OpenGL 1.1 textures need.
bool sameScene(const SceneImage& im, const Scene& scene, const GLint (&viewport)[4]) {
    return im.valid && im.serial == scene.serial() && im.quadCount == scene.quadrilateres.count() &&
           im.lineCount == scene.lignes.count() && im.viewport[0] == viewport[0] && im.viewport[1] == viewport[1] &&
           im.viewport[2] == viewport[2] && im.viewport[3] == viewport[3] && glIsTexture(im.texture);
}

// Saves the state that copying the picture into the texture and drawing it
// back depend on or change, and sets what they need: no colour transfer on the
// copy, no fragment operation that could alter a texel on its way back.
// restoreState puts everything back, so quad and ligne never see a difference.
void saveState() {
    glPushAttrib(GL_CURRENT_BIT | GL_PIXEL_MODE_BIT | GL_ENABLE_BIT | GL_TRANSFORM_BIT | GL_TEXTURE_BIT |
                 GL_POLYGON_BIT | GL_COLOR_BUFFER_BIT);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    for (GLenum cap : {GL_ALPHA_TEST, GL_BLEND, GL_COLOR_LOGIC_OP, GL_CULL_FACE, GL_DEPTH_TEST, GL_DITHER, GL_FOG,
                       GL_LIGHTING, GL_POLYGON_STIPPLE, GL_SCISSOR_TEST, GL_STENCIL_TEST, GL_TEXTURE_1D,
                       GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q})
        glDisable(cap);
    glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
    for (GLenum name : {GL_RED_SCALE, GL_GREEN_SCALE, GL_BLUE_SCALE, GL_ALPHA_SCALE})
        glPixelTransferf(name, 1.0f);
    for (GLenum name : {GL_RED_BIAS, GL_GREEN_BIAS, GL_BLUE_BIAS, GL_ALPHA_BIAS})
        glPixelTransferf(name, 0.0f);
}

void restoreState() {
    glPopClientAttrib();
    glPopAttrib();
}

// Copies the finished back buffer over the viewport into the texture; false
// when it can't be kept (viewport too large for a texture, or a GL error).
bool keepImage(SceneImage& im, const GLint (&viewport)[4]) {
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    GLsizei side = 1;
    while (side < viewport[2] || side < viewport[3]) side *= 2;
    if (side > maxSide) return false;
    while (glGetError() != GL_NO_ERROR) {
    }
    saveState();
    if (im.texture == 0 || !glIsTexture(im.texture)) glGenTextures(1, &im.texture);
    glBindTexture(GL_TEXTURE_2D, im.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glReadBuffer(GL_BACK);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, viewport[0], viewport[1], viewport[2], viewport[3]);
    restoreState();
    im.side = side;
    return glGetError() == GL_NO_ERROR;
}

// Covers the viewport with the kept picture: one quad from (-1, -1) to (1, 1)
// under identity transforms, texel for pixel. Each pixel centre samples the
// centre of its own texel (nearest filter), so the copy is exact.
void showImage(const SceneImage& im) {
    saveState();
    {
        IdentityMatrices identity(IdentityMatrices::kWithTexture);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glBindTexture(GL_TEXTURE_2D, im.texture);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        float s = float(im.viewport[2]) / float(im.side);
        float t = float(im.viewport[3]) / float(im.side);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(-1, -1);
        glTexCoord2f(s, 0);
        glVertex2f(1, -1);
        glTexCoord2f(s, t);
        glVertex2f(1, 1);
        glTexCoord2f(0, t);
        glVertex2f(-1, 1);
        glEnd();
    }
    restoreState();
}

}  // namespace

bool drawScene(const Scene& scene, SceneImage& image, const DrawBreak* stop, const PreparedParts* prepared,
               const PartsDrawing* drawing) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (sameScene(image, scene, viewport)) {
        // The frame starts white as a drawn one does: the clear reaches the
        // whole buffer, the picture only the viewport.
        glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        showImage(image);
        return true;
    }
    image.valid = false;
    // No viewport means no current context: there is nothing to draw or keep.
    if (viewport[2] <= 0 || viewport[3] <= 0) return drawSceneImmediate(scene, stop);
    while (glGetError() != GL_NO_ERROR) {
    }
    bool drawn;
    auto drawParts = [&](const VisibleParts& parts) {
        bool done = false;
        bool whole = drawing != nullptr && drawing->draw != nullptr ? drawing->draw(drawing->user, scene, parts, stop, &done)
                                                                   : false;
        return done ? whole : drawVisibleParts(scene, parts, stop);
    };
    if (!drawsByThePixelRules()) {
        drawn = drawSceneImmediate(scene, stop);
    } else if (prepared != nullptr && prepared->parts != nullptr && prepared->serial == scene.serial() &&
               prepared->width == viewport[2] && prepared->height == viewport[3]) {
        drawn = drawParts(*prepared->parts);
    } else {
        drawn = drawParts(findVisibleParts(scene, viewport[2], viewport[3], ProcessorCount()));
    }
    if (!drawn) return false;
    // A viewport changed while drawing (the break answered a resize) means
    // the picture is not one image.
    GLint after[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, after);
    for (int i = 0; i < 4; ++i)
        if (after[i] != viewport[i]) return true;
    if (!keepImage(image, viewport)) return true;
    image.valid = true;
    for (int i = 0; i < 4; ++i) image.viewport[i] = viewport[i];
    image.serial = scene.serial();
    image.quadCount = scene.quadrilateres.count();
    image.lineCount = scene.lignes.count();
    return true;
}

void clearToWhite() {
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void forgetSceneImage(SceneImage& image) {
    // The texture stays with its context, to be filled again by the next keep.
    image.valid = false;
}

void releaseSceneImage(SceneImage& image) {
    if (image.texture != 0 && glIsTexture(image.texture)) glDeleteTextures(1, &image.texture);
    image = SceneImage{};
}

void warmUpDrawing(int frames) {
    Scene scene;
    scene.quadrilateres.append(SQuad{0.0f, 0.0f, 0.5f, 0.5f, 0.5f});
    scene.lignes.append(SLine{0.0f, 0.0f, -0.5f, -0.5f, 0.0f});
    SceneImage image;
    for (int i = 0; i < frames; ++i) drawScene(scene, image);
    releaseSceneImage(image);
}

void placePicture(int side, int windowHeight) { glViewport(0, windowHeight - side, side, side); }
