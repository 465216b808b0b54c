// The Windows form of outside/LargePages.hpp. Large pages on Windows need a
// privilege that ordinary accounts lack and memory reserved for them
// explicitly: the heap stays as it is.
#include "outside/LargePages.hpp"

namespace zavora {

bool UseLargePagesForHeap() noexcept { return false; }

}  // namespace zavora
