// Memory facility: a block of address space that grows in place, for lists
// that gain one record at a time and must never be copied as they grow.
// Growing blocks and mapped memory ask the system for large pages where it
// has them (fewer faults, and a far cheaper exit); only a hint.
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
// has the prefault threads (SetPrefaultThreads) fault them in while the caller
// goes on writing; with none, they are faulted in now, as GrowBlock does.
// Returns as GrowBlock does.
std::size_t PrepareBlock(void* block, std::size_t bytes);

// The one prefault setting of the program: how many threads at most fault in
// the memory PrepareBlock opens (0, the default: none, the caller's thread
// does it). Read by every PrepareBlock call that follows, from any thread.
void SetPrefaultThreads(unsigned threads);
unsigned GetPrefaultThreads();

// Gives back `block` and its reservation, once no helper is faulting it in;
// it must not be used afterwards.
void ReleaseGrowingBlock(void* block);

// Fresh zeroed memory of `bytes` bytes, usable at once, straight from the
// system and never from the C heap (a thread that calls malloc keeps an arena
// of the C library for good). Returns null when none can be had. Given back
// with RetireMemory or UnmapMemory.
void* MapMemory(std::size_t bytes);

// Gives back the memory of `block`, `bytes` long, from MapMemory at once, and
// its range with it: for memory taken and given back again and again. It must
// not be used afterwards.
void UnmapMemory(void* block, std::size_t bytes);

// Gives back the memory of `block`, `bytes` long, from MapMemory at once; the
// range stays reserved with nothing behind it, so later mappings don't fall
// into the holes it would leave. It must not be used afterwards.
void RetireMemory(void* block, std::size_t bytes);

// Whether the process's address space is limited (RLIMIT_AS, `ulimit -v`):
// then every thread's stack and every mapping counts against a bound.
bool AddressSpaceLimited();

// Makes every thread allocate from the one heap the process starts with. The
// C library otherwise gives each thread that allocates a heap of its own, and
// reserves tens of megabytes of address space for each: under an address-space
// limit, that reservation alone can use most of it up.
void ShareOneHeap();

// Makes every allocation of the C heap of a megabyte or more a mapping of its
// own, given back to the system as soon as it is freed. The C library
// otherwise raises that bound each time it frees a large mapped block, after
// which blocks of up to that size come from its heaps, and what is freed
// there stays with the process: a viewer that makes and drops pictures of a
// large tree, rescan after rescan, grows a few megabytes each time.
void MapLargeAllocations();

// Makes each heap of the C library start with `bytes` bytes usable at once,
// and keep as many when it gives memory back: a thread that takes and frees
// memory fast (a drawer's library binning a picture) then neither asks the
// system for more again and again nor gives it back in between. Heaps made
// before the call keep the old setting until they grow or shrink. Memory
// never written costs nothing.
void PadHeaps(std::size_t bytes);

// Asks the system for large pages for the calling thread's own heap of the C
// library (a thread other than the first gets one the first time it
// allocates): fewer faults while it fills, and a far cheaper exit. Only a
// hint; for a thread sharing the first heap it hints at that heap's
// neighbourhood, which is harmless.
void AskLargePagesForThisThreadsHeap();
