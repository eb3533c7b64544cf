// Where tree nodes live: a pool of fixed-size slots in address space reserved
// for it, so that building a tree of millions of nodes costs neither one heap
// call nor a handful of page faults per node.
#pragma once

#include <cstddef>

namespace node_pool {

// A slot of `size` bytes (at most the size of a node), aligned for any node
// field. Throws std::bad_alloc when no memory can be had. The slot stays
// valid until given to release, from any thread.
void* acquire(std::size_t size);

// Gives back a slot from acquire; it is reused by later nodes of the thread
// that releases it.
void release(void* slot) noexcept;

// Threads that fault the pool's next chunks in ahead of the nodes that will
// take them (0, the default: each chunk is faulted in when it is taken). The
// pool then holds at most as much again as its nodes use, and 16 MiB at most.
void setFaultHelpers(unsigned helpers);

}  // namespace node_pool
