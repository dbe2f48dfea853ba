#include "util/ids.hpp"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace util {

namespace {

void RandomBytes(unsigned char* out, int n) {
  // The system random source does not fail on a working machine; if it ever
  // does, no id may be made from predictable bytes.
  if (RAND_bytes(out, n) != 1) throw std::runtime_error("random source failed");
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// 128 bits as 26 Crockford base32 digits (the first digit carries the top 3
// bits).
std::string Crockford(const std::array<unsigned char, 16>& b) {
  static constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string out(26, '0');
  // Walk the 130-bit window (2 leading zero bits) five bits at a time.
  for (int d = 0; d < 26; ++d) {
    int bit = d * 5 - 2;  // index of the digit's first bit within the 128 bits
    int v = 0;
    for (int k = 0; k < 5; ++k) {
      int pos = bit + k;
      int bitval = 0;
      if (pos >= 0) bitval = (b[pos / 8] >> (7 - pos % 8)) & 1;
      v = (v << 1) | bitval;
    }
    out[d] = kCrockford[v];
  }
  return out;
}

}  // namespace

std::string NewUUID() {
  std::array<unsigned char, 16> b{};
  RandomBytes(b.data(), static_cast<int>(b.size()));
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0f];
  }
  return out;
}

std::string NewULID() {
  static std::mutex mu;
  static std::uint64_t last_ms = 0;
  static std::array<unsigned char, 10> last_rand{};

  auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::array<unsigned char, 10> rnd{};
  {
    std::lock_guard<std::mutex> lock(mu);
    // A clock stepped back must not make a later id sort first.
    if (ms < last_ms) ms = last_ms;
    bool bumped = false;
    if (ms == last_ms) {
      // Same millisecond: the next value after the last one keeps the order.
      rnd = last_rand;
      for (int i = 9; i >= 0; --i) {
        if (++rnd[i] != 0) {
          bumped = true;
          break;
        }
      }
    }
    if (!bumped) RandomBytes(rnd.data(), static_cast<int>(rnd.size()));
    last_ms = ms;
    last_rand = rnd;
  }

  // 128 bits: 48 of time, 80 of randomness.
  std::array<unsigned char, 16> b{};
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(ms >> (8 * (5 - i)));
  for (int i = 0; i < 10; ++i) b[6 + i] = rnd[i];
  return Crockford(b);
}

std::string NewRandomULID() {
  std::array<unsigned char, 16> b{};
  RandomBytes(b.data(), static_cast<int>(b.size()));
  return Crockford(b);
}

bool IsUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!IsLowerHex(s[i])) {
      return false;
    }
  }
  return true;
}

bool IsUUID4(std::string_view s) {
  if (!IsUUID(s)) return false;
  char variant = s[19];
  return s[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

}  // namespace util
