// The transforms of a drawing made in the viewport's own coordinates, set
// up for the length of a scope and given back at its end.
#pragma once

#include <GL/gl.h>

// On construction pushes the texture matrix (when asked), the projection
// matrix and the modelview matrix, in that order, loading the identity into
// each, and leaves the modelview matrix current; on destruction pops them in
// the reverse order. The matrix mode current before is not put back: the
// callers keep it under GL_TRANSFORM_BIT, pushed before the guard and popped
// after it.
class IdentityMatrices {
public:
    enum Texture : bool { kWithoutTexture = false, kWithTexture = true };

    explicit IdentityMatrices(Texture texture = kWithoutTexture) : texture_(texture) {
        if (texture_) {
            glMatrixMode(GL_TEXTURE);
            glPushMatrix();
            glLoadIdentity();
        }
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
    }

    // The modelview matrix is current here, as the constructor left it.
    ~IdentityMatrices() {
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        if (texture_) {
            glMatrixMode(GL_TEXTURE);
            glPopMatrix();
        }
    }

    IdentityMatrices(const IdentityMatrices&) = delete;
    IdentityMatrices& operator=(const IdentityMatrices&) = delete;

private:
    bool texture_;
};
