// Fuzz target: a name from the disk made safe to draw (displayText), then cut
// to fit (fitFromEnd, fitFromStart). The input is the name, any bytes; its
// first byte, when there is one, also gives the width to fit in.
//
// Checks: the text out is well-formed UTF-8 with no control character; a
// well-formed name without control characters comes out unchanged; each
// replacement stands for at least one byte; a cut text fits its width (or is
// the ellipsis alone), starts or ends with the ellipsis, and keeps whole code
// points of the text at its other end.
#include "ui/Explore.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_display_text: %s\n", what);
    std::abort();
}

// Decodes `text` strictly; false at the first ill-formed sequence.
bool wellFormed(const std::string& text, bool* controls, std::size_t* points) {
    *controls = false;
    *points = 0;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        std::uint32_t cp = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp < 0x20 || cp == 0x7F) *controls = true;
        ++*points;
        i += n;
    }
    return true;
}

int codePoints(const std::string& text, const void*) {
    int n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

const std::string kDots = "\xE2\x80\xA6";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    std::string shown = displayText(name);
    bool controls = false;
    std::size_t points = 0;
    if (!wellFormed(shown, &controls, &points)) fault("the text out is not well-formed UTF-8");
    if (controls) fault("a control character came through");
    if (points > name.size()) fault("more code points out than bytes in");
    bool nameControls = false;
    std::size_t namePoints = 0;
    if (wellFormed(name, &nameControls, &namePoints) && !nameControls && shown != name)
        fault("a well-formed name was changed");

    int width = size > 0 ? data[0] % 40 : 0;
    std::string end = fitFromEnd(shown, width, codePoints, nullptr);
    std::string start = fitFromStart(shown, width, codePoints, nullptr);
    for (const std::string* cut : {&end, &start}) {
        bool c = false;
        std::size_t p = 0;
        if (!wellFormed(*cut, &c, &p)) fault("a cut text is not well-formed UTF-8");
        if (*cut == shown) {
            if (codePoints(shown, nullptr) > width) fault("a text too wide was not cut");
            continue;
        }
        if (codePoints(*cut, nullptr) > width && *cut != kDots) fault("a cut text does not fit");
    }
    if (end != shown) {
        if (end.compare(0, kDots.size(), kDots) != 0) fault("fitFromEnd does not start with the ellipsis");
        std::string kept = end.substr(kDots.size());
        if (shown.size() < kept.size() || shown.compare(shown.size() - kept.size(), kept.size(), kept) != 0)
            fault("fitFromEnd kept something other than the text's end");
    }
    if (start != shown) {
        if (start.size() < kDots.size() || start.compare(start.size() - kDots.size(), kDots.size(), kDots) != 0)
            fault("fitFromStart does not end with the ellipsis");
        std::string kept = start.substr(0, start.size() - kDots.size());
        if (shown.compare(0, kept.size(), kept) != 0) fault("fitFromStart kept something other than the text's start");
    }
    return 0;
}
