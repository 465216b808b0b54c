#include "outside/LargePages.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace zavora {

bool UseLargePagesForHeap() noexcept {
  constexpr std::uintptr_t kHugePage = 2u << 20;
  // Blocks below 32 MiB come from the heap (so from its huge pages), which
  // grows by 64 MiB beyond each request and gives back only above 128 MiB free.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  // A first block from the heap makes it grow by the pad now, so that there
  // is a mapping to mark.
  void *probe = std::malloc(1 << 20);
  if (!probe) return false;
  // The heap's mapping from the first whole huge page to its current end;
  // the kernel keeps the mark on the mapping as the heap grows.
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(probe) + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  std::free(probe);
  if (end == std::uintptr_t(-1) || end <= start) return false;
  return ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE) == 0;
}

void ReturnFreeHeap() noexcept {
  // Setting them also ends the C library's own raising of both limits.
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
  mallopt(M_TOP_PAD, 0);
  malloc_trim(0);
}

}  // namespace zavora
