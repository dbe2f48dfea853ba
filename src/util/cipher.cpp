/*
 * Encrypts and decrypts texts with AES through OpenSSL and carries the result as base64. EncryptDB
 * and DecryptDB use GCM, whose tag makes an altered text or a wrong key fail; EncryptAES,
 * DecryptAES and AESDecryptStream use CFB, which has no such check. In both forms the random nonce
 * or IV travels in front of the ciphertext, so a reader needs only the key. AESDecryptStream is
 * driven as Open, then Feed for each piece, then End, and keeps its progress in State between the
 * calls.
 */
#include "util/cipher.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "util/base64.hpp"

namespace util {

namespace {

// These sizes fix the stored layout; changing one makes texts already stored unreadable.
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr int kIvSize = 16;

using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
CtxPtr NewCtx() { return CtxPtr(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

domain::Error KeySizeError(std::size_t n) {
  return domain::Error::New("crypto/aes: invalid key size " + std::to_string(n));
}

// Picks the AES variant from the key length in bytes; null means the length is unusable, and
// callers must turn that into KeySizeError before touching OpenSSL.
const EVP_CIPHER* GcmFor(std::size_t key_len) {
  switch (key_len) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
  }
}

const EVP_CIPHER* CfbFor(std::size_t key_len) {
  switch (key_len) {
    case 16: return EVP_aes_128_cfb128();
    case 24: return EVP_aes_192_cfb128();
    case 32: return EVP_aes_256_cfb128();
    default: return nullptr;
  }
}

const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

domain::Error OpenSslError(const char* what) { return domain::Error::New(std::string("cipher: ") + what); }

// Runs CFB in one direction over `in`.
bool RunCfb(const EVP_CIPHER* c, std::string_view key, const unsigned char* iv, std::string_view in,
            std::string& out, bool encrypt) {
  auto ctx = NewCtx();
  if (!ctx || EVP_CipherInit_ex(ctx.get(), c, nullptr, U(key), iv, encrypt ? 1 : 0) != 1) return false;
  // CFB works as a stream without padding, so the output is exactly as long as the input.
  out.assign(in.size(), '\0');
  int len = 0;
  // Empty input skips the update and leaves len at 0, giving an empty result.
  if (!in.empty() && EVP_CipherUpdate(ctx.get(), U(out), &len, U(in), static_cast<int>(in.size())) != 1) return false;
  int fin = 0;
  if (EVP_CipherFinal_ex(ctx.get(), U(out) + len, &fin) != 1) return false;
  out.resize(static_cast<std::size_t>(len + fin));
  return true;
}

}  // namespace

domain::Result<std::string> EncryptDB(std::string_view key, std::string_view text) {
  const EVP_CIPHER* c = GcmFor(key.size());
  if (!c) return KeySizeError(key.size());

  // One buffer holds nonce, ciphertext and tag in their stored order: a 5-byte text takes 12 + 5 +
  // 16 = 33 bytes, which become 44 base64 characters.
  std::string buf(kNonceSize + text.size() + kTagSize, '\0');
  unsigned char* nonce = U(buf);
  // GCM must not see the same nonce twice under one key, so each call draws a new one; equal texts
  // therefore give different stored forms.
  if (RAND_bytes(nonce, kNonceSize) != 1) return domain::Error::New("could not read random nonce");

  auto ctx = NewCtx();
  // The cipher is chosen first, then the nonce length, and only then are key and nonce loaded,
  // because the length has to be settled before the nonce is read.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), c, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, U(key), nonce) != 1)
    return OpenSslError("init failed");
  int len = 0;
  if (!text.empty() &&
      EVP_EncryptUpdate(ctx.get(), nonce + kNonceSize, &len, U(text), static_cast<int>(text.size())) != 1)
    return OpenSslError("encrypt failed");
  int fin = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), nonce + kNonceSize + len, &fin) != 1) return OpenSslError("encrypt failed");
  // The tag exists only after the final step, and it goes right behind the ciphertext.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, nonce + kNonceSize + text.size()) != 1)
    return OpenSslError("tag failed");
  return Base64Encode(buf);
}

domain::Result<std::string> DecryptDB(std::string_view key, std::string_view stored) {
  // Puts the untouched input beside the error, so a caller that ignores the error still gets the
  // stored text.
  auto fail = [&](domain::Error e) {
    domain::Result<std::string> r(std::move(e));
    r.value = std::string(stored);
    return r;
  };
  const EVP_CIPHER* c = GcmFor(key.size());
  if (!c) return fail(KeySizeError(key.size()));

  auto decoded = Base64Decode(stored);
  if (!decoded.ok()) return fail(decoded.err);
  const std::string& raw = decoded.value;
  if (raw.size() < static_cast<std::size_t>(kNonceSize)) return fail(domain::Error::New("ciphertext too short"));
  // 12 to 27 bytes hold a nonce but no room for a full tag. Exactly 28 bytes pass, as the
  // encryption of an empty text. Without this check the body length below would wrap around.
  if (raw.size() < static_cast<std::size_t>(kNonceSize + kTagSize))
    return fail(domain::Error::New("cipher: message authentication failed"));

  const auto* nonce = reinterpret_cast<const unsigned char*>(raw.data());
  std::string_view body(raw.data() + kNonceSize, raw.size() - kNonceSize - kTagSize);
  // A copy, because the control call takes a non-const pointer.
  std::string tag(raw.data() + raw.size() - kTagSize, kTagSize);

  auto ctx = NewCtx();
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), c, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, U(key), nonce) != 1)
    return fail(OpenSslError("init failed"));
  std::string out(body.size(), '\0');
  int len = 0;
  if (!body.empty() && EVP_DecryptUpdate(ctx.get(), U(out), &len, U(body), static_cast<int>(body.size())) != 1)
    return fail(domain::Error::New("cipher: message authentication failed"));
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1)
    return fail(OpenSslError("tag failed"));
  int fin = 0;
  // The final step compares the tag, so it must be set before this point. Until it succeeds, the
  // bytes in `out` are unverified; on failure they are dropped and the input is returned instead.
  if (EVP_DecryptFinal_ex(ctx.get(), U(out) + len, &fin) != 1)
    return fail(domain::Error::New("cipher: message authentication failed"));
  out.resize(static_cast<std::size_t>(len + fin));
  return out;
}

// The message comes first here but the key comes first in DecryptAES; both are string views, so
// swapped arguments still compile.
domain::Result<std::string> EncryptAES(std::string_view message, std::string_view key) {
  const EVP_CIPHER* c = CfbFor(key.size());
  if (!c) return domain::Error::New("could not create new cipher: " + KeySizeError(key.size()).Text());
  unsigned char iv[kIvSize];
  if (RAND_bytes(iv, kIvSize) != 1) return domain::Error::New("could not encrypt: random source failed");
  std::string ct;
  if (!RunCfb(c, key, iv, message, ct, true)) return domain::Error::New("could not encrypt: cipher failed");
  std::string buf(reinterpret_cast<const char*>(iv), kIvSize);
  buf += ct;
  return Base64Encode(buf);
}

domain::Result<std::string> DecryptAES(std::string_view key, std::string_view stored) {
  // Decoding comes before the key check, so when both are bad the base64 error is the one
  // reported.
  auto decoded = Base64Decode(stored);
  if (!decoded.ok()) return domain::Error::New("could not base64 decode: " + decoded.err.Text());
  const EVP_CIPHER* c = CfbFor(key.size());
  if (!c) return domain::Error::New("could not create new cipher: " + KeySizeError(key.size()).Text());
  const std::string& raw = decoded.value;
  // Exactly 16 bytes is valid: an IV alone decrypts to an empty text.
  if (raw.size() < static_cast<std::size_t>(kIvSize)) return domain::Error::New("invalid ciphertext block size");
  std::string out;
  if (!RunCfb(c, key, reinterpret_cast<const unsigned char*>(raw.data()),
              std::string_view(raw).substr(kIvSize), out, false))
    return domain::Error::New("could not decrypt: cipher failed");
  return out;
}

// What must survive between Feed calls. The key is kept because the context cannot be set up until
// the IV has arrived, possibly several pieces later.
struct AESDecryptStream::State {
  std::string key;
  const EVP_CIPHER* cipher = nullptr;
  CtxPtr ctx{nullptr, &EVP_CIPHER_CTX_free};
  Base64Decoder text;
  std::string raw;          // decoded bytes waiting: the IV until it is whole
  std::size_t decoded = 0;  // bytes decoded in all
};

AESDecryptStream::AESDecryptStream() : st_(std::make_unique<State>()) {}
AESDecryptStream::~AESDecryptStream() = default;

// Must succeed before the first Feed, which refuses to run without a cipher.
domain::Error AESDecryptStream::Open(std::string_view key) {
  st_->cipher = CfbFor(key.size());
  if (!st_->cipher) return domain::Error::New("could not create new cipher: " + KeySizeError(key.size()).Text());
  st_->key.assign(key);
  return {};
}

domain::Error AESDecryptStream::Feed(std::string_view text, std::string& plain) {
  State& s = *st_;
  if (!s.cipher) return domain::Error::New("could not decrypt: cipher not opened");
  const std::size_t before = s.raw.size();
  if (auto err = s.text.Feed(text, s.raw)) return domain::Error::New("could not base64 decode: " + err.Text());
  // Adds only the bytes this piece produced, since `raw` may still hold part of the IV from
  // earlier calls.
  s.decoded += s.raw.size() - before;
  // No context yet means the IV is still being gathered. A first piece of 8 characters gives 6
  // bytes and waits; 16 more make 18 bytes, so 16 become the IV and 2 are decrypted below.
  if (!s.ctx) {
    if (s.raw.size() < static_cast<std::size_t>(kIvSize)) return {};
    s.ctx = NewCtx();
    if (!s.ctx || EVP_DecryptInit_ex(s.ctx.get(), s.cipher, nullptr, U(s.key), U(s.raw)) != 1)
      return domain::Error::New("could not decrypt: cipher failed");
    s.raw.erase(0, kIvSize);
  }
  if (s.raw.empty()) return {};
  // Output goes behind what `plain` already holds, so a caller may pass the same string each time
  // or empty it between calls.
  const std::size_t at = plain.size();
  plain.resize(at + s.raw.size());
  int len = 0;
  if (EVP_DecryptUpdate(s.ctx.get(), reinterpret_cast<unsigned char*>(plain.data() + at), &len, U(s.raw),
                        static_cast<int>(s.raw.size())) != 1)
    return domain::Error::New("could not decrypt: cipher failed");
  plain.resize(at + static_cast<std::size_t>(len));
  s.raw.clear();
  return {};
}

domain::Error AESDecryptStream::End() const {
  if (auto err = st_->text.End()) return domain::Error::New("could not base64 decode: " + err.Text());
  // Tests the running total rather than `raw`, which is emptied as bytes are decrypted. No final
  // cipher step is needed, as CFB holds no bytes back.
  if (st_->decoded < static_cast<std::size_t>(kIvSize)) return domain::Error::New("invalid ciphertext block size");
  return {};
}

}  // namespace util
