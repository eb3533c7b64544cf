// Fuzz target: Quorvel::ParseFileName against a plain restatement of its rule.
// The input is the path (up to its first NUL byte).
#include "fs/FileHandling.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool separator(char c) { return c == '/' || c == '\\'; }

// The directory part ends with the last separator other than the first byte;
// the extension follows the last dot after it; the base name is what lies in
// between. A path without such a separator splits at its first byte only when
// that byte is a separator.
void reference(const std::string& p, std::string& directory, std::string& baseName, std::string& extension) {
    std::size_t len = p.size();
    if (len == 0) return;
    std::size_t cut = 0;
    for (std::size_t i = len - 1; i >= 1; --i) {
        if (separator(p[i])) {
            cut = i;
            break;
        }
    }
    std::size_t stemEnd = len;
    for (std::size_t i = len - 1; i > cut; --i) {
        if (p[i] == '.') {
            stemEnd = i;
            extension = p.substr(i + 1);
            break;
        }
    }
    if (separator(p[cut])) {
        directory = p.substr(0, cut + 1);
        baseName = p.substr(cut + 1, stemEnd - cut - 1);
    } else {
        baseName = p.substr(0, stemEnd);
    }
}

[[noreturn]] void fail(const char* what, const std::string& path, const std::string& got, const std::string& want) {
    std::fprintf(stderr, "ParseFileName(\"%s\"): %s is \"%s\", expected \"%s\"\n", path.c_str(), what, got.c_str(),
                 want.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> buffer(data, data + size);
    buffer.push_back(0);
    std::string path(buffer.data());
    std::vector<char> before = buffer;
    std::string directory, baseName, extension;
    Quorvel::ParseFileName(buffer.data(), directory, baseName, extension);
    if (buffer != before) fail("the path", path, buffer.data(), path);
    std::string d, b, e;
    reference(path, d, b, e);
    if (directory != d) fail("the directory", path, directory, d);
    if (baseName != b) fail("the base name", path, baseName, b);
    if (extension != e) fail("the extension", path, extension, e);
    return 0;
}
