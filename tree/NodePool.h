// Where the tree lives: its nodes, their names and their child lists come
// from a pool of small blocks in address space reserved for it, so that
// building a tree of millions of nodes costs neither a heap call nor a
// handful of page faults per node.
#pragma once

#include <cstddef>

namespace node_pool {

// A block of `size` bytes, aligned as operator new aligns. Blocks of up to
// kLargest bytes come from the pool, larger ones from the free store. Throws
// std::bad_alloc when no memory can be had. The block stays valid until given
// to release, from any thread.
void* acquire(std::size_t size);

// Gives back a block from acquire, with the size it was acquired with; it is
// reused by later blocks of the thread that releases it.
void release(void* block, std::size_t size) noexcept;

// The largest block the pool itself holds.
constexpr std::size_t kLargest = 256;

// While the prefault setting (SetPrefaultThreads in platform/memory.h) asks
// for threads, they fault the pool's next chunks in ahead of the blocks that
// will take them; the pool then holds at most as much again as it has handed
// out, and 16 MiB at most. Otherwise each chunk is faulted in when taken.

// Lets a standard container keep its storage in the pool.
template <typename T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <typename U>
    Allocator(const Allocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(acquire(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { release(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const Allocator<U>&) const noexcept { return true; }
};

}  // namespace node_pool
