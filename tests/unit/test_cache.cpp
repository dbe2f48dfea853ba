/*
 * Checks that an entry lives as long as the cache's constructor says, whatever lifetime Set is
 * given, and what missing keys return. The clock is a lambda reading a local variable, so moving
 * it ages entries without sleeping.
 */
#include <gtest/gtest.h>

#include "component/cache.hpp"

namespace unit_cache {

TEST(Cache, LifetimeCountsFromTheLastSet) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  component::ShardedCache exam(std::chrono::seconds(15), [&] { return now; }, false);
  component::ShardedCache general(std::chrono::hours(24 * 360), [&] { return now; }, false);

  ASSERT_FALSE(exam.Set("k", "v", std::chrono::seconds(900)));
  ASSERT_FALSE(general.Set("k", "v", std::chrono::seconds(900)));
  now += std::chrono::seconds(14);
  EXPECT_EQ(exam.Get("k").value, "v");
  now += std::chrono::seconds(3);  // 17 s
  EXPECT_EQ(exam.Get("k").err.Text(), "Entry not found");
  now += std::chrono::seconds(901);
  EXPECT_EQ(general.Get("k").value, "v");  // the argument lifetime has no effect

  // A second Set restarts the life.
  exam.Set("r", "1", {});
  now += std::chrono::seconds(10);
  exam.Set("r", "2", {});
  // "r" is now 20 s past its first Set but 10 s past the second, so it is inside the 15 s.
  now += std::chrono::seconds(10);
  EXPECT_EQ(exam.Get("r").value, "2");

  // "k" is long past its 15 s, which leaves "r" alone.
  exam.Sweep();
  EXPECT_EQ(exam.Size(), 1u);
}

TEST(Cache, MissingKeys) {
  component::ShardedCache c(std::chrono::seconds(15), nullptr, false);
  EXPECT_TRUE(c.Get("never").err.Is(component::ErrEntryNotFound));
  EXPECT_TRUE(c.Delete("never").Is(component::ErrEntryNotFound));
  // The explicit length keeps the leading zero byte.
  c.Set("x", std::string("\0bin", 4), {});
  EXPECT_EQ(c.Get("x").value, std::string("\0bin", 4));
  EXPECT_FALSE(c.Delete("x"));
  EXPECT_TRUE(c.Get("x").err);
}

}  // namespace unit_cache
