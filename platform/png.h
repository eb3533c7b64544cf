// PNG facility: an RGB picture encoded as a PNG file in memory (libpng).
#pragma once

#include <string>

// Encodes the `width` by `height` picture `rgb` (3 bytes a pixel, red, green,
// blue, rows top first, no padding) as an 8-bit RGB PNG into *png, replacing
// what it held. Returns true; or false, *png emptied, with libpng's reason
// in *error (one line).
bool EncodePng(int width, int height, const unsigned char* rgb, std::string* png, std::string* error);
