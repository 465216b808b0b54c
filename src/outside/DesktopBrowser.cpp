#include "outside/DesktopBrowser.hpp"

#include "outside/Process.hpp"

#include <cstdlib>

namespace zavora {

bool OpenWebAddress(const std::string &url) {
  // xdg-open has no "--": an address that looks like an option is refused.
  if (url.empty() || url[0] == '-') return false;
  return SpawnDetached({"xdg-open", url});
}

bool HasDesktopDisplay() noexcept {
  const char *x11 = std::getenv("DISPLAY");
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace zavora
