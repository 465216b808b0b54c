#include "outside/NetworkAddress.hpp"

#include "common/Text.hpp"

#include <cstdint>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace zavora {

namespace {

// True for a dotted IPv4 text inside 10.0.0.0/8, 172.16.0.0/12 or
// 192.168.0.0/16; false for anything else, text that is no address included.
bool IsPrivateAddress(const std::string &address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  const std::uint32_t value = ntohl(parsed.s_addr);
  return (value >> 24) == 10 || (value >> 20) == ((172u << 4) | 1u) || (value >> 16) == ((192u << 8) | 168u);
}

}  // namespace

std::string PickLanAddress(const std::vector<std::string> &candidates) {
  for (const std::string &candidate : candidates) {
    std::string address = Trim(candidate);
    if (IsPrivateAddress(address)) return address;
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
