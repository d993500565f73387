// Who the server lets in: connections per address and new ones a second.

#include "server/admission.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace server
