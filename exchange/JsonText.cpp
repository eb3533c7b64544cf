/*
 * Builds JSON text by appending to the caller's string, so successive calls join their pieces.
 */
#include "exchange/JsonText.h"

namespace exchange {

void appendJsonString(std::string& out, const char* name, std::size_t length) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // bytes from name + run on still to copy as they are
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c != 0x7f && c != '"' && c != '\\') continue;
        // Copies the ordinary bytes before c in one go: for a"b that is a, and run then moves on
        // to b.
        out.append(name + run, i - run);
        run = i + 1;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(escape, sizeof escape);
        }
    }
    out.append(name + run, length - run);
    out += '"';
}

void appendNumber(std::string& out, std::uint64_t value) {
    char digits[20];
    std::size_t n = 0;
    // Runs at least once, so 0 still yields a digit.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) out += digits[--n];
}

}  // namespace exchange
