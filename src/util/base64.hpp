#pragma once
// Standard base64 (RFC 4648 alphabet, padded).
#include <cstddef>
#include <string>
#include <string_view>

#include "domain/error.hpp"

namespace util {

std::string Base64Encode(std::string_view bytes);
// Strict decoding of padded standard base64; line breaks are skipped. Fails
// with "illegal base64 data at input byte N".
domain::Result<std::string> Base64Decode(std::string_view text);

// Base64Decode over a text that arrives in pieces, for texts too large to
// hold whole: the same rules and the same failures, N counted from the start
// of the whole text.
class Base64Decoder {
 public:
  // Appends the bytes of every whole quartet seen so far to `out`.
  domain::Error Feed(std::string_view text, std::string& out);
  // The text has ended: fails when it stopped inside a quartet.
  domain::Error End() const;

 private:
  std::string pending_;   // checked characters of the quartet not yet whole
  std::size_t seen_ = 0;  // characters fed so far
  std::size_t pad_ = 0;   // '=' seen: only more of them may follow
};

}  // namespace util
