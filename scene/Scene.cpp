#include "scene/Scene.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

SQuad* quadrilateres = nullptr;
int countquadrilateres = 0;
SLine* lignes = nullptr;
int countlignes = 0;
SButton* btnr = nullptr;
int countbtnr = 0;

namespace {

[[noreturn]] void outOfMemory(const char* what) {
    std::fprintf(stderr, "arbo: out of memory while building the %s list\n", what);
    std::exit(1);
}

// The one way a record enters a list: exactly count + 1 records, then the copy,
// then the count.
template <typename Record>
void append(Record*& list, int& count, const Record& record, const char* what) {
    void* grown = std::realloc(list, (static_cast<std::size_t>(count) + 1) * sizeof(Record));
    if (grown == nullptr) outOfMemory(what);
    list = static_cast<Record*>(grown);
    std::memcpy(&list[count], &record, sizeof(Record));
    count = count + 1;
}

}  // namespace

void createButtonList() {
    // malloc(0) may give null; ask for at least one byte so the list is a real block.
    void* block = std::malloc(static_cast<std::size_t>(countbtnr) * sizeof(SButton) + 1);
    if (block == nullptr) outOfMemory("button");
    btnr = static_cast<SButton*>(block);
}

void appendQuad(const SQuad& quad) { append(quadrilateres, countquadrilateres, quad, "rectangle"); }

void appendLine(const SLine& line) { append(lignes, countlignes, line, "line"); }

void appendButton(const SButton& button) { append(btnr, countbtnr, button, "button"); }

void copyButtonName(char (&out)[kButtonNameSize], const char* name) {
    constexpr std::size_t kMax = kButtonNameSize - 1;
    std::size_t len = std::strlen(name);
    if (len > kMax) {
        len = kMax;
        // When the first byte left out continues a UTF-8 character, leave out
        // that whole character: back over at most three continuation bytes to
        // its lead byte. Bytes that aren't UTF-8 are cut plainly.
        auto at = [name](std::size_t i) { return static_cast<unsigned char>(name[i]); };
        std::size_t cut = kMax;
        while (cut > kMax - 3 && (at(cut) & 0xC0) == 0x80) --cut;
        if (cut != kMax && (at(cut) & 0xC0) == 0xC0) len = cut;
    }
    std::memcpy(out, name, len);
    out[len] = 0;
}
