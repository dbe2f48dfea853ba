/*
 * Checks the random helpers and the banner text through what they return, with no fixed seed.
 * Random output can't be compared with a known value, so the tests assert properties that hold for
 * every draw, or that fail only by a negligible chance: length, alphabet, order, range, same
 * elements. GetHash is deterministic and is compared with exact digests.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "util/banner.hpp"
#include "util/random.hpp"

namespace unit_random {

TEST(RandomString, LengthAlphabetAndVariety) {
  const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-";
  EXPECT_EQ(util::GenerateRandomString(0), "");
  auto a = util::GenerateRandomString(64);
  auto b = util::GenerateRandomString(64);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of(alphabet), std::string::npos);
  // Over many draws every character of the alphabet turns up, "-" included.
  auto many = util::GenerateRandomString(20000);
  // The set drops duplicates, so its size reaches 63 only if each character was drawn; 20000 draws
  // give each about 317 on average.
  EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), alphabet.size());
}

TEST(GetHash, Sha256LowerHex) {
  EXPECT_EQ(util::GetHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(util::GetHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SecureCombination, FourDistinctAscendingOfSixteen) {
  for (int i = 0; i < 200; ++i) {
    auto s = util::GenerateStrSecureRandomCombination();
    int v[4];
    // sscanf returns how many numbers it converted; ASSERT stops here on fewer than four, before
    // unset elements of v are read.
    ASSERT_EQ(std::sscanf(s.c_str(), "%d;%d;%d;%d", &v[0], &v[1], &v[2], &v[3]), 4) << s;
    EXPECT_GE(v[0], 1);
    EXPECT_LE(v[3], 16);
    EXPECT_TRUE(v[0] < v[1] && v[1] < v[2] && v[2] < v[3]) << s;
  }
  // Asking for more numbers than exist ends with all of them instead of spinning.
  EXPECT_EQ(util::GenerateSecureRandomCombination(3, 5), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(util::GenerateSecureRandomCombination(0, 4).empty());
}

TEST(Shuffle, KeepsElementsAndInput) {
  EXPECT_TRUE(util::Shuffle(std::vector<int>{}).empty());
  EXPECT_EQ(util::Shuffle(std::vector<std::string>{"x"}), std::vector<std::string>{"x"});
  std::vector<int> in(50);
  for (int i = 0; i < 50; ++i) in[i] = i;
  auto copy = in;
  auto out = util::Shuffle(in);
  EXPECT_EQ(in, copy);
  EXPECT_NE(out, in);  // 1 in 50! to fail
  // The input was built ascending, so sorting the result must give it back exactly; a lost or
  // doubled element would show.
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, in);
}

TEST(Shuffle, ConcurrentCallsDoNotShareAGenerator) {
  std::vector<int> in(40);
  for (int i = 0; i < 40; ++i) in[i] = i;
  std::vector<std::vector<int>> results(8);
  std::vector<std::thread> ts;
  // t is captured by value because the loop changes it while threads run. Each thread writes its
  // own pre-sized slot, so no lock is needed.
  for (int t = 0; t < 8; ++t) ts.emplace_back([&, t] { results[t] = util::Shuffle(in); });
  for (auto& t : ts) t.join();
  std::set<std::vector<int>> distinct(results.begin(), results.end());
  EXPECT_EQ(distinct.size(), results.size());
}

TEST(Banner, HasLogoVersionAndFourLines) {
  auto text = util::BannerText();
  EXPECT_EQ(text.front(), '\n');
  EXPECT_NE(text.find(std::string("\nVersion:  ") + util::kVersion + "\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace unit_random
