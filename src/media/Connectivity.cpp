/*
 * Reads the check-host list from the environment, or falls back to three fixed names, and reports
 * offline when none of them resolves.
 */
#include "media/Connectivity.hpp"

#include "common/Text.hpp"
#include "outside/HttpTransfer.hpp"

#include <cstdlib>

namespace zavora {

std::vector<std::string> OnlineCheckHosts() {
  const char *configured = std::getenv("ZAVORA_ONLINE_CHECK_HOSTS");
  if (!configured || !*configured) return {"example.com", "wikipedia.org", "debian.org"};
  std::vector<std::string> hosts;
  std::string_view rest = configured;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string host = Trim(rest.substr(0, comma));
    if (!host.empty()) hosts.push_back(std::move(host));
    // Empty entries are skipped: " a.com, ,b.org" gives a.com and b.org.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return hosts;
}

bool LooksOffline() { return !AnyNameResolves(OnlineCheckHosts()); }

}  // namespace zavora
