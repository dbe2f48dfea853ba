// The pace of lines that outside callers make the server write: a burst,
// then a rate per kind, with the lines left out counted in the next one.
#include <gtest/gtest.h>

#include "util/log_pace.hpp"

namespace unit_log_pace {

using util::LogPace;
constexpr std::int64_t kSecond = util::TokenBucket::kSecond;

TEST(LogPace, AFloodOfOneKindIsPacedAndCounted) {
  LogPace pace;
  const std::int64_t t0 = 5 * kSecond;
  int written = 0;
  for (int i = 0; i < 5000; ++i) written += pace.Take("bad request", t0).has_value();
  EXPECT_EQ(written, static_cast<int>(LogPace::kBurst));
  // Another kind has its own pace.
  EXPECT_EQ(pace.Take("body refused with 503", t0), 0u);
  // A second later, a second's worth again; the first of them tells what was left out.
  EXPECT_EQ(pace.Take("bad request", t0 + kSecond), 4000u);
  written = 1;
  for (int i = 0; i < 500; ++i) written += pace.Take("bad request", t0 + kSecond).has_value();
  EXPECT_EQ(written, static_cast<int>(LogPace::kPerSecond));
  EXPECT_EQ(pace.Take("bad request", t0 + 2 * kSecond), 401u);
}

}  // namespace unit_log_pace
