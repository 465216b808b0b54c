// The Windows form of outside/NetworkAddress.hpp: the adapters as the IP
// Helper lists them (GetAdaptersAddresses), Windows Sockets for the probe.
#include "outside/NetworkAddress.hpp"

#include "common/Text.hpp"
#include "outside/windows/Sockets.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>


namespace zavora {

namespace {

bool IsPrivateAddress(const std::string &address) {
  StartSockets();
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  const std::uint32_t value = ntohl(parsed.s_addr);
  return (value >> 24) == 10 || (value >> 20) == ((172u << 4) | 1u) || (value >> 16) == ((192u << 8) | 168u);
}

}  // namespace

// Returns the first candidate that is private once trimmed. When none is, including for an empty
// list, it returns the loopback address.
std::string PickLanAddress(const std::vector<std::string> &candidates) {
  for (const std::string &candidate : candidates) {
    std::string address = Trim(candidate);
    if (IsPrivateAddress(address)) return address;
  }
  return std::string(kLoopbackAddress);
}

std::vector<std::string> InterfaceAddresses() {
  StartSockets();
  std::vector<std::string> addresses;
  ULONG size = 16 * 1024;
  std::string buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // On ERROR_BUFFER_OVERFLOW, GetAdaptersAddresses raises size to what it needs, so the next try
  // fits unless adapters change in between; at most three tries are made.
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.assign(size, '\0');
    result = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return addresses;
  for (auto *adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()); adapter; adapter = adapter->Next) {
    // Keeps only adapters that are up and not the loopback one, and of those only IPv4 addresses
    // outside 127.*.
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto *unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const sockaddr *address = unicast->Address.lpSockaddr;
      if (!address || address->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(address);
      if (::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) && std::string_view(text).rfind("127.", 0) != 0)
        addresses.emplace_back(text);
    }
  }
  return addresses;
}

std::string LanAddress() { return PickLanAddress(InterfaceAddresses()); }

bool ProbeLocalPort(std::uint16_t port) {
  StartSockets();
  SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(socket, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  ::closesocket(socket);
  return connected;
}

}  // namespace zavora
