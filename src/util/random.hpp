#pragma once
// Random tokens and combinations, the token hash and shuffling.
#include <chrono>
#include <cstdint>
#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// n characters drawn uniformly from "0-9A-Za-z-" by the cryptographic random
// source; the empty text if the source fails.
std::string GenerateRandomString(std::size_t n);

// SHA-256 of the text's bytes as 64 lower-case hex characters.
std::string GetHash(std::string_view text);

// k distinct numbers of 1..n, ascending, from the cryptographic random
// source. k is capped at n; n below 1 gives an empty list.
std::vector<int> GenerateSecureRandomCombination(int n, int k);
// Four distinct numbers of 1..16, ascending, joined by ";" ("2;7;11;16").
std::string GenerateStrSecureRandomCombination();

namespace random_detail {
// The calling thread's fast generator, seeded once on first use; seeding one
// per call cost more than the shuffles themselves.
std::mt19937_64& ThreadGenerator();
}  // namespace random_detail

// A new list with the elements of `in` in random order; `in` is unchanged.
// Not for secrets: the generator is a fast one per thread.
template <class T>
std::vector<T> Shuffle(const std::vector<T>& in) {
  std::vector<T> out = in;
  std::shuffle(out.begin(), out.end(), random_detail::ThreadGenerator());
  return out;
}

}  // namespace util
