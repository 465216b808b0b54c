#include "outside/NetworkAddress.hpp"

#include "common/Text.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace zavora {

std::string PickLanAddress(const std::vector<std::string> &candidates) {
  for (const std::string &candidate : candidates) {
    std::string address = Trim(candidate);
    if (StartsWith(address, "192.168.") || StartsWith(address, "10.") || StartsWith(address, "172."))
      return address;
  }
  return std::string(kLoopbackAddress);
}

std::vector<std::string> InterfaceAddresses() {
  std::vector<std::string> addresses;
  ifaddrs *list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (ifaddrs *entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) addresses.emplace_back(text);
  }
  ::freeifaddrs(list);
  return addresses;
}

std::string LanAddress() { return PickLanAddress(InterfaceAddresses()); }

}  // namespace zavora
