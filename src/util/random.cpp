#include "util/random.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>

namespace util {

namespace {
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-";
static_assert(kAlphabet.size() == 63);

// A uniform number of 0..n-1 (n >= 1) from the cryptographic source, by
// rejection so that no value is favoured; false if the source fails.
bool SecureBelow(std::uint32_t n, std::uint32_t& out) {
  const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % n + 1) % n;  // largest multiple of n, minus 1
  for (;;) {
    std::uint32_t v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) return false;
    if (v <= limit) {
      out = v % n;
      return true;
    }
  }
}
}  // namespace

std::string GenerateRandomString(std::size_t n) {
  std::string out;
  out.reserve(n);
  unsigned char buf[64];
  while (out.size() < n) {
    if (RAND_bytes(buf, sizeof buf) != 1) return "";
    for (unsigned char b : buf) {
      // 252 = 4 * 63: bytes above it are dropped so every character is equally likely.
      if (b >= 252) continue;
      out += kAlphabet[b % 63];
      if (out.size() == n) break;
    }
  }
  return out;
}

std::string GetHash(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0x0f];
  }
  return out;
}

std::vector<int> GenerateSecureRandomCombination(int n, int k) {
  if (n < 1 || k < 1) return {};
  if (k > n) k = n;  // more distinct numbers than exist would never finish
  std::set<int> picked;
  while (static_cast<int>(picked.size()) < k) {
    std::uint32_t v = 0;
    if (!SecureBelow(static_cast<std::uint32_t>(n), v)) return {};
    picked.insert(static_cast<int>(v) + 1);
  }
  return {picked.begin(), picked.end()};
}

std::string GenerateStrSecureRandomCombination() {
  auto c = GenerateSecureRandomCombination(16, 4);
  if (c.size() != 4) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d;%d;%d;%d", c[0], c[1], c[2], c[3]);
  return buf;
}

namespace random_detail {
std::mt19937_64& ThreadGenerator() {
  // A process-wide count mixed into every seed, so that two threads seeded in
  // the same nanosecond still seed differently.
  static std::atomic<std::uint64_t> seeded{0};
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    auto ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    auto counter = seeded.fetch_add(1, std::memory_order_relaxed);
    std::seed_seq seq{rd(), rd(), static_cast<unsigned>(ns), static_cast<unsigned>(ns >> 32),
                      static_cast<unsigned>(counter), static_cast<unsigned>(counter >> 32)};
    return std::mt19937_64(seq);
  }();
  return gen;
}
}  // namespace random_detail

}  // namespace util
