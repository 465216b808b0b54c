#include "outside/NetworkAddress.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zavora;

TEST(NetworkAddress, FirstPrivateAddressOrLoopback) {
  struct Case {
    std::vector<std::string> candidates;
    const char *expected;
  };
  for (const Case &c : std::initializer_list<Case>{
           {{}, "127.0.0.1"},
           {{"8.8.8.8", "100.64.0.1"}, "127.0.0.1"},
           {{"8.8.8.8", "192.168.1.20", "10.0.0.2"}, "192.168.1.20"},
           {{"10.1.2.3", "192.168.1.20"}, "10.1.2.3"},
           {{"172.31.0.9"}, "172.31.0.9"},
           {{"192.169.0.1", "1.10.0.1", "172.17.0.1"}, "172.17.0.1"},
           // 172.16.0.0/12 at both edges; public 172.x addresses around it.
           {{"172.217.16.3", "192.168.0.4"}, "192.168.0.4"},
           {{"172.15.255.255", "172.32.0.0", "172.16.0.0"}, "172.16.0.0"},
           {{"172.32.0.1", "172.31.255.255"}, "172.31.255.255"},
           {{"172.217.16.3"}, "127.0.0.1"},
           // Edges of the other ranges, and texts that only look like them.
           {{"11.0.0.1", "9.255.255.255", "10.255.255.255"}, "10.255.255.255"},
           {{"192.167.255.255", "192.168.255.255"}, "192.168.255.255"},
           {{"10.", "172.16", "192.168.1", "10.0.0.256", " 10.0.0.7 "}, "10.0.0.7"},
       }) {
    EXPECT_EQ(c.expected, PickLanAddress(c.candidates));
  }
}

TEST(NetworkAddress, MachineAddressesAreDottedIpv4WithoutLoopback) {
  for (const std::string &address : InterfaceAddresses()) {
    EXPECT_NE("127.0.0.1", address);
    EXPECT_EQ(3, std::count(address.begin(), address.end(), '.')) << address;
  }
  // The machine's answer is one of its own private addresses, or loopback.
  const std::string lan = LanAddress();
  const std::vector<std::string> addresses = InterfaceAddresses();
  // Only a non-loopback answer can be checked against the interface list, and it must pass
  // PickLanAddress unchanged.
  if (lan != "127.0.0.1") {
    EXPECT_NE(addresses.end(), std::find(addresses.begin(), addresses.end(), lan)) << lan;
    EXPECT_EQ(lan, PickLanAddress({lan}));
  }
}
