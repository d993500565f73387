// Who the server lets in: connections per address and new ones a second.

#include "server/admission.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "server/listeners.h"

namespace server {
namespace {

using V = Admission::Verdict;

TEST(Admission, ConnectionsPerAddressCountUntilTheyLeave) {
  Admission a(2, 0);
  EXPECT_EQ(a.Arrive("10.0.0.1", 0), V::Admitted);
  EXPECT_EQ(a.Arrive("10.0.0.1", 0), V::Admitted);
  EXPECT_EQ(a.Arrive("10.0.0.1", 0), V::AddressFull);
  EXPECT_EQ(a.Arrive("10.0.0.2", 0), V::Admitted);
  a.Leave("10.0.0.1");
  EXPECT_EQ(a.Arrive("10.0.0.1", 0), V::Admitted);
  a.Leave("10.0.0.2");
  a.Leave("10.0.0.2");  // once too often: nothing goes below none
  EXPECT_EQ(a.Connections("10.0.0.2"), 0);
}

TEST(Admission, NewConnectionsASecondRefillOverTime) {
  Admission a(0, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a.Arrive("a" + std::to_string(i), 1000), V::Admitted);
  EXPECT_EQ(a.Arrive("late", 1000), V::TooFast);
  EXPECT_EQ(a.Arrive("late", 1050), V::TooFast);
  EXPECT_EQ(a.Arrive("late", 1100), V::Admitted);  // a tenth of a second is one more
  EXPECT_EQ(a.Connections("late"), 1);             // the refused ones never counted
  // A long quiet spell fills the bucket to one second's worth, not more.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a.Arrive("b", 60'000), V::Admitted);
  EXPECT_EQ(a.Arrive("b", 60'000), V::TooFast);
}

TEST(Admission, ZeroMeansNoLimit) {
  Admission a(0, 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.Arrive("10.0.0.1", 0), V::Admitted);
}

std::string KeyOf(const char* text) {
  sockaddr_storage storage{};
  if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr) == 1) {
    storage.ss_family = AF_INET;
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr), 1);
    storage.ss_family = AF_INET6;
  }
  return AddressKey(&storage);
}

// An IPv6 caller counts by the /64 a host is given, not by each of its
// addresses; IPv4, mapped into IPv6 or not, by its address.
TEST(Admission, IPv6CallersCountPerSlash64) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyOf(c.address), c.key) << c.address;
  Admission a(2, 0);
  EXPECT_EQ(a.Arrive(KeyOf("2001:db8:1:2::1"), 0), V::Admitted);
  EXPECT_EQ(a.Arrive(KeyOf("2001:db8:1:2::2"), 0), V::Admitted);
  EXPECT_EQ(a.Arrive(KeyOf("2001:db8:1:2:abcd::3"), 0), V::AddressFull);
}

}  // namespace
}  // namespace server
