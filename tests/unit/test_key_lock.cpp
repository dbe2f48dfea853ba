// The gate that bounds heavy work: its places, its line and what a full line does.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "service/key_lock.hpp"

namespace unit_key_lock {

namespace {

TEST(Gate, PlacesThenALineThenRefusal) {
  service::Gate gate(1, 1);
  ASSERT_TRUE(gate.Enter());
  // The second caller waits in line for the place.
  auto waiter = std::async(std::launch::async, [&] { return gate.Enter(); });
  while (gate.Waiting() == 0) std::this_thread::yield();
  // The line is full: a third is refused at once.
  EXPECT_FALSE(gate.Enter());
  // The place, once left, goes to the one in line.
  gate.Leave();
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(gate.Waiting(), 0u);
  // A caller whose deadline has passed does not wait for a place.
  EXPECT_FALSE(gate.Enter(std::chrono::steady_clock::now() - std::chrono::seconds(1)));
  EXPECT_EQ(gate.Waiting(), 0u);
  gate.Leave();
  EXPECT_TRUE(gate.Enter(std::chrono::steady_clock::now() - std::chrono::seconds(1)));
  gate.Leave();

  // Without a line a caller is refused as soon as the places are taken; a
  // guard gives its place back when it goes.
  service::Gate none(1, 0);
  {
    service::Gate::Guard first(none);
    service::Gate::Guard second(none);
    EXPECT_TRUE(first.Held());
    EXPECT_FALSE(second.Held());
  }
  service::Gate::Guard after(none);
  EXPECT_TRUE(after.Held());
}

}  // namespace

}  // namespace unit_key_lock
