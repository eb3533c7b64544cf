// The way down a walk of a tree, kept apart from the thread stack so that no
// depth can overflow it.
#pragma once

#include <cstddef>
#include <vector>

// A stack of walk levels: the first N in the object itself, deeper ones in a
// vector. A walk of an ordinary tree then asks the heap for nothing, which
// matters on a thread of its own: its first heap call costs it an arena of
// the C library, mapped while the other thread faults its pages in.
template <typename Level, std::size_t N>
class WalkStack {
public:
    bool empty() const { return size_ == 0; }
    void push(const Level& level) {
        if (size_ < N) near_[size_] = level;
        else far_.push_back(level);
        ++size_;
    }
    // The top level; valid until the next push or pop.
    Level& top() { return size_ <= N ? near_[size_ - 1] : far_.back(); }
    void pop() {
        if (size_ > N) far_.pop_back();
        --size_;
    }

private:
    Level near_[N];
    std::vector<Level> far_;
    std::size_t size_ = 0;
};
