// The text facility over SDL2_ttf (FreeType underneath), loaded when the
// first font is opened (platform/sdl_library.h).
#include "platform/text.h"

#include "platform/sdl_library.h"

#include <string>

// Draws and measures single lines of text through the calls that LoadTtf looks up at run time.
// OpenTextFont must succeed first: it loads the library, starts it and wraps the opened font, and
// the measuring and drawing functions then use the calls without a null check. Its failures go
// into one process-wide string that TextError exposes.
struct TextFont {
    TTF_Font* font;
};

namespace {

// The pointer TextError returns points into this string, so the next OpenTextFont, which clears
// it, makes that pointer stale.
std::string& lastError() {
    static std::string text;
    return text;
}

const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/local/share/fonts/DejaVuSans.ttf",
    "/usr/local/share/fonts/DejaVuSansMono.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSansMono.ttf",
};

}  // namespace

TextFont* OpenTextFont(int pixelSize) {
    lastError().clear();
    std::string missing;
    const TtfCalls* ttf = LoadTtf(&missing);
    if (ttf == nullptr) {
        lastError() = "cannot start the font library: " + missing;
        return nullptr;
    }
    // TTF_Init counts its calls, so the TTF_WasInit test keeps repeated opens from raising the
    // count.
    if (ttf->TTF_WasInit() == 0 && ttf->TTF_Init() != 0) {
        lastError() = std::string("cannot start the font library: ") + ttf->TTF_GetError();
        return nullptr;
    }
    for (const char* file : kFontFiles) {
        if (TTF_Font* font = ttf->TTF_OpenFont(file, pixelSize)) return new TextFont{font};
    }
    lastError() = "no DejaVu font found (Debian package fonts-dejavu-core)";
    return nullptr;
}

void CloseTextFont(TextFont* font) {
    if (font == nullptr) return;
    LoadTtf()->TTF_CloseFont(font->font);
    delete font;
}

const char* TextError() { return lastError().c_str(); }

// A font exists only once the library is loaded: LoadTtf gives its calls.
int TextLineHeight(const TextFont* font) { return LoadTtf()->TTF_FontLineSkip(font->font); }

int TextWidth(const TextFont* font, const char* text) {
    int w = 0;
    int h = 0;
    if (text[0] == '\0' || LoadTtf()->TTF_SizeUTF8(font->font, text, &w, &h) != 0) return 0;
    return w;
}

void DrawText(const TextFont* font, const char* text, std::uint32_t rgb, std::uint8_t* pixels, int width, int height,
              int x, int y) {
    if (text[0] == '\0') return;
    const TtfCalls* ttf = LoadTtf();
    // White on black makes the palette a grey ramp, so an entry's red value can serve as coverage
    // whatever `rgb` is.
    SDL_Color white{255, 255, 255, 255};
    // Coverage only: an 8-bit surface whose index is the glyph's coverage
    // (0 none, 255 full), mixed into the buffer here.
    SDL_Surface* glyphs = ttf->TTF_RenderUTF8_Shaded(font->font, text, white, SDL_Color{0, 0, 0, 255});
    if (glyphs == nullptr) return;
    ttf->SDL_LockSurface(glyphs);
    const std::uint8_t colour[3] = {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                    static_cast<std::uint8_t>(rgb)};
    const SDL_Palette* palette = glyphs->format->palette;
    for (int row = 0; row < glyphs->h; ++row) {
        int py = y + row;
        // Clips by rows: with y = -3, rows 0 to 2 are skipped and row 3 lands on buffer row 0.
        if (py < 0 || py >= height) continue;
        // Steps by pitch, not by w, since a surface's rows may be padded.
        const auto* src = static_cast<const std::uint8_t*>(glyphs->pixels) + row * glyphs->pitch;
        for (int col = 0; col < glyphs->w; ++col) {
            int px = x + col;
            if (px < 0 || px >= width) continue;
            // The palette runs from the background to the foreground: its red
            // is the coverage.
            unsigned cover = palette != nullptr ? palette->colors[src[col]].r : src[col];
            if (cover == 0) continue;
            std::uint8_t* p = pixels + (static_cast<long>(py) * width + px) * 4;
            // Adding 127 rounds to the nearest value: p[c] = 200, colour 0 and cover 128 give
            // (25400 + 127) / 255 = 100. Full cover yields the colour exactly, and stopping at 3
            // spares alpha.
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>((p[c] * (255 - cover) + colour[c] * cover + 127) / 255);
        }
    }
    ttf->SDL_UnlockSurface(glyphs);
    ttf->SDL_FreeSurface(glyphs);
}
