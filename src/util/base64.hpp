#pragma once
// Standard base64 (RFC 4648 alphabet, padded).
#include <string>
#include <string_view>

#include "domain/error.hpp"

namespace util {

std::string Base64Encode(std::string_view bytes);
// Strict decoding of padded standard base64; line breaks are skipped. Fails
// with "illegal base64 data at input byte N".
domain::Result<std::string> Base64Decode(std::string_view text);

}  // namespace util
