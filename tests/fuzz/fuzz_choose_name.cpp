// Fuzz target: the click hit test (chooseName) over a button list and a point
// decoded from the input, against a reference that restates the rule.
//
// Input: the point (x, y), then buttons of four edges each (xmin, xmax, ymin,
// ymax). Each value is one byte: below 0x80 it picks one of a few values that
// make ties, edges and nesting likely; otherwise four raw bytes follow, any
// float at all (NaN and infinities included).
#include "ui/Click.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    float next() {
        static const float kValues[] = {
            -1.0f, -0.9f, -0.5f, -0.1f, -0.0f, 0.0f, 0.1f, 0.2f, 0.25f, 0.3f, 0.5f, 0.75f, 0.9f, 1.0f, 1.5f, 2.0f,
            1e-30f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
            std::numeric_limits<float>::quiet_NaN(), std::nextafter(0.5f, 1.0f), std::nextafter(0.5f, 0.0f),
            0.4f, 0.6f,
        };
        std::uint8_t b = byte();
        if (b < 0x80) return kValues[b % (sizeof kValues / sizeof kValues[0])];
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits = bits << 8 | byte();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

private:
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// The index of the button whose name the point selects, or -1: of the buttons
// that hold the point strictly inside, in list order, each one not wider or
// not taller than the last one taken is taken, starting from 1 by 1.
int reference(const std::vector<SButton>& buttons, float x, float y) {
    int chosen = -1;
    double bestWidth = 1.0;
    double bestHeight = 1.0;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const SButton& b = buttons[i];
        bool inside = b.xmin < x && x < b.xmax && b.ymin < y && y < b.ymax;
        if (!inside) continue;
        // Rounded to single precision once, as a float subtraction rounds.
        double w = static_cast<float>(double{b.xmax} - double{b.xmin});
        double h = static_cast<float>(double{b.ymax} - double{b.ymin});
        if (w <= bestWidth || h <= bestHeight) {
            chosen = static_cast<int>(i);
            bestWidth = w;
            bestHeight = h;
        }
    }
    return chosen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    float x = in.next();
    float y = in.next();
    std::vector<SButton> buttons;
    RecordList<SButton> list;
    while (!in.empty() && buttons.size() < 4096) {
        SButton b{};
        b.xmin = in.next();
        b.xmax = in.next();
        b.ymin = in.next();
        b.ymax = in.next();
        std::string name = "button " + std::to_string(buttons.size());
        copyButtonName(b.name, name.c_str());
        buttons.push_back(b);
        list.append(b);
    }
    const HitTest hit(list);
    int want = reference(buttons, x, y);
    // Twice over the same hit test: a click leaves it as it was.
    for (const char* pass : {"first", "second"}) {
        char chosen[kButtonNameSize];
        std::memset(chosen, 0x55, sizeof chosen);
        chooseName(hit, x, y, chosen);
        bool ok = want < 0 ? std::strcmp(chosen, kNoZone) == 0
                           : std::memcmp(chosen, buttons[static_cast<std::size_t>(want)].name, kButtonNameSize) == 0;
        if (!ok) {
            std::fprintf(stderr, "%s click at (%a, %a) among %zu buttons: chose \"%.151s\", expected %d\n", pass, x, y,
                         buttons.size(), chosen, want);
            std::abort();
        }
    }
    return 0;
}
