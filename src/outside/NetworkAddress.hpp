#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The address at which a phone on the same network reaches this machine.
namespace zavora {

inline constexpr std::string_view kLoopbackAddress = "127.0.0.1";

// The first of `candidates` (dotted IPv4 texts, in interface order) inside
// a private range (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16);
// "127.0.0.1" when none is.
std::string PickLanAddress(const std::vector<std::string> &candidates);

// The IPv4 addresses of the machine's interfaces that are up, in the order
// the system lists them (getifaddrs), loopback excluded.
std::vector<std::string> InterfaceAddresses();

// PickLanAddress over InterfaceAddresses. Never fails.
std::string LanAddress();

// True when a TCP connection to 127.0.0.1:`port` is accepted.
bool ProbeLocalPort(std::uint16_t port);

}  // namespace zavora
