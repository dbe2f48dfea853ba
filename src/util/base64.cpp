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

domain::Error Base64Decoder::Feed(std::string_view text, std::string& out) {
  // EVP_DecodeBlock is lenient (whitespace, stray '=' inside the data), so
  // the text is checked here first.
  const std::size_t start = seen_;
  seen_ += text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding only closes the last quartet, at most two of it.
      if (++pad_ > 2) return Illegal(start + i);
      pending_ += c;
      continue;
    }
    if (pad_ > 0 || !IsB64(c)) return Illegal(start + i);
    pending_ += c;
  }
  const std::size_t whole = pending_.size() / 4 * 4;
  if (whole == 0) return {};
  // Padding stands only in the last quartet decoded.
  const std::size_t pad = whole == pending_.size() ? pad_ : 0;
  const std::size_t at = out.size();
  out.resize(at + whole / 4 * 3);
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                          reinterpret_cast<const unsigned char*>(pending_.data()), static_cast<int>(whole));
  if (n < 0) return Illegal(0);
  // EVP_DecodeBlock counts the padding as decoded zero bytes.
  out.resize(at + static_cast<std::size_t>(n) - pad);
  pending_.erase(0, whole);
  return {};
}

domain::Error Base64Decoder::End() const {
  if (!pending_.empty()) return Illegal(seen_);
  return {};
}

domain::Result<std::string> Base64Decode(std::string_view text) {
  Base64Decoder d;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  // Fed in pieces, so the decoder's pending text stays small: a large text
  // (a photo) is never held twice.
  constexpr std::size_t kPiece = 64 << 10;
  for (std::size_t at = 0; at < text.size(); at += kPiece)
    if (auto err = d.Feed(text.substr(at, kPiece), out)) return err;
  if (auto err = d.End()) return err;
  return out;
}

}  // namespace util
