/*
 * Checks the id helpers: the two UUID checkers run over a table of good and bad strings, and the
 * generators are called in loops. New UUIDs are judged by one of those checkers, so that test is
 * only as strict as the table proves it to be. ULIDs are tested for alphabet, order and the time
 * they carry.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>

#include "util/ids.hpp"

namespace unit_ids {

TEST(Ids, UuidCheckers) {
  struct Case {
    const char* s;
    bool uuid, uuid4;
  } cases[] = {
      {"3f2b8c1e-9a4d-4e7f-8b21-0c5d6e7f8a9b", true, true},
      {"3f2b8c1e-9a4d-1e7f-8b21-0c5d6e7f8a9b", true, false},   // version 1
      {"3f2b8c1e-9a4d-4e7f-cb21-0c5d6e7f8a9b", true, false},   // variant c
      {"3F2B8C1E-9A4D-4E7F-8B21-0C5D6E7F8A9B", false, false},  // upper case
      {"3f2b8c1e9a4d4e7f8b210c5d6e7f8a9b", false, false},
      {"3f2b8c1e-9a4d-4e7f-8b21-0c5d6e7f8a9", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::IsUUID(c.s), c.uuid) << c.s;
    EXPECT_EQ(util::IsUUID4(c.s), c.uuid4) << c.s;
  }
}

TEST(Ids, NewUuidIsVersion4AndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto u = util::NewUUID();
    EXPECT_TRUE(util::IsUUID4(u)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Ids, UlidFormAndOrder) {
  const std::string crockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  // Empty sorts before every id, so the first comparison passes; after that each id must be
  // strictly greater, even within one millisecond.
  std::string prev;
  for (int i = 0; i < 2000; ++i) {
    auto u = util::NewULID();
    ASSERT_EQ(u.size(), 26u);
    EXPECT_EQ(u.find_first_not_of(crockford), std::string::npos) << u;
    EXPECT_LE(u[0], '7');  // 128 bits: the first digit holds 3 bits
    EXPECT_GT(u, prev);
    prev = u;
  }
  // The first ten digits are the Unix milliseconds.
  long long ms = 0;
  for (int i = 0; i < 10; ++i) ms = ms * 32 + static_cast<long long>(crockford.find(prev[i]));
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LT(std::llabs(now - ms), 3600 * 1000LL);
}

}  // namespace unit_ids
