#include "scene/Scene.h"

#include "platform/memory.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

namespace {

// A list that can't grow: whoever builds the scene says so (see
// tree/OutOfMemory.h), on the thread that can answer it.
[[noreturn]] void outOfMemory(const char*) { throw std::bad_alloc(); }

template <typename Record>
constexpr const char* kWhat = nullptr;
template <>
constexpr const char* kWhat<SQuad> = "rectangle";
template <>
constexpr const char* kWhat<SLine> = "line";
template <>
constexpr const char* kWhat<SButton> = "button";

// A list normally lives in address space reserved for it, so that growing it
// by one record never copies or moves it (with realloc the kernel moves a
// large block's pages whenever a neighbour is in the way, which made the
// layouts of a big tree slow and erratic). The block holds the records and
// nothing is read beyond them. Where no space can be reserved, and in
// sanitizer builds, the list is a C heap block grown with realloc.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kReserve = false;
#else
constexpr bool kReserve = true;
#endif

// Address space only: 64 GiB holds 400 million buttons. A list that outgrows
// it goes on in a heap copy.
constexpr std::size_t kReservation = std::size_t{64} << 30;

std::uint64_t nextSerial() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

template <typename Record>
RecordList<Record>::RecordList(RecordList&& other) noexcept
    : records_(std::exchange(other.records_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      reserved_(std::exchange(other.reserved_, nullptr)),
      usable_(std::exchange(other.usable_, 0)) {}

template <typename Record>
RecordList<Record>& RecordList<Record>::operator=(RecordList&& other) noexcept {
    if (this != &other) {
        release();
        records_ = std::exchange(other.records_, nullptr);
        count_ = std::exchange(other.count_, 0);
        reserved_ = std::exchange(other.reserved_, nullptr);
        usable_ = std::exchange(other.usable_, 0);
    }
    return *this;
}

// The one way a record enters a list: exactly count + 1 records, then the copy,
// then the count.
template <typename Record>
void RecordList<Record>::append(const Record& record) {
    if (count_ == INT_MAX) outOfMemory(kWhat<Record>);
    std::size_t bytes = (static_cast<std::size_t>(count_) + 1) * sizeof(Record);
    if (records_ == nullptr && kReserve) {
        reserved_ = ReserveGrowingBlock(kReservation);
        records_ = static_cast<Record*>(reserved_);
    }
    if (records_ != nullptr && records_ == reserved_) {
        if (bytes > usable_) {
            usable_ = GrowBlock(records_, bytes);
            if (usable_ == 0) {
                // No more room there: carry on from a copy on the C heap.
                void* moved = std::malloc(bytes);
                if (moved == nullptr) outOfMemory(kWhat<Record>);
                std::memcpy(moved, records_, static_cast<std::size_t>(count_) * sizeof(Record));
                ReleaseGrowingBlock(reserved_);
                reserved_ = nullptr;
                records_ = static_cast<Record*>(moved);
                usable_ = bytes;
            }
        }
    } else if (bytes > usable_) {
        void* grown = std::realloc(records_, bytes);
        if (grown == nullptr) outOfMemory(kWhat<Record>);
        records_ = static_cast<Record*>(grown);
        usable_ = bytes;
    }
    std::memcpy(&records_[count_], &record, sizeof(Record));
    count_ = count_ + 1;
}

template <typename Record>
void RecordList<Record>::prepare(std::size_t more) {
    if (more == 0) return;
    if (records_ == nullptr && kReserve) {
        reserved_ = ReserveGrowingBlock(kReservation);
        records_ = static_cast<Record*>(reserved_);
    }
    std::size_t room = static_cast<std::size_t>(count_);
    if (more > SIZE_MAX / sizeof(Record) - room) return;
    std::size_t bytes = (room + more) * sizeof(Record);
    if (records_ != nullptr && records_ == reserved_) {
        std::size_t usable = PrepareBlock(records_, bytes);
        if (usable != 0) usable_ = usable;
        return;
    }
    if (bytes <= usable_) return;
    void* grown = std::realloc(records_, bytes);
    if (grown == nullptr) return;
    records_ = static_cast<Record*>(grown);
    usable_ = bytes;
}

template <typename Record>
std::optional<RecordRoom<Record>> RecordList<Record>::roomAt(std::size_t first, std::size_t size) {
    if (records_ == nullptr) return std::nullopt;
    std::size_t room = usable_ / sizeof(Record);
    if (first > room || size > room - first) return std::nullopt;
    return RecordRoom<Record>(records_ + first, first, size);
}

template <typename Record>
bool RecordList<Record>::take(const RecordRoom<Record>& room) {
    if (room.first() != static_cast<std::size_t>(count_) || room.made() != room.size()) return false;
    if (room.size() > static_cast<std::size_t>(INT_MAX - count_)) outOfMemory(kWhat<Record>);
    count_ += static_cast<int>(room.size());
    return true;
}

template <typename Record>
void RecordList<Record>::truncate(int count) {
    if (count >= 0 && count < count_) count_ = count;
}

template <typename Record>
void RecordList<Record>::fit() {
    if (records_ == nullptr || records_ == reserved_) return;
    std::size_t bytes = static_cast<std::size_t>(count_) * sizeof(Record);
    if (bytes >= usable_) return;
    if (bytes == 0) {
        std::free(records_);
        records_ = nullptr;
        usable_ = 0;
        return;
    }
    void* shrunk = std::realloc(records_, bytes);
    if (shrunk == nullptr) return;
    records_ = static_cast<Record*>(shrunk);
    usable_ = bytes;
}

template <typename Record>
void RecordList<Record>::release() {
    if (records_ != nullptr && records_ == reserved_) ReleaseGrowingBlock(reserved_);
    else std::free(records_);
    records_ = nullptr;
    count_ = 0;
    reserved_ = nullptr;
    usable_ = 0;
}

template class RecordList<SQuad>;
template class RecordList<SLine>;
template class RecordList<SButton>;

Scene::Scene() : serial_(nextSerial()) {}

Scene::Scene(Scene&& other) noexcept
    : quadrilateres(std::move(other.quadrilateres)),
      lignes(std::move(other.lignes)),
      btnr(std::move(other.btnr)),
      serial_(std::exchange(other.serial_, nextSerial())) {}

Scene& Scene::operator=(Scene&& other) noexcept {
    if (this != &other) {
        quadrilateres = std::move(other.quadrilateres);
        lignes = std::move(other.lignes);
        btnr = std::move(other.btnr);
        serial_ = std::exchange(other.serial_, nextSerial());
    }
    return *this;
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
