// Drawing of the scene records with OpenGL 1.1 immediate mode, in scene
// coordinates under the identity transforms.
#pragma once

// One SQuad: filled with (shade / 2, shade, shade), outlined in black.
void quad(float x1, float y1, float x2, float y2, float shade);

// One SLine: a segment of grey `shade`, with a red square of side 0.01 centred
// on its end point (x2, y2).
void ligne(float x1, float y1, float x2, float y2, float shade);

// Clears to white and draws every rectangle, then every line, in list order,
// each record through quad and ligne. Nothing is kept between calls.
void drawSceneImmediate();

// The frame of the loop: the same picture as drawSceneImmediate, pixel for
// pixel, into the back buffer of the current context. The first frame draws
// the records and keeps the finished image in a texture of the context; later
// frames clear to white and draw that texture back over the viewport, so their
// cost doesn't grow with the number of records. Any GL state touched for this
// is put back before it returns. The image is drawn anew when the lists (their
// blocks or counts) or the viewport differ from those it was made with.
// Without a current context nothing is drawn or kept.
void drawScene();

// Drops the kept image, so that the next drawScene draws the records again.
// For code that changes records in place.
void forgetSceneImage();
