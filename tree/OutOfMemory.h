// Running out of memory while building one of the program's structures: a
// std::bad_alloc that says which one, for the one line the program prints
// about it. Whatever builds a structure turns a plain std::bad_alloc into one
// of these, keeping one an inner step already named.
#pragma once

#include <new>
#include <utility>

class OutOfMemory : public std::bad_alloc {
public:
    // `building` names the structure, as "the tree" or "the picture"; a
    // string that lives as long as the program.
    explicit OutOfMemory(const char* building) noexcept : building_(building) {}
    const char* building() const noexcept { return building_; }
    const char* what() const noexcept override { return "out of memory"; }

private:
    const char* building_;
};

// Runs `step`, a std::bad_alloc from it becoming an OutOfMemory naming
// `building` (one that already names something passes unchanged). Returns
// what `step` returns.
template <typename Step>
decltype(auto) whileBuilding(const char* building, Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (const OutOfMemory&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw OutOfMemory(building);
    }
}
