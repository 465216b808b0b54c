#pragma once

namespace zavora {

// Lets the main heap grow in transparent huge pages, where the kernel offers
// them on request (madvise mode). Opening the store parses and writes the
// station catalogue, several megabytes at a time; in 4 KiB pages that costs
// thousands of page faults, which on virtual machines take longer than the
// work itself. Also keeps freed memory in the heap (up to 128 MiB) for the
// next large block instead of returning it to the system and faulting it in
// again. Call first thing in main, before any thread starts; false when the
// heap could not be marked (nothing else changes then).
bool UseLargePagesForHeap() noexcept;

}  // namespace zavora
