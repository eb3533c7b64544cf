// The scene: three flat lists of drawing records, filled by the two layouts
// of one tree, then only read by the drawing and the click hit test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

// A filled, outlined rectangle spanned by two opposite corners.
struct SQuad {
    float x1;
    float y1;
    float x2;
    float y2;
    float shade;
};

// A segment from (x1, y1) to (x2, y2), marked on its end point.
struct SLine {
    float x1;
    float y1;
    float x2;
    float y2;
    float shade;
};

constexpr std::size_t kButtonNameSize = 152;

// A clickable region: left, right, bottom, top, and the entry's name.
struct SButton {
    float xmin;
    float xmax;
    float ymin;
    float ymax;
    char name[kButtonNameSize];
};

template <typename Record>
class RecordList;

// Room made beforehand in a list (RecordList::roomAt): `size` records from
// index `first`, which one thread fills in order while other threads write
// other parts of the list. Records beyond its size are counted, not written,
// so a short room shows in made() > size(). The list takes the records in
// with RecordList::take.
template <typename Record>
class RecordRoom {
public:
    void put(const Record& record) {
        if (made_ < size_) std::memcpy(&start_[made_], &record, sizeof(Record));
        ++made_;
    }
    std::size_t first() const { return first_; }
    std::size_t size() const { return size_; }
    std::size_t made() const { return made_; }

private:
    friend class RecordList<Record>;
    RecordRoom(Record* start, std::size_t first, std::size_t size) : start_(start), first_(first), size_(size) {}
    Record* start_;
    std::size_t first_;
    std::size_t size_;
    std::size_t made_ = 0;
};

// One list of records in one block holding exactly count() records, grown by
// one record per append, and room made beforehand by prepare until it is
// filled (fit gives back what stays unused). The block is in address space
// reserved for the list (so growing never moves it), or on the C heap where
// none could be reserved and in sanitizer builds, whose checks must see the
// exact end of every block. A failed allocation throws std::bad_alloc, the
// list left as it was; the list is never written through it.
//
// Each list sits on cache lines of its own: the two layouts fill different
// lists on two threads at once, and a count written next to what the other
// thread reads slows both (two to three times, measured).
template <typename Record>
class alignas(64) RecordList {
public:
    RecordList() = default;
    ~RecordList() { release(); }
    RecordList(RecordList&& other) noexcept;
    RecordList& operator=(RecordList&& other) noexcept;
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;

    int count() const { return count_; }
    // How many records the block holds without growing.
    std::size_t room() const { return usable_ / sizeof(Record); }
    // The records, null while the list has never held one.
    const Record* data() const { return records_; }
    Record* data() { return records_; }
    const Record& operator[](std::size_t index) const { return records_[index]; }
    Record& operator[](std::size_t index) { return records_[index]; }

    // Grows the block to exactly count + 1 records, copies `record` in, then
    // counts it.
    void append(const Record& record);

    // Makes room at once for `more` records after the present ones: in a
    // reserved block, faulted in by the memory facility's prefault threads
    // (SetPrefaultThreads) while the layouts start appending; on the heap,
    // the block becomes exactly that long. Only a speed-up for appends: a
    // list that can't get the room grows record by record as usual.
    void prepare(std::size_t more);

    // The `size` records from index `first` as room to be filled by one
    // thread, or nothing when that room isn't all usable already (prepare
    // makes it).
    std::optional<RecordRoom<Record>> roomAt(std::size_t first, std::size_t size);

    // Counts the records of `room` as part of the list when the room starts
    // at the present count and was filled exactly; false, the list unchanged,
    // otherwise.
    bool take(const RecordRoom<Record>& room);

    // Forgets the records from index `count` on (no more than the present
    // count); the block and its room stay.
    void truncate(int count);

    // Gives back the room beyond the records of a heap block, which then
    // holds exactly count() records again; a reserved block keeps its room.
    // Never fails: a block that can't shrink stays as it is.
    void fit();

    // Frees the block: the list is empty again, as made.
    void release();

private:
    Record* records_ = nullptr;
    int count_ = 0;
    void* reserved_ = nullptr;  // the reserved block, or null
    std::size_t usable_ = 0;    // bytes of the block open for records
};

extern template class RecordList<SQuad>;
extern template class RecordList<SLine>;
extern template class RecordList<SButton>;

// Where a layout's records of one kind go: appended to a list, written in
// order into room made in one, or nowhere (a default sink: records nobody
// wants, which the layouts then don't make).
template <typename Record>
class RecordSink {
public:
    RecordSink() = default;
    RecordSink(RecordList<Record>& list) : list_(&list) {}
    RecordSink(RecordRoom<Record>& room) : room_(&room) {}
    bool discards() const { return list_ == nullptr && room_ == nullptr; }
    void put(const Record& record) {
        if (room_ != nullptr) room_->put(record);
        else if (list_ != nullptr) list_->append(record);
    }

private:
    RecordList<Record>* list_ = nullptr;
    RecordRoom<Record>* room_ = nullptr;
};

// The records of one laid-out tree. Each scene made has a serial number of
// its own, so that what is kept of a drawn scene can tell it from any other
// one, even one at the same address; a scene moved from is empty and gets a
// new number.
class Scene {
public:
    Scene();
    Scene(Scene&& other) noexcept;
    Scene& operator=(Scene&& other) noexcept;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    std::uint64_t serial() const { return serial_; }

    RecordList<SQuad> quadrilateres;
    RecordList<SLine> lignes;
    RecordList<SButton> btnr;

private:
    std::uint64_t serial_;
};

// Copies `name` into `out` whole when it fits (151 bytes and the terminator);
// a longer name is cut at 151 bytes, moved back to the first byte of a UTF-8
// character the cut would split.
void copyButtonName(char (&out)[kButtonNameSize], const char* name);
