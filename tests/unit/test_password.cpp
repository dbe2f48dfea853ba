// bcrypt passwords: the written form, the prefixes that verify, and the
// 72-byte limit that must refuse rather than cut.
#include <gtest/gtest.h>

#include "helper/password.hpp"

namespace unit_password {

TEST(Password, HashAndCheck) {
  auto h = helper::HashPassword("rahasia-123");
  ASSERT_TRUE(h.ok()) << h.err.Text();
  EXPECT_EQ(h.value.rfind("$2a$12$", 0), 0u) << h.value;
  EXPECT_EQ(h.value.size(), 60u);
  EXPECT_TRUE(helper::CheckPassword("rahasia-123", h.value));
  EXPECT_FALSE(helper::CheckPassword("rahasia-124", h.value));
  EXPECT_FALSE(helper::CheckPassword("", h.value));
  // Hashes written as "$2b$" or "$2y$" by other tools verify too.
  for (const char* prefix : {"$2b$", "$2y$"}) {
    std::string other = prefix + h.value.substr(4);
    EXPECT_TRUE(helper::CheckPassword("rahasia-123", other)) << prefix;
    EXPECT_FALSE(helper::CheckPassword("rahasia-12", other)) << prefix;
  }
  // Not a bcrypt hash at all.
  EXPECT_FALSE(helper::CheckPassword("rahasia-123", ""));
  EXPECT_FALSE(helper::CheckPassword("rahasia-123", "rahasia-123"));
  EXPECT_FALSE(helper::CheckPasswordDummy("rahasia-123"));
}

TEST(Password, LongPasswordsAreRefusedNotTruncated) {
  std::string at_limit(72, 'a');
  auto ok = helper::HashPassword(at_limit);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(helper::CheckPassword(at_limit, ok.value));

  // Bytes past 72 would be ignored by bcrypt: such a password never hashes
  // and never matches a hash of its first 72 bytes.
  auto over = helper::HashPassword(at_limit + "b");
  EXPECT_FALSE(over.ok());
  EXPECT_NE(over.err.Text().find("72"), std::string::npos) << over.err.Text();
  EXPECT_FALSE(helper::CheckPassword(at_limit + "b", ok.value));

  // A NUL byte would end the password early in the same way.
  EXPECT_FALSE(helper::HashPassword(std::string("ab\0cd", 5)).ok());
  auto ab = helper::HashPassword("ab");
  ASSERT_TRUE(ab.ok());
  EXPECT_FALSE(helper::CheckPassword(std::string("ab\0cd", 5), ab.value));
}

// A sheet of accounts stops hashing soon after its deadline instead of
// spending every core on rows that will never be saved.
TEST(Password, ManyHashesStopAtTheDeadline) {
  auto ctx = domain::Context::Background().WithTimeout(std::chrono::milliseconds(300));
  // Hashing all of them would take over a minute even on an idle machine.
  std::vector<std::string> passwords(2000, "rahasia");
  auto start = std::chrono::steady_clock::now();
  auto r = helper::HashPasswords(ctx, passwords);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err.Text(), "context deadline exceeded");
  // One bcrypt at cost 12 per thread may still be running when the deadline
  // passes; the bound is loose so that a busy machine does not fail it.
  EXPECT_LT(took, std::chrono::seconds(15));

  auto ok = helper::HashPasswords(domain::Context::Background(), {"a", "b"});
  ASSERT_TRUE(ok.ok()) << ok.err.Text();
  ASSERT_EQ(ok.value.size(), 2u);
  EXPECT_TRUE(helper::CheckPassword("b", ok.value[1]));
  auto bad = helper::HashPasswords(domain::Context::Background(), {"a", std::string(73, 'x')});
  EXPECT_FALSE(bad.ok());
}

}  // namespace unit_password
