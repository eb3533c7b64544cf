// Memory facility: a block of address space that grows in place, for lists
// that gain one record at a time and must never be copied as they grow.
#pragma once

#include <cstddef>

// Reserves room for a block of up to `maxBytes` bytes, none of them usable
// yet. Returns the block (released with ReleaseGrowingBlock), or null.
void* ReserveGrowingBlock(std::size_t maxBytes);

// Makes at least the first `bytes` bytes of `block` usable; bytes already there
// keep their values and the block never moves. Returns how many bytes are now
// usable (bytes or more), 0 when memory can't be had or `bytes` is beyond the
// reservation.
std::size_t GrowBlock(void* block, std::size_t bytes);

// Opens the first `bytes` bytes of `block` at once, as GrowBlock does, and
// has up to `helpers` threads fault them in while the caller goes on writing
// (0: they are faulted in now, as GrowBlock does). Returns as GrowBlock does.
std::size_t PrepareBlock(void* block, std::size_t bytes, unsigned helpers);

// Gives back `block` and its reservation, once no helper is faulting it in;
// it must not be used afterwards.
void ReleaseGrowingBlock(void* block);
