// Which addresses a picture named by a Google Docs document may be fetched
// from: the checked address is the one the host name resolved to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "helper/readers.hpp"

namespace unit_picture_addresses {

namespace {

// Turns text into a socket address, trying IPv4 before IPv6. Both pointers view the same zeroed
// storage, and the family is set only after a successful parse, so text that is neither leaves the
// family at 0.
sockaddr_storage Address(const char* text) {
  sockaddr_storage ss{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
  } else if (::inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
  } else {
    // FAIL() returns without a value and can't be used in a function that returns one; this
    // records the failure and goes on.
    ADD_FAILURE() << "not an address: " << text;
  }
  return ss;
}

}  // namespace

// The public cases just beside a private range pin its edges: 172.15 and 172.32 lie on either side
// of 172.16 to 172.31. IPv4 addresses mapped into IPv6 are judged by the IPv4 address inside, so a
// mapped 10.x is refused like a plain one.
TEST(PictureAddresses, InsideTheNetworkIsRefused) {
  struct Case {
    const char* address;
    bool allowed;           // loopback not allowed (production)
    bool allowed_loopback;  // loopback allowed (tests against a local fake)
  } cases[] = {
      {"8.8.8.8", true, true},
      {"142.250.4.132", true, true},
      {"172.15.255.255", true, true},
      {"172.32.0.1", true, true},
      {"192.169.0.1", true, true},
      {"127.0.0.1", false, true},
      {"127.10.20.30", false, true},
      {"0.0.0.0", false, false},
      {"10.0.0.1", false, false},
      {"172.16.0.1", false, false},
      {"172.31.255.255", false, false},
      {"192.168.1.10", false, false},
      {"169.254.169.254", false, false},
      {"2001:4860:4860::8888", true, true},
      {"::ffff:8.8.8.8", true, true},
      {"::1", false, true},
      {"::ffff:127.0.0.1", false, true},
      {"::", false, false},
      {"::ffff:10.1.2.3", false, false},
      {"::ffff:169.254.169.254", false, false},
      {"fc00::1", false, false},
      {"fd12:3456::1", false, false},
      {"fe80::1", false, false},
      {"fec0::1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto ss = Address(c.address);
    EXPECT_EQ(helper::ImageAddressAllowed(reinterpret_cast<const sockaddr*>(&ss), false), c.allowed);
    // The flag opens loopback alone: private, link-local and unspecified addresses stay refused
    // with it.
    EXPECT_EQ(helper::ImageAddressAllowed(reinterpret_cast<const sockaddr*>(&ss), true), c.allowed_loopback);
  }
}

}  // namespace unit_picture_addresses
