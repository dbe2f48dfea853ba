#include "util/slug.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "util/unicode.hpp"

namespace util {

std::string Slug(std::string_view text) {
  text = TrimUnicodeSpace(text);
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString decomposed = in;
  if (U_SUCCESS(status)) {
    icu::UnicodeString out = nfkd->normalize(in, status);
    if (U_SUCCESS(status)) decomposed = out;
  }
  std::string mid;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 cp = decomposed.char32At(i);
    i += U16_LENGTH(cp);
    switch (cp) {
      case '&': mid += "and"; continue;
      case '@': mid += "at"; continue;
      case '"': case '\'': case 0x2019: continue;
      case 0x2012: case 0x2013: case 0x2014: case 0x2015: mid += '-'; continue;
      default: break;
    }
    if (u_getCombiningClass(cp) != 0 || u_charType(cp) == U_NON_SPACING_MARK) continue;  // accents
    if (cp < 0x80) {
      char ch = static_cast<char>(cp);
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      mid += ch;
    } else {
      mid += '-';
    }
  }
  std::string out;
  for (char ch : mid) {
    bool keep = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
    char c = keep ? ch : '-';
    if (c == '-' && !out.empty() && out.back() == '-') continue;
    out += c;
  }
  std::size_t b = out.find_first_not_of("-_");
  if (b == std::string::npos) return {};
  std::size_t e = out.find_last_not_of("-_");
  return out.substr(b, e - b + 1);
}

}  // namespace util
