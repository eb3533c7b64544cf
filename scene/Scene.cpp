#include "scene/Scene.h"

#include "platform/memory.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Each list's pointer, count and store sit on cache lines of their own: the
// two layouts may fill different lists on two threads at once, and a count
// written next to what the other thread reads would slow both.
alignas(64) SQuad* quadrilateres = nullptr;
alignas(64) int countquadrilateres = 0;
alignas(64) SLine* lignes = nullptr;
alignas(64) int countlignes = 0;
alignas(64) SButton* btnr = nullptr;
alignas(64) int countbtnr = 0;

namespace {

[[noreturn]] void outOfMemory(const char* what) {
    std::fprintf(stderr, "arbo: out of memory while building the %s list\n", what);
    std::exit(1);
}

// Where a list's block comes from. A list normally lives in address space
// reserved for it, so that growing it by one record never copies or moves it
// (with realloc the kernel moves a large block's pages whenever a neighbour
// is in the way, which made the layouts of a big tree slow and erratic). The
// block holds the records and nothing is read beyond them. Where no space can
// be reserved, and in sanitizer builds (whose checks must see the exact end of
// every block), the list is a C heap block grown with realloc.
struct Store {
    void* block = nullptr;     // the reserved block, or null
    std::size_t usable = 0;    // bytes of it open for records
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kReserve = false;
#else
constexpr bool kReserve = true;
#endif

// Address space only: 64 GiB holds 400 million buttons. A list that outgrows
// it goes on in a heap copy.
template <typename Record>
constexpr std::size_t kReservation = std::size_t{64} << 30;

alignas(64) Store quadStore;
alignas(64) Store lineStore;
alignas(64) Store buttonStore;

// The calling thread's run of buttons, while one is open: where its next
// button goes, and how many it has made (some may not have fitted).
struct ButtonRun {
    SButton* first = nullptr;
    std::size_t room = 0;
    std::size_t made = 0;
    bool open = false;
};
thread_local ButtonRun buttonRun;

// A fresh reserved block for an empty list, or null.
template <typename Record>
void* reserveFor(Store& store) {
    if (!kReserve) return nullptr;
    void* block = ReserveGrowingBlock(kReservation<Record>);
    if (block == nullptr) return nullptr;
    store = Store{block, 0};
    return block;
}

// The one way a record enters a list: exactly count + 1 records, then the copy,
// then the count.
template <typename Record>
void append(Record*& list, int& count, Store& store, const Record& record, const char* what) {
    if (count == INT_MAX) outOfMemory(what);
    std::size_t bytes = (static_cast<std::size_t>(count) + 1) * sizeof(Record);
    if (list == nullptr && count == 0) list = static_cast<Record*>(reserveFor<Record>(store));
    if (list != nullptr && list == store.block) {
        if (bytes > store.usable) {
            store.usable = GrowBlock(list, bytes);
            if (store.usable == 0) {
                // No more room there: carry on from a copy on the C heap.
                void* moved = std::malloc(bytes);
                if (moved == nullptr) outOfMemory(what);
                std::memcpy(moved, list, static_cast<std::size_t>(count) * sizeof(Record));
                ReleaseGrowingBlock(list);
                store = Store{};
                list = static_cast<Record*>(moved);
            }
        }
    } else {
        void* grown = std::realloc(list, bytes);
        if (grown == nullptr) outOfMemory(what);
        list = static_cast<Record*>(grown);
    }
    std::memcpy(&list[count], &record, sizeof(Record));
    count = count + 1;
}

template <typename Record>
void prepare(Record*& list, int count, Store& store, std::size_t more, unsigned helpers) {
    if (more == 0) return;
    if (list == nullptr && count == 0) list = static_cast<Record*>(reserveFor<Record>(store));
    if (list == nullptr || list != store.block) return;
    std::size_t usable = PrepareBlock(list, (static_cast<std::size_t>(count) + more) * sizeof(Record), helpers);
    if (usable != 0) store.usable = usable;
}

template <typename Record>
void release(Record*& list, int& count, Store& store) {
    if (list != nullptr && list == store.block) ReleaseGrowingBlock(list);
    else std::free(list);
    list = nullptr;
    count = 0;
    store = Store{};
}

}  // namespace

void createButtonList() {
    if (countbtnr == 0 && btnr != nullptr && btnr == buttonStore.block) return;  // already an empty list
    if (countbtnr == 0 && (btnr = static_cast<SButton*>(reserveFor<SButton>(buttonStore))) != nullptr) return;
    // malloc(0) may give null; ask for at least one byte so the list is a real block.
    void* block = std::malloc(static_cast<std::size_t>(countbtnr) * sizeof(SButton) + 1);
    if (block == nullptr) outOfMemory("button");
    btnr = static_cast<SButton*>(block);
}

void releaseSceneLists() {
    release(quadrilateres, countquadrilateres, quadStore);
    release(lignes, countlignes, lineStore);
    release(btnr, countbtnr, buttonStore);
}

void prepareSceneLists(std::size_t quads, std::size_t lines, std::size_t buttons, unsigned helpers) {
    prepare(quadrilateres, countquadrilateres, quadStore, quads, helpers);
    prepare(lignes, countlignes, lineStore, lines, helpers);
    prepare(btnr, countbtnr, buttonStore, buttons, helpers);
}

void appendQuad(const SQuad& quad) { append(quadrilateres, countquadrilateres, quadStore, quad, "rectangle"); }

void appendLine(const SLine& line) { append(lignes, countlignes, lineStore, line, "line"); }

void appendButton(const SButton& button) {
    ButtonRun& run = buttonRun;
    if (!run.open) {
        append(btnr, countbtnr, buttonStore, button, "button");
        return;
    }
    if (run.made < run.room) std::memcpy(&run.first[run.made], &button, sizeof(SButton));
    ++run.made;
}

bool beginButtonRun(std::size_t first, std::size_t count) {
    if (btnr == nullptr || btnr != buttonStore.block) return false;
    if (first > buttonStore.usable / sizeof(SButton) || count > buttonStore.usable / sizeof(SButton) - first)
        return false;
    buttonRun = ButtonRun{btnr + first, count, 0, true};
    return true;
}

std::size_t endButtonRun() {
    std::size_t made = buttonRun.made;
    buttonRun = ButtonRun{};
    return made;
}

void countRunButtons(std::size_t count) {
    std::size_t total = static_cast<std::size_t>(countbtnr) + count;
    if (total > static_cast<std::size_t>(INT_MAX)) outOfMemory("button");
    countbtnr = static_cast<int>(total);
}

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
