// The pieces of JSON text an export is made of: names written byte for byte
// and numbers, appended to a string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace exchange {

// Appends `name` (`length` bytes) as a JSON string, quotes included: `"` and
// `\` escaped with a backslash, each control byte (below 0x20, and 0x7F,
// which ncdu's reader refuses raw) as \u00XX, every other byte as it is,
// whether or not it is part of valid UTF-8. The reader of the format gives
// back the same bytes.
void appendJsonString(std::string& out, const char* name, std::size_t length);

// Appends `value` in decimal.
void appendNumber(std::string& out, std::uint64_t value);

}  // namespace exchange
