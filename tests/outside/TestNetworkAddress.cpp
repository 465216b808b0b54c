#include "outside/NetworkAddress.hpp"

#include <gtest/gtest.h>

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
       }) {
    EXPECT_EQ(c.expected, PickLanAddress(c.candidates));
  }
}

TEST(NetworkAddress, MachineAddressesAreDottedIpv4WithoutLoopback) {
  for (const std::string &address : InterfaceAddresses()) {
    EXPECT_NE("127.0.0.1", address);
    EXPECT_EQ(3, std::count(address.begin(), address.end(), '.')) << address;
  }
  std::string lan = LanAddress();
  EXPECT_FALSE(lan.empty());
}
