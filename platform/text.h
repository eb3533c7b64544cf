// Text facility: one line of UTF-8 text drawn with a TrueType font into a
// pixel buffer of the caller's. Nothing of the font library is visible here.
#pragma once

#include <cstdint>

// A font opened at one size. Opaque; owned by whoever opened it.
struct TextFont;

// Opens the first font found of the DejaVu family as Debian's
// fonts-dejavu-core installs it (DejaVuSans.ttf, then DejaVuSansMono.ttf, in
// /usr/share/fonts/truetype/dejavu, /usr/local/share/fonts and
// /usr/share/fonts/dejavu), `pixelSize` pixels tall. Returns the font, to be
// closed with CloseTextFont, or null when none can be opened; the reason is
// then in TextError. Starts the font library on first use.
TextFont* OpenTextFont(int pixelSize);

// Closes `font` (null does nothing).
void CloseTextFont(TextFont* font);

// Why the last OpenTextFont failed, one line; "" when it didn't.
const char* TextError();

// The height in pixels of one line of `font`, the distance from one line's
// top to the next's.
int TextLineHeight(const TextFont* font);

// The width in pixels `text` (UTF-8) takes drawn with `font`; 0 for "" or
// text the font library refuses.
int TextWidth(const TextFont* font, const char* text);

// Draws `text` (UTF-8) with `font` in colour `rgb` (0xRRGGBB) into `pixels`,
// `width` by `height` RGBA pixels of 4 bytes, rows top first, with the top
// left of the line at (x, y): each pixel is mixed towards the colour by the
// glyphs' coverage, alpha left as it is. What falls outside the buffer is
// clipped. The same text, font and buffer always give the same bytes.
void DrawText(const TextFont* font, const char* text, std::uint32_t rgb, std::uint8_t* pixels, int width, int height,
              int x, int y);
