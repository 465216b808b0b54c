// The Windows form of outside/LargePages.hpp. Large pages on Windows need a
// privilege that ordinary accounts lack and memory reserved for them
// explicitly: the heap stays as it is.
#include "outside/LargePages.hpp"

#include <malloc.h>

namespace zavora {

bool UseLargePagesForHeap() noexcept { return false; }

// The C runtime's heap gives back what it can; there is no growth to end.
void ReturnFreeHeap() noexcept { _heapmin(); }

}  // namespace zavora
