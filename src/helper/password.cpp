/*
 * Hashes and checks passwords with libxcrypt's bcrypt. A new hash goes from a length and NUL test
 * through a random salt to crypt_rn; the batch form runs that same path on several threads that
 * share an atomic index. A check runs crypt_rn again with the stored hash as its setting and
 * compares the two texts, and the dummy check sends a hash made here down that path.
 */
#include "helper/password.hpp"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace helper {
namespace {

bool Acceptable(std::string_view password) {
  return password.size() <= kMaxPasswordBytes && password.find('\0') == std::string_view::npos;
}

}  // namespace

domain::Result<std::string> HashPassword(std::string_view password) {
  if (password.size() > kMaxPasswordBytes)
    return domain::Error::New("password terlalu panjang, maksimal 72 byte");
  if (password.find('\0') != std::string_view::npos)
    return domain::Error::New("password tidak boleh mengandung karakter NUL");
  unsigned char rnd[16];
  if (RAND_bytes(rnd, sizeof rnd) != 1) return domain::Error::New("bcrypt: random source failed");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2a$", kBcryptCost, reinterpret_cast<const char*>(rnd), sizeof rnd, setting,
                        sizeof setting))
    return domain::Error::New("bcrypt: cannot make salt");
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  // crypt_rn needs a NUL-terminated text, which a string_view does not promise; hence this copy,
  // wiped right after use.
  std::string pw(password);
  const char* out = crypt_rn(pw.c_str(), setting, data.get(), sizeof(crypt_data));
  OPENSSL_cleanse(pw.data(), pw.size());
  if (!out || out[0] == '*') return domain::Error::New("bcrypt: hashing failed");
  return std::string(out);
}

domain::Result<std::vector<std::string>> HashPasswords(const domain::Context& ctx,
                                                       const std::vector<std::string>& passwords) {
  // One slot per password exists before any thread starts, so each thread writes only its own
  // elements without a lock and the input order is kept.
  std::vector<domain::Result<std::string>> hashes(passwords.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> late{false};
  auto work = [&] {
    // fetch_add gives each index to exactly one thread; a thread stops when its index reaches the
    // end.
    for (std::size_t i; (i = next.fetch_add(1)) < passwords.size();) {
      if (ctx.Expired()) {
        late = true;
        return;
      }
      hashes[i] = HashPassword(passwords[i]);
    }
  };
  // hardware_concurrency may answer 0, which max lifts to 1. The caller works too: 8 cores and 3
  // passwords start 2 threads.
  unsigned n = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < n && t < passwords.size(); ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  if (late) return domain::Error::New("context deadline exceeded");
  std::vector<std::string> out;
  out.reserve(passwords.size());
  for (auto& h : hashes) {
    if (!h.ok()) return h.err;
    out.push_back(std::move(h.value));
  }
  return out;
}

bool CheckPassword(std::string_view password, std::string_view hash) {
  if (!Acceptable(password)) return false;
  if (hash.size() < 7 || hash[0] != '$' || hash[1] != '2') return false;
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  std::string pw(password), h(hash);
  // Method, cost and salt are read from the stored hash, so one made at another cost is checked at
  // that cost.
  const char* out = crypt_rn(pw.c_str(), h.c_str(), data.get(), sizeof(crypt_data));
  OPENSSL_cleanse(pw.data(), pw.size());
  if (!out || out[0] == '*') return false;
  std::size_t n = std::strlen(out);
  return n == h.size() && CRYPTO_memcmp(out, h.data(), n) == 0;
}

bool CheckPasswordDummy(std::string_view password) {
  // Made once, at the default cost, from a random password nobody knows.
  static const std::string dummy = [] {
    unsigned char rnd[24];
    RAND_bytes(rnd, sizeof rnd);
    std::string pw;
    for (unsigned char c : rnd) pw += static_cast<char>('a' + c % 26);
    auto h = HashPassword(pw);
    return h.ok() ? h.value : std::string("$2a$12$") + std::string(53, '.');
  }();
  CheckPassword(password, dummy);
  return false;
}

}  // namespace helper
