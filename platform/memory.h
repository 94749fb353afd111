#pragma once
// The process's heap.

namespace platform {

// Hands memory that the heap keeps free back to the system. The allocator keeps what large
// blocks leave behind for later use, so after one outsized piece of work the process would
// stay at its peak; this costs a walk over the heap, so it is for after such work alone.
void release_free_memory();

}  // namespace platform
