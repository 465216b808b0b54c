#include "outside/DesktopBrowser.hpp"

#include "outside/Process.hpp"

namespace zavora {

bool OpenWebAddress(const std::string &url) {
  // xdg-open has no "--": an address that looks like an option is refused.
  if (url.empty() || url[0] == '-') return false;
  return SpawnDetached({"xdg-open", url});
}

}  // namespace zavora
