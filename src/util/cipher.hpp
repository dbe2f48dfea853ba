#pragma once
// The two ciphers of the server.
//
// Field cipher (question and option texts in the database): AES-GCM with a
// 12-byte nonce and 16-byte tag, stored as base64(nonce | ciphertext | tag).
// The key is the deployment's DB_SECURE_ENCRYPT_KEY (config Database.EncryptKey,
// 32 bytes for AES-256); build one FieldCipher from the config and share it.
//
// Backup cipher: AES-CFB128 (key length picks AES-128/192/256), stored as
// base64(iv | ciphertext), no integrity check; the key is passed by the caller.
#include <memory>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "domain/error.hpp"
#include "util/base64.hpp"

namespace util {

// Gives the stored form, or an error (bad key size, random source failure).
domain::Result<std::string> EncryptDB(std::string_view key, std::string_view text);
// Gives the text. On any failure the result holds the input unchanged in
// `value` together with the error, so unenciphered columns read back as stored.
domain::Result<std::string> DecryptDB(std::string_view key, std::string_view stored);

// The field cipher bound to the configured key. Holds only the key; safe to
// share between threads.
class FieldCipher {
 public:
  explicit FieldCipher(std::string key) : key_(std::move(key)) {}
  static FieldCipher FromConfig(const config::Config& cfg) { return FieldCipher(cfg.Database.EncryptKey); }

  domain::Result<std::string> EncryptDB(std::string_view text) const { return util::EncryptDB(key_, text); }
  domain::Result<std::string> DecryptDB(std::string_view stored) const { return util::DecryptDB(key_, stored); }

 private:
  std::string key_;
};

// "could not create new cipher: ..." for a key that is not 16, 24 or 32
// bytes; "could not encrypt: ..." when the random source fails.
domain::Result<std::string> EncryptAES(std::string_view message, std::string_view key);
// "could not base64 decode: ...", "could not create new cipher: ...",
// "invalid ciphertext block size" (fewer than 16 bytes). A wrong key gives
// wrong text, not an error.
domain::Result<std::string> DecryptAES(std::string_view key, std::string_view stored);

// DecryptAES over a stored text that arrives in pieces: plain bytes come out
// as the text goes in, so neither is ever held whole. The same failures; a
// failure ends the reading, and the bytes given out before it are not to be
// trusted.
class AESDecryptStream {
 public:
  AESDecryptStream();
  ~AESDecryptStream();
  AESDecryptStream(const AESDecryptStream&) = delete;
  AESDecryptStream& operator=(const AESDecryptStream&) = delete;

  // "could not create new cipher: ..." for a key AES cannot take.
  domain::Error Open(std::string_view key);
  // Appends the plain bytes of `text` to `plain`.
  domain::Error Feed(std::string_view text, std::string& plain);
  // The text has ended.
  domain::Error End() const;

 private:
  struct State;
  std::unique_ptr<State> st_;
};

}  // namespace util
