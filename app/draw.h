// Drawing of the scene records with OpenGL 1.1 immediate mode, in scene
// coordinates under the identity transforms.
#pragma once

// One SQuad: filled with (shade / 2, shade, shade), outlined in black.
void quad(float x1, float y1, float x2, float y2, float shade);

// One SLine: a segment of grey `shade`, with a red square of side 0.01 centred
// on its end point (x2, y2).
void ligne(float x1, float y1, float x2, float y2, float shade);

// Clears to white and draws every rectangle, then every line, in list order.
void drawScene();
