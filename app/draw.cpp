#include "app/draw.h"

#include "scene/Scene.h"

#include <GL/gl.h>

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

void drawScene() {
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
