/*
 * Finds an IPv4 address at which this machine can be reached on the local network.
 * InterfaceAddresses lists the addresses of IPv4 interfaces that are up and not loopback, and
 * PickLanAddress returns the first one in a private range, falling back to kLoopbackAddress.
 * ProbeLocalPort separately checks whether something accepts TCP connections on a loopback port.
 */
#include "outside/NetworkAddress.hpp"

#include "common/Text.hpp"

#include <cstdint>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    // Trimmed first, so blanks around an address do not make inet_pton reject it.
    std::string address = Trim(candidate);
    if (IsPrivateAddress(address)) return address;
  }
  return std::string(kLoopbackAddress);
}

std::vector<std::string> InterfaceAddresses() {
  std::vector<std::string> addresses;
  ifaddrs *list = nullptr;
  // If the interfaces cannot be listed, the list is empty and LanAddress falls back to loopback.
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

bool ProbeLocalPort(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A blocking connect: a refused connection gives false, and the socket is closed in both cases.
  bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

}  // namespace zavora
