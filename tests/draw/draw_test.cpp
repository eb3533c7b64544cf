// The drawing primitives and the kept scene image, read back from a real
// OpenGL context (run under a private X server).
#include "app/draw.h"
#include "app/startup.h"
#include "draw/gl_window.h"
#include "scene/Build.h"
#include "scene/Scene.h"
#include "scene/Visible.h"
#include "support/fixture.h"
#include "support/trees.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Scene x or y of window pixel position p (in pixels from the lower-left
// corner; p + 0.5 is the centre of pixel p).
float at(double p) { return static_cast<float>(p / 384 - 1); }

struct Rgb {
    int r, g, b;
};
Rgb rgb(const Frame& f, int x, int y) {
    const std::uint8_t* p = f.at(x, y);
    return {p[0], p[1], p[2]};
}
bool isWhite(Rgb c) { return c.r == 255 && c.g == 255 && c.b == 255; }
bool isRed(Rgb c) { return c.r == 255 && c.g == 0 && c.b == 0; }
bool isBlack(Rgb c) { return c.r == 0 && c.g == 0 && c.b == 0; }

// A scene of the given records.
Scene sceneOf(const std::vector<SQuad>& quads, const std::vector<SLine>& lines) {
    Scene s;
    for (const SQuad& q : quads) s.quadrilateres.append(q);
    for (const SLine& l : lines) s.lignes.append(l);
    return s;
}

class DrawTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { window = new GlWindow; }
    static void TearDownTestSuite() {
        delete window;
        window = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(window->ok()) << "no OpenGL window (is DISPLAY set?): " << window->error();
    }
    void TearDown() override {
        releaseSceneImage(image);
        EXPECT_EQ(image.texture, 0u);
    }

    // The picture of `scene` drawn record by record, then the frames the kept
    // image gives: the one that keeps the image and two shown from it. The
    // buffers are swapped between frames, as in the loop.
    void expectCachedFramesMatchImmediate(const Scene& scene) {
        drawSceneImmediate(scene);
        Frame immediate = readFrame();
        window->swap();
        for (int frame = 0; frame < 3; ++frame) {
            drawScene(scene, image);
            EXPECT_TRUE(readFrame() == immediate) << "frame " << frame << " differs from immediate mode";
            window->swap();
        }
    }

    // The first frame of drawScene, which draws only the parts of the records
    // that show, against every record drawn in immediate mode: the number of
    // pixels that differ. `kept` receives how many primitives were drawn.
    int differingFromEveryRecord(const Scene& scene, std::size_t* kept = nullptr) {
        drawSceneImmediate(scene);
        Frame all = readFrame();
        window->swap();
        forgetSceneImage(image);
        drawScene(scene, image);
        Frame shown = readFrame();
        window->swap();
        if (kept != nullptr) *kept = findVisibleParts(scene, all.width, all.height).primitives;
        int differing = 0;
        for (std::size_t i = 0; i < all.rgba.size(); i += 4)
            differing += std::memcmp(&all.rgba[i], &shown.rgba[i], 4) != 0;
        return differing;
    }

    static GlWindow* window;
    SceneImage image;
    const Scene empty;
};
GlWindow* DrawTest::window = nullptr;

TEST_F(DrawTest, EmptyListsGiveWhiteFrames) {
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 0) drawSceneImmediate(empty);
        else drawScene(empty, image);
        Frame f = readFrame();
        ASSERT_EQ(f.width, GlWindow::kSize);
        ASSERT_EQ(f.height, GlWindow::kSize);
        int notWhite = 0;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) notWhite += !isWhite(rgb(f, x, y));
        EXPECT_EQ(notWhite, 0);
        window->swap();
    }
}

// A rectangle from pixel position (100.25, 200.25) to (300.25, 400.25): the fill
// covers pixels 100..299 by 200..399, the outline lies on columns 100 and 300
// and rows 200 and 400, and nothing outside 100..300 by 200..400 is touched.
TEST_F(DrawTest, QuadIsFilledByShadeOutlinedInBlackWhateverTheCornerOrder) {
    const float left = at(100.25), right = at(300.25), bottom = at(200.25), top = at(400.25);
    struct Case {
        float shade;
        Rgb fill;
    };
    for (Case c : {Case{1.0f, {128, 255, 255}}, Case{0.0f, {0, 0, 0}}}) {
        SCOPED_TRACE(c.shade);
        drawSceneImmediate(empty);
        quad(left, bottom, right, top, c.shade);
        Frame f = readFrame();
        int wrong = 0;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                Rgb p = rgb(f, x, y);
                if (x < 100 || x > 300 || y < 200 || y > 400) {
                    wrong += !isWhite(p);
                } else if (x >= 102 && x <= 298 && y >= 202 && y <= 398) {
                    // Half the shade may round either way.
                    wrong += !(std::abs(p.r - c.fill.r) <= 1 && p.g == c.fill.g && p.b == c.fill.b);
                }
            }
        EXPECT_EQ(wrong, 0);
        // The outline, away from the corners.
        for (int i = 102; i <= 298; ++i) EXPECT_TRUE(isBlack(rgb(f, i, 200)) && isBlack(rgb(f, i, 400))) << i;
        for (int i = 202; i <= 398; ++i) EXPECT_TRUE(isBlack(rgb(f, 100, i)) && isBlack(rgb(f, 300, i))) << i;
        window->swap();

        // The other three ways of naming the same two corners.
        for (int order = 1; order < 4; ++order) {
            float x1 = order & 1 ? right : left, x2 = order & 1 ? left : right;
            float y1 = order & 2 ? top : bottom, y2 = order & 2 ? bottom : top;
            drawSceneImmediate(empty);
            quad(x1, y1, x2, y2, c.shade);
            EXPECT_TRUE(readFrame() == f) << "corner order " << order;
            window->swap();
        }
    }
}

// The end point sits on the pixel corner (400, 400): the red square of side
// 0.01 (3.84 pixels) covers exactly pixels 398..401 by 398..401.
TEST_F(DrawTest, LineIsGreyWithARedSquareOnItsEndPoint) {
    struct Case {
        const char* what;
        double x1, y1;
        float shade;
        bool lineShows;
    };
    const Case cases[] = {
        {"black, from the left", 200.3, 300.6, 0.0f, true},
        {"grey, from above", 450.6, 700.4, 0.5f, true},
        {"zero length", 400, 400, 0.0f, false},
        {"white: invisible on white", 100.3, 120.6, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drawSceneImmediate(empty);
        ligne(at(c.x1), at(c.y1), at(400), at(400), c.shade);
        Frame f = readFrame();
        int grey = static_cast<int>(c.shade * 255 + 0.5f);
        int lineCount = 0, other = 0;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                Rgb p = rgb(f, x, y);
                bool inSquare = x >= 398 && x <= 401 && y >= 398 && y <= 401;
                if (inSquare) {
                    EXPECT_TRUE(isRed(p)) << x << "," << y;
                } else if (p.r == p.g && p.g == p.b && std::abs(p.r - grey) <= 1 && !isWhite(p)) {
                    ++lineCount;
                } else if (!isWhite(p)) {
                    ++other;
                }
            }
        EXPECT_EQ(other, 0);
        if (c.lineShows) {
            // About as many pixels as the line is long, the start included.
            int length = static_cast<int>(std::max(std::abs(c.x1 - 400), std::abs(c.y1 - 400)));
            EXPECT_GE(lineCount, length - 3);
            EXPECT_LE(lineCount, length + 1);
            EXPECT_FALSE(isWhite(rgb(f, static_cast<int>(c.x1), static_cast<int>(c.y1))));
        } else {
            EXPECT_EQ(lineCount, 0);
        }
        window->swap();
    }
}

TEST_F(DrawTest, KeptImageMatchesImmediateModeBitForBit) {
    // Overlapping rectangles in both corner orders and all shades, lines over
    // them and over each other, one of zero length, one ending off the window.
    Scene handMade = sceneOf(
        {{0, 0, 1, 1, 0.1f},
         {0.2f, 0.9f, 0.05f, 0.3f, 0.55f},
         {-1, -1, -0.2f, -0.4f, 1},
         {-0.6f, -0.7f, 0.6f, 0.1f, 0},
         {0.31f, 0.42f, 0.33f, 0.44f, 0.7f}},
        {{0, -0.1f, -0.9f, -0.9f, 0},
         {0, -0.1f, 0.9f, -0.9f, 0.3f},
         {0.5f, 0.5f, 0.5f, 0.5f, 0},
         {-0.9f, -0.9f, 0.9f, -0.1f, 1},
         {0.2f, 0.2f, 1.002f, 0.998f, 0.8f}});
    {
        SCOPED_TRACE("hand-made");
        expectCachedFramesMatchImmediate(handMade);
    }

    std::vector<SQuad> quads;
    std::vector<SLine> lines;
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> coord(-1.0f, 1.0f), shade(0.0f, 1.0f);
    for (int i = 0; i < 3000; ++i) {
        quads.push_back({coord(gen), coord(gen), coord(gen), coord(gen), shade(gen)});
        lines.push_back({coord(gen), coord(gen), coord(gen), coord(gen), shade(gen)});
    }
    SCOPED_TRACE("random");
    expectCachedFramesMatchImmediate(sceneOf(quads, lines));
}

TEST_F(DrawTest, KeptImageOfALaidOutTreeMatchesImmediateMode) {
    auto tree = trees::make({"root", 0, {{"src", 0, {{"deep", 5000, {{"er", 5000, {{"x", 5000}}}}}}}, {"big", 30000},
                                         {"empty", 0}}});
    Tree::SNode* src = tree->getRoot()->getChild(0);
    for (int i = 0; i < 40; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        src->addChild(name.c_str())->weight = 100 + 37 * i;
    }
    double srcWeight = 5000;
    for (int i = 0; i < 40; ++i) srcWeight += 100 + 37 * i;
    src->weight = srcWeight;
    tree->getRoot()->weight = srcWeight + 30000;
    const Tree::SNode* root = tree->getRoot();
    Scene scene = buildScene(root, trees::depthBelow(root), trees::entriesBelow(root), 2);
    ASSERT_EQ(scene.quadrilateres.count(), 46);
    expectCachedFramesMatchImmediate(scene);
}

TEST_F(DrawTest, KeptImageIsRemadeForOtherScenesOrViewport) {
    Scene one = sceneOf({{0, 0, 0.5f, 0.5f, 0.2f}}, {});
    Scene two = sceneOf({{-0.5f, -0.5f, 0.5f, 0.5f, 0.9f}}, {{0, 0, 0.25f, 0.75f, 0}});
    // The same counts as `two`, other records.
    Scene twin = sceneOf({{-0.9f, 0.1f, -0.2f, 0.8f, 0.4f}}, {{0.5f, -0.5f, -0.25f, 0.75f, 0}});
    auto immediateOf = [this](const Scene& s) {
        drawSceneImmediate(s);
        Frame f = readFrame();
        window->swap();
        return f;
    };
    auto keptOf = [this](const Scene& s) {
        drawScene(s, image);
        Frame f = readFrame();
        window->swap();
        return f;
    };
    Frame second = immediateOf(two);
    Frame ofTwin = immediateOf(twin);
    ASSERT_FALSE(second == ofTwin);

    keptOf(one);
    EXPECT_TRUE(keptOf(two) == second);
    EXPECT_TRUE(keptOf(twin) == ofTwin) << "another scene of the same counts";
    EXPECT_TRUE(keptOf(two) == second);

    // A scene moved keeps its image; the one moved from is another scene.
    Scene moved(std::move(two));
    EXPECT_TRUE(keptOf(moved) == second);
    EXPECT_TRUE(keptOf(two) == immediateOf(empty));

    // A record appended is seen; a record changed in place goes unseen: the
    // kept image is shown, until it is dropped.
    moved.lignes.append(SLine{-0.75f, 0.75f, 0.75f, 0.7f, 0.5f});
    Frame appended = immediateOf(moved);
    EXPECT_TRUE(keptOf(moved) == appended);
    moved.quadrilateres[0].shade = 0.1f;
    Frame changed = immediateOf(moved);
    ASSERT_FALSE(changed == appended);
    EXPECT_TRUE(keptOf(moved) == appended);
    forgetSceneImage(image);
    EXPECT_TRUE(keptOf(moved) == changed);

    // A smaller viewport gets an image of its own size, at its own place.
    glViewport(100, 50, 384, 300);
    Frame small = immediateOf(moved);
    for (int frame = 0; frame < 2; ++frame) EXPECT_TRUE(keptOf(moved) == small) << frame;
    glViewport(0, 0, GlWindow::kSize, GlWindow::kSize);
    EXPECT_EQ(small.width, 384);
}

// Two images kept side by side, one per scene, each shows its own.
TEST_F(DrawTest, EachImageKeepsItsOwnScene) {
    Scene a = sceneOf({{0, 0, 0.5f, 0.5f, 0.2f}}, {});
    Scene b = sceneOf({}, {{0, 0, -0.5f, -0.75f, 0}});
    Frame ofA = (drawSceneImmediate(a), readFrame());
    window->swap();
    Frame ofB = (drawSceneImmediate(b), readFrame());
    window->swap();
    SceneImage other;
    for (int round = 0; round < 2; ++round) {
        drawScene(a, image);
        EXPECT_TRUE(readFrame() == ofA) << round;
        window->swap();
        drawScene(b, other);
        EXPECT_TRUE(readFrame() == ofB) << round;
        window->swap();
    }
    EXPECT_NE(image.texture, other.texture);
    releaseSceneImage(other);
}

// Keeping and showing the image set state of their own (read buffer, pixel
// transfer, texture, matrices); they must neither depend on the caller's
// values nor leave theirs behind, so records drawn after them land as usual.
TEST_F(DrawTest, KeptImageIgnoresAndKeepsTheCallersState) {
    Scene scene = sceneOf({{0.1f, 0.1f, 0.9f, 0.7f, 0.6f}, {-0.8f, -0.3f, 0.2f, 0.4f, 0.25f}},
                          {{0, -0.1f, -0.5f, -0.6f, 0}, {0, -0.1f, 0.4f, -0.8f, 0.5f}});
    auto onTop = [] {
        quad(-0.2f, -0.2f, 0.3f, 0.3f, 0.4f);
        ligne(0.9f, 0.9f, -0.9f, 0.8f, 0.1f);
    };
    drawSceneImmediate(scene);
    onTop();
    Frame expected = readFrame();
    window->swap();

    GLuint other = 0;
    glGenTextures(1, &other);
    // None of this changes how quad and ligne draw.
    auto setOdd = [&] {
        glReadBuffer(GL_FRONT);
        glPixelTransferf(GL_GREEN_SCALE, 0.5f);
        glPixelTransferf(GL_RED_BIAS, 0.25f);
        glPixelZoom(2.0f, -1.0f);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, other);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
        glTexCoord2f(0.3f, 0.7f);
        glRasterPos2f(0.5f, 0.25f);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glScalef(2.0f, 3.0f, 1.0f);
    };
    auto expectOdd = [&] {
        auto integer = [](GLenum name) {
            GLint v = -1;
            glGetIntegerv(name, &v);
            return v;
        };
        auto real = [](GLenum name) {
            GLfloat v = -1;
            glGetFloatv(name, &v);
            return v;
        };
        EXPECT_EQ(integer(GL_READ_BUFFER), GL_FRONT);
        EXPECT_EQ(real(GL_GREEN_SCALE), 0.5f);
        EXPECT_EQ(real(GL_RED_BIAS), 0.25f);
        EXPECT_EQ(real(GL_ZOOM_X), 2.0f);
        EXPECT_EQ(real(GL_ZOOM_Y), -1.0f);
        EXPECT_EQ(integer(GL_UNPACK_ALIGNMENT), 1);
        EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(other));
        GLint env = 0;
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
        EXPECT_EQ(env, GL_BLEND);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        GLfloat texCoord[4], raster[4], textureMatrix[16];
        glGetFloatv(GL_CURRENT_TEXTURE_COORDS, texCoord);
        glGetFloatv(GL_CURRENT_RASTER_POSITION, raster);
        glGetFloatv(GL_TEXTURE_MATRIX, textureMatrix);
        EXPECT_EQ(texCoord[0], 0.3f);
        EXPECT_EQ(texCoord[1], 0.7f);
        EXPECT_FLOAT_EQ(raster[0], 576.0f);
        EXPECT_FLOAT_EQ(raster[1], 480.0f);
        EXPECT_EQ(textureMatrix[0], 2.0f);
        EXPECT_EQ(textureMatrix[5], 3.0f);
        EXPECT_EQ(integer(GL_MATRIX_MODE), GL_TEXTURE);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    };
    auto setPlain = [] {
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glPixelTransferf(GL_GREEN_SCALE, 1.0f);
        glPixelTransferf(GL_RED_BIAS, 0.0f);
        glPixelZoom(1.0f, 1.0f);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glBindTexture(GL_TEXTURE_2D, 0);
    };

    // The frame that keeps the image, then two shown from it.
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        setOdd();
        drawScene(scene, image);
        expectOdd();
        setPlain();
        onTop();
        EXPECT_TRUE(readFrame() == expected);
        window->swap();
    }
    glDeleteTextures(1, &other);
}

// In sanitizer builds a record list grows one record at a time on the heap,
// each append copying the list: the large scenes shrink there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kShrink = 20;
#else
constexpr int kShrink = 1;
#endif

// Pixel positions where the rules decide: pixel edges and centres, and points
// a rounding away from them on either side.
double trickyPosition(std::mt19937& gen, int lo, int hi) {
    static const double offsets[] = {0,      0.5,     1.0 / 1024, -1.0 / 1024, 1.0 / 512, -1.0 / 512, 1.0 / 256,
                                     -1.0 / 256, 1.0 / 128, -1.0 / 128, 0.01,  -0.01,   0.25,      0.75,
                                     0.499,  0.501,   0.5 + 1.0 / 256, 0.5 - 1.0 / 256, 0.37, 0.91};
    std::uniform_int_distribution<int> base(lo, hi), pick(0, std::size(offsets) - 1);
    std::uniform_real_distribution<double> any(0, 1);
    return base(gen) + (any(gen) < 0.8 ? offsets[pick(gen)] : any(gen));
}
double trickyLength(std::mt19937& gen) {
    static const double lengths[] = {0,   0.001, 0.01, 0.1, 0.3, 0.5, 0.999, 1,   1.001, 1.5,
                                     2,   3,     3.84, 5,   10,  40,  100,   300, 0.02,  0.7};
    std::uniform_int_distribution<int> pick(0, std::size(lengths) - 1);
    std::uniform_real_distribution<double> any(0, 1);
    return any(gen) < 0.85 ? lengths[pick(gen)] : 50 * any(gen) * any(gen);
}

// Records at and around pixel edges and centres, of every size from nothing to
// hundreds of pixels, thinner than a pixel, overlapping and lying under later
// ones; lines along the axes, at and near 45 degrees, of no length and
// running off the window. With `twoShades`, every shade is 0 or 1: fills and
// lines are black as often as the outlines, grey-blue fills repeat, white
// lines lie on white.
Scene trickyScene(unsigned seed, int count, bool twoShades = false) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> any(0, 1);
    auto shade = [&] {
        if (twoShades) return any(gen) < 0.5 ? 0.0f : 1.0f;
        return any(gen) < 0.5 ? static_cast<float>(std::floor(any(gen) * 3) / 2) : static_cast<float>(any(gen));
    };
    auto sign = [&] { return any(gen) < 0.5 ? -1.0 : 1.0; };
    std::vector<SQuad> quads;
    std::vector<SLine> lines;
    for (int i = 0; i < count; ++i) {
        double x = trickyPosition(gen, 0, 767), y = trickyPosition(gen, 0, 767);
        double w = trickyLength(gen), h = trickyLength(gen);
        float x1 = at(x), y1 = at(y), x2 = at(x + w), y2 = at(y + h);
        if (any(gen) < 0.5) std::swap(x1, x2);
        if (any(gen) < 0.5) std::swap(y1, y2);
        quads.push_back({x1, y1, x2, y2, shade()});
        // A run of slices of the rectangle, as the treemap cuts it.
        if (any(gen) < 0.1) {
            int n = 2 + static_cast<int>(any(gen) * 40);
            for (int k = 0; k < n; ++k) {
                float s = at(x + w * k / n), e = at(x + w * (k + 1) / n);
                quads.push_back({s, at(y), e, at(y + h), shade()});
            }
        }
        double x0 = trickyPosition(gen, 0, 767), y0 = trickyPosition(gen, 0, 767);
        double dx = sign() * trickyLength(gen), dy;
        double kind = any(gen);
        if (kind < 0.2) dy = 0;
        else if (kind < 0.3) dy = sign() * std::fabs(dx);
        else if (kind < 0.4) dy = sign() * std::fabs(dx) * (1 + sign() * 0.005);
        else dy = sign() * trickyLength(gen);
        if (any(gen) < 0.3) std::swap(dx, dy);
        lines.push_back({at(x0), at(y0), at(x0 + dx), at(y0 + dy), shade()});
    }
    return sceneOf(quads, lines);
}

TEST_F(DrawTest, PartsThatShowGiveThePictureOfEveryRecord) {
    struct Case {
        const char* what;
        unsigned seed;
        int count;
    };
    for (Case c : {Case{"sparse", 1, 300}, Case{"dense", 2, 20000}, Case{"denser", 3, 60000}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(differingFromEveryRecord(trickyScene(c.seed, c.count / kShrink)), 0);
    }
    // Two shades: many primitives find their pixels of their colour already,
    // among them many reaching over several cells of the walks.
    for (Case c : {Case{"two shades, sparse", 5, 2000}, Case{"two shades, dense", 6, 10000}, Case{"two shades, denser", 7, 40000}}) {
        SCOPED_TRACE(c.what);
        Scene scene = trickyScene(c.seed, c.count / kShrink, true);
        EXPECT_EQ(differingFromEveryRecord(scene), 0);
        VisibleParts parts = findVisibleParts(scene, GlWindow::kSize, GlWindow::kSize, 4);
        EXPECT_LT(parts.primitives, parts.uncovered);
    }
    // Small records piled on one spot: far fewer primitives drawn than made.
    std::vector<SQuad> quads;
    std::mt19937 gen(4);
    for (int i = 0; i < 20000 / kShrink; ++i) {
        double x = trickyPosition(gen, 300, 310), y = trickyPosition(gen, 300, 310);
        quads.push_back({at(x), at(y), at(x + trickyLength(gen) / 50), at(y + 3), 0.5f});
    }
    quads.push_back({at(290), at(290), at(320), at(320), 0.25f});
    quads.push_back({at(300.2), at(300.2), at(303.7), at(303.7), 0.75f});
    std::size_t kept = 0;
    EXPECT_EQ(differingFromEveryRecord(sceneOf(quads, {}), &kept), 0);
    EXPECT_LT(kept, 100u);
}

TEST_F(DrawTest, PartsThatShowOfLaidOutTreesGiveThePictureOfEveryRecord) {
    struct Case {
        unsigned seed;
        int count, fanOut;
    };
    for (Case c : {Case{1, 200, 5}, Case{2, 5000, 50}, Case{3, 40000, 400}, Case{4, 40000, 3}}) {
        SCOPED_TRACE(c.seed);
        auto t = trees::random(c.seed, c.count / (c.count > 1000 ? kShrink : 1), c.fanOut);
        const Tree::SNode* root = t->getRoot();
        Scene scene = buildScene(root, trees::depthBelow(root), trees::entriesBelow(root), 2);
        std::size_t kept = 0;
        EXPECT_EQ(differingFromEveryRecord(scene, &kept), 0);
        RecordProperty("kept" + std::to_string(c.seed), std::to_string(kept));
    }
}

// The trees of the benchmarks, made by tools/gentree and scanned as the viewer
// scans them.
TEST_F(DrawTest, PartsThatShowOfGeneratedTreesGiveThePictureOfEveryRecord) {
#ifndef ARBO_GENTREE
    GTEST_SKIP() << "no tree generator";
#else
    struct Case {
        const char* kind;
        int entries;
    };
    for (Case c : {Case{"tiny", 3000}, Case{"wide", 0}, Case{"big", 120000 / kShrink}}) {
        // "wide" is 100,000 entries.
        if (kShrink > 1 && c.entries == 0) continue;
        SCOPED_TRACE(c.kind);
        fixture::TempDir dir;
        std::string command = ARBO_GENTREE;
        command += ' ';
        command += c.kind;
        command += ' ';
        command += dir / "t";
        if (c.entries > 0) command += " --entries " + std::to_string(c.entries);
        command += " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::size_t entries = loadTree(dir / "t", 0);
        Scene scene = buildScene(tree->getRoot(), profmax_val, entries, 4);
        delete tree;
        tree = nullptr;
        std::size_t kept = 0;
        EXPECT_EQ(differingFromEveryRecord(scene, &kept), 0);
        EXPECT_LT(kept, 7 * static_cast<std::size_t>(scene.quadrilateres.count()) / 2);
    }
#endif
}

}  // namespace
