// The memory budget of request bodies: what a body counts, the share of
// callers without a login, and one caller's share, with a hostile caller
// beside an honest one.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "http/body_budget.hpp"

namespace unit_body_budget {

using http::BodyBudget;
using Full = BodyBudget::Full;
constexpr std::size_t kFree = BodyBudget::kFreeBytes;
constexpr std::size_t KiB = 1024;

std::shared_ptr<BodyBudget> Budget(std::size_t limit, std::size_t caller) {
  return std::make_shared<BodyBudget>(limit, caller);
}

TEST(BodyBudget, ABodyCountsTwiceWhatArrivedPastItsFreeBytes) {
  auto b = Budget(1024 * KiB, 1024 * KiB);
  {
    BodyBudget::Hold h(b, "peserta a", true);
    // A small body (a login, an answer) never touches the budget.
    EXPECT_TRUE(h.Use(kFree));
    EXPECT_EQ(b->Used().all, 0u);
    // Past them, what arrives counts twice: its bytes and what parsing makes.
    EXPECT_TRUE(h.Use(10 * KiB));
    EXPECT_EQ(b->Used().all, 20 * KiB);
    EXPECT_EQ(b->Used("peserta a").caller, 20 * KiB);
    // A read's room taken ahead and not filled goes back when the body is complete.
    EXPECT_EQ(h.Ensure(64 * KiB), Full::kNone);
    EXPECT_EQ(b->Used().all, 148 * KiB);
    h.Settle();
    EXPECT_EQ(b->Used().all, 20 * KiB);
    // A body that went to a file holds nothing.
    h.Spilled();
    EXPECT_EQ(b->Used().all, 0u);
  }
  EXPECT_EQ(b->Used().all, 0u);
  EXPECT_EQ(b->Used("peserta a").caller, 0u);
}

// One caller's first body may grow to what its route allows; its further
// bodies wait within the caller's share, while another caller is untouched.
TEST(BodyBudget, OneCallerCannotTakeTheBudget) {
  auto b = Budget(4096 * KiB, 512 * KiB);
  std::vector<std::unique_ptr<BodyBudget::Hold>> hostile;
  for (int i = 0; i < 16; ++i) hostile.push_back(std::make_unique<BodyBudget::Hold>(b, "peserta evil", true));
  EXPECT_EQ(hostile[0]->Ensure(kFree + 400 * KiB), Full::kNone) << "the first body past the caller's share";
  EXPECT_EQ(hostile[1]->Ensure(kFree + 64 * KiB), Full::kCaller);
  for (std::size_t i = 2; i < hostile.size(); ++i) EXPECT_EQ(hostile[i]->Ensure(kFree + 1), Full::kCaller);
  // Small bodies of the same caller still go.
  EXPECT_EQ(hostile[1]->Ensure(kFree), Full::kNone);

  BodyBudget::Hold honest(b, "peserta good", true);
  EXPECT_EQ(honest.Ensure(kFree + 100 * KiB), Full::kNone);
  BodyBudget::Hold second(b, "peserta good", true);
  EXPECT_EQ(second.Ensure(kFree + 100 * KiB), Full::kNone) << "within the honest caller's share";

  // Once the first body is gone, the caller's share has room again.
  hostile[0].reset();
  EXPECT_EQ(hostile[1]->Ensure(kFree + 64 * KiB), Full::kNone);
  hostile.clear();
  honest.Settle();
  EXPECT_EQ(b->Used("peserta evil").caller, 0u);
}

// Callers without a login take an eighth of the budget together, whatever
// their addresses; logged-in bodies keep the rest.
TEST(BodyBudget, CallersWithoutALoginKeepToTheirShare) {
  auto b = Budget(8192 * KiB, 8192 * KiB);
  ASSERT_EQ(b->public_limit(), 1024 * KiB);
  std::vector<std::unique_ptr<BodyBudget::Hold>> anonymous;
  int refused = 0;
  for (int i = 0; i < 40; ++i) {
    anonymous.push_back(std::make_unique<BodyBudget::Hold>(b, "address 10.0.0." + std::to_string(i), false));
    Full f = anonymous.back()->Ensure(kFree + 56 * KiB);
    if (f != Full::kNone) {
      EXPECT_EQ(f, Full::kPublic);
      ++refused;
    }
  }
  EXPECT_EQ(refused, 40 - 9);  // nine of 112 KiB each fit in 1 MiB
  EXPECT_LE(b->Used().without_login, b->public_limit());
  // A login still gets room; so does a small body without one.
  BodyBudget::Hold admin(b, "user admin", true);
  EXPECT_EQ(admin.Ensure(kFree + 3000 * KiB), Full::kNone);
  BodyBudget::Hold login(b, "address 10.0.1.1", false);
  EXPECT_EQ(login.Ensure(kFree), Full::kNone);
  // The whole budget binds everyone.
  BodyBudget::Hold big(b, "user other", true);
  EXPECT_EQ(big.Ensure(kFree + 4096 * KiB), Full::kServer);
}

}  // namespace unit_body_budget
