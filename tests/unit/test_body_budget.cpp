// The memory budget of request bodies: what a body counts, the share of
// callers without a login, one caller's share and the exam answers' reserve,
// with hostile callers beside an honest one; and the bound that connections'
// buffers share.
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

// Others' bodies fill the budget: a pupil's exam answer up to its route's
// limit still finds room in the reserve, one body per pupil, so that a pupil
// with many answers in flight, or a few such pupils, leave it to the rest.
TEST(BodyBudget, ExamAnswersKeepARoomOthersCannotTake) {
  auto b = Budget(8192 * KiB, 8192 * KiB);
  ASSERT_EQ(b->reserve_limit(), 1024 * KiB);
  std::vector<std::unique_ptr<BodyBudget::Hold>> photos;
  for (int i = 0; i < 7; ++i) {
    photos.push_back(std::make_unique<BodyBudget::Hold>(b, "peserta photo" + std::to_string(i), true));
    ASSERT_EQ(photos.back()->Ensure(kFree + 512 * KiB), Full::kNone) << i;
  }
  // The rest of the budget is full: nothing but an exam answer gets in.
  BodyBudget::Hold other(b, "user admin", true);
  EXPECT_EQ(other.Ensure(kFree + 1), Full::kServer);
  BodyBudget::Hold not_an_answer(b, "peserta honest", true);
  EXPECT_EQ(not_an_answer.Ensure(kFree + 1), Full::kServer);

  // A hostile pupil's many answers hold one place in the reserve between them.
  std::vector<std::unique_ptr<BodyBudget::Hold>> hostile;
  for (int i = 0; i < 8; ++i) hostile.push_back(std::make_unique<BodyBudget::Hold>(b, "peserta evil", true, true));
  EXPECT_EQ(hostile[0]->Ensure(kFree + 120 * KiB), Full::kNone);
  for (std::size_t i = 1; i < hostile.size(); ++i) EXPECT_EQ(hostile[i]->Ensure(kFree + 1), Full::kServer) << i;
  // So do a few more hostile pupils, one answer each at its largest.
  std::vector<std::unique_ptr<BodyBudget::Hold>> class_of;
  for (int i = 0; i < 2; ++i) {
    class_of.push_back(std::make_unique<BodyBudget::Hold>(b, "peserta class" + std::to_string(i), true, true));
    EXPECT_EQ(class_of.back()->Ensure(kFree + 120 * KiB), Full::kNone);
  }
  EXPECT_EQ(b->Used().reserve, 3 * 240 * KiB);

  // The honest pupil's answer of 60 KiB goes in; without a login, a body of an exam route gets no reserve.
  BodyBudget::Hold answer(b, "peserta honest", true, true);
  EXPECT_EQ(answer.Ensure(kFree + 52 * KiB), Full::kNone);
  BodyBudget::Hold anonymous(b, "address 10.0.0.1", false, true);
  EXPECT_EQ(anonymous.Ensure(kFree + 1), Full::kServer);

  // An answer the reserve cannot hold whole takes the rest from the budget,
  // and gives each back where it came from.
  photos.pop_back();
  BodyBudget::Hold long_answer(b, "peserta writer", true, true);
  EXPECT_EQ(long_answer.Ensure(kFree + 120 * KiB), Full::kNone);
  EXPECT_EQ(b->Used().reserve, b->reserve_limit());
  long_answer.Spilled();
  EXPECT_EQ(b->Used().reserve, 3 * 240 * KiB + 104 * KiB);
  // A pupil's answer gone, the pupil's next one has the reserve again.
  hostile.erase(hostile.begin());
  EXPECT_EQ(b->Used().reserve, 2 * 240 * KiB + 104 * KiB);
  BodyBudget::Hold next(b, "peserta evil", true, true);
  EXPECT_EQ(next.Ensure(kFree + 8 * KiB), Full::kNone);
  EXPECT_EQ(b->Used().reserve, 2 * 240 * KiB + 120 * KiB);
}

// Pupils sending the largest photos they may, each its first body, hold at
// most the large bodies' share past their first bytes: another pupil's
// ordinary photo still finds room beside them, and what a large body gives
// back goes to the others.
TEST(BodyBudget, LargeBodiesTogetherLeaveRoomForOrdinaryOnes) {
  constexpr std::size_t MiB = 1024 * KiB;
  auto b = Budget(64 * MiB, 64 * MiB);
  ASSERT_EQ(b->large_limit(), 28 * MiB);
  std::vector<std::unique_ptr<BodyBudget::Hold>> hostile;
  for (int i = 0; i < 5; ++i) hostile.push_back(std::make_unique<BodyBudget::Hold>(b, "peserta evil" + std::to_string(i), true));
  // They grow a MiB at a time, taking turns, until none can grow.
  std::vector<std::size_t> sent(hostile.size(), kFree);
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t i = 0; i < hostile.size(); ++i) {
      if (sent[i] >= kFree + 12 * MiB || !hostile[i]->Use(MiB)) continue;
      sent[i] += MiB;
      grew = true;
    }
  }
  EXPECT_GT(b->Used().large, b->large_limit() - 2 * MiB);
  EXPECT_LE(b->Used().large, b->large_limit());
  BodyBudget::Hold more(b, "peserta evil9", true);
  EXPECT_EQ(more.Ensure(kFree + 3 * MiB), Full::kLarge);
  // A 1600 x 1200 photo (about 1.5 MiB as base64) goes in, and another.
  BodyBudget::Hold photo(b, "peserta honest", true), form(b, "user admin", true);
  EXPECT_EQ(photo.Ensure(kFree + 1536 * KiB), Full::kNone);
  EXPECT_EQ(form.Ensure(kFree + 1536 * KiB), Full::kNone);
  EXPECT_LE(b->Used().all, b->limit() - b->reserve_limit());
  // One large body done: what it held past its first bytes goes to the others.
  const std::size_t large = b->Used().large;
  hostile[0].reset();
  EXPECT_LT(b->Used().large, large);
  EXPECT_EQ(hostile[1]->Ensure(2 * MiB), Full::kNone);
  hostile.clear();
  EXPECT_EQ(b->Used().large, 0u);
}

// One address holds an eighth of the share of callers without a login beyond
// its first body; the other addresses keep the rest.
TEST(BodyBudget, OneAddressTakesAPartOfTheShareWithoutALogin) {
  auto b = Budget(8192 * KiB, 8192 * KiB);
  ASSERT_EQ(b->address_limit(), 128 * KiB);
  std::vector<std::unique_ptr<BodyBudget::Hold>> hostile;
  int refused = 0;
  for (int i = 0; i < 10; ++i) {
    hostile.push_back(std::make_unique<BodyBudget::Hold>(b, "address 10.0.0.1", false));
    Full f = hostile.back()->Ensure(kFree + 56 * KiB);
    if (f != Full::kNone) {
      EXPECT_EQ(f, Full::kCaller);
      ++refused;
    }
  }
  EXPECT_EQ(refused, 10 - 1);  // its first body of 112 KiB leaves no room for another within 128 KiB
  BodyBudget::Hold honest(b, "address 10.0.0.2", false);
  EXPECT_EQ(honest.Ensure(kFree + 20 * KiB), Full::kNone);
  BodyBudget::Hold second(b, "address 10.0.0.2", false);
  EXPECT_EQ(second.Ensure(kFree + 20 * KiB), Full::kNone) << "within the honest address's share";
  // A login's share is its own setting.
  BodyBudget::Hold login(b, "peserta a", true);
  BodyBudget::Hold login2(b, "peserta a", true);
  EXPECT_EQ(login2.Ensure(kFree + 1024 * KiB), Full::kNone);
}

// Connections hold their first bytes of buffer and header without asking;
// past them they share one bound, and what they no longer hold goes back.
TEST(BufferBudget, ConnectionsShareOneBoundPastTheirFreeBytes) {
  auto b = std::make_shared<http::BufferBudget>(64 * KiB);
  constexpr std::size_t free = http::BufferBudget::kFreeBytes;
  std::vector<std::unique_ptr<http::BufferBudget::Hold>> conns;
  for (int i = 0; i < 100; ++i) {
    conns.push_back(std::make_unique<http::BufferBudget::Hold>(b));
    EXPECT_TRUE(conns.back()->Resize(free)) << "a connection's free bytes";
  }
  EXPECT_EQ(b->Used(), 0u);
  EXPECT_TRUE(conns[0]->Resize(free + 40 * KiB));
  EXPECT_TRUE(conns[1]->Resize(free + 24 * KiB));
  EXPECT_FALSE(conns[2]->Resize(free + 1)) << "past the bound";
  EXPECT_EQ(conns[2]->counted(), 0u);
  EXPECT_TRUE(conns[2]->Resize(free)) << "the free bytes need no room";
  EXPECT_TRUE(conns[0]->Resize(free + 8 * KiB));
  EXPECT_EQ(b->Used(), 32 * KiB);
  EXPECT_TRUE(conns[2]->Resize(free + 32 * KiB));
  conns.clear();
  EXPECT_EQ(b->Used(), 0u);
}

}  // namespace unit_body_budget
