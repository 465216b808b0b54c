#pragma once

namespace zavora {

// Lets the main heap grow in transparent huge pages, where the kernel offers
// them on request (madvise mode). Opening the store parses and writes the
// station catalogue, several megabytes at a time; in 4 KiB pages that costs
// thousands of page faults, which on virtual machines take longer than the
// work itself. Also keeps freed memory in the heap (up to 128 MiB) for the
// next large block instead of returning it to the system and faulting it in
// again, until ReturnFreeHeap. Call first thing in main, before any thread
// starts; false when the heap could not be marked (nothing else changes then).
bool UseLargePagesForHeap() noexcept;

// Ends the growth UseLargePagesForHeap began, once the opening's large
// blocks are done with, and gives back what is free now (malloc_trim). From
// then on blocks from kOwnMappingBytes on are mapped on their own and
// unmapped when freed (a state answer of megabytes, made on a connection's
// thread, would otherwise stay in that thread's heap), and a heap keeps at
// most kKeptFreeBytes free at its top. Safe from any thread at any time;
// called again, it only gives back what is free.
inline constexpr int kOwnMappingBytes = 1 << 20;
inline constexpr int kKeptFreeBytes = 2 << 20;
void ReturnFreeHeap() noexcept;

// ReturnFreeHeap when the scope ends: declared first in a function that
// parses or packs megabytes, it runs after every other local is gone.
struct ReturnFreeHeapAtExit {
  ReturnFreeHeapAtExit() = default;
  ReturnFreeHeapAtExit(const ReturnFreeHeapAtExit &) = delete;
  ReturnFreeHeapAtExit &operator=(const ReturnFreeHeapAtExit &) = delete;
  ~ReturnFreeHeapAtExit() { ReturnFreeHeap(); }
};

}  // namespace zavora
