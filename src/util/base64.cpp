#include "util/base64.hpp"

#include <openssl/evp.h>

namespace util {

std::string Base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

namespace {
bool IsB64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
domain::Error Illegal(std::size_t at) {
  return domain::Error::New("illegal base64 data at input byte " + std::to_string(at));
}
}  // namespace

domain::Result<std::string> Base64Decode(std::string_view text) {
  // EVP_DecodeBlock is lenient (whitespace, stray '=' inside the data), so
  // the text is checked here first.
  std::string clean;
  clean.reserve(text.size());
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding only closes the last quartet, at most two of it.
      if (++pad > 2) return Illegal(i);
      clean += c;
      continue;
    }
    if (pad > 0 || !IsB64(c)) return Illegal(i);
    clean += c;
  }
  if (clean.size() % 4 != 0) return Illegal(text.size());
  if (clean.empty()) return std::string();

  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return Illegal(0);
  // EVP_DecodeBlock counts the padding as decoded zero bytes.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace util
