/*
 * Reduces a text to lower-case ASCII in two passes. Slug decodes the UTF-8 and rewrites each code
 * point into an intermediate string, through a fixed table or else ICU's compatibility
 * decomposition. It then lower-cases, collapses and trims that string byte by byte, which works
 * because the first pass leaves only ASCII.
 */
#include "util/slug.hpp"

#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "util/unicode.hpp"

namespace util {

namespace {

// Letters that have no decomposition into ASCII.
std::string_view Special(UChar32 c) {
  switch (c) {
    case 0x00DF: return "ss";
    case 0x1E9E: return "SS";
    case 0x00E6: return "ae";
    case 0x00C6: return "AE";
    case 0x0153: return "oe";
    case 0x0152: return "OE";
    case 0x00F8: return "o";
    case 0x00D8: return "O";
    case 0x0111: case 0x00F0: return "d";
    case 0x0110: case 0x00D0: return "D";
    case 0x00FE: return "th";
    case 0x00DE: return "TH";
    case 0x0142: return "l";
    case 0x0141: return "L";
    case 0x0131: return "i";
    case 0x0127: return "h";
    case 0x0126: return "H";
    default: return {};
  }
}

// The ASCII part of the code point's compatibility decomposition ("é" -> "e",
// "ﬁ" -> "fi", "Ａ" -> "A"); "" when it has none.
void AppendAscii(std::string& out, UChar32 c) {
  if (auto s = Special(c); !s.empty()) {
    out += s;
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkd = unorm2_getNFKDInstance(&status);
  if (U_FAILURE(status)) return;
  UChar buf[32];
  // Without a decomposition n is negative, and one too long for buf sets a failure status; both
  // append nothing. "é" gives "e" and U+0301, of which only "e" is below 0x80.
  int32_t n = unorm2_getDecomposition(nfkd, c, buf, 32, &status);
  if (U_FAILURE(status) || n <= 0) return;
  for (int32_t i = 0; i < n; ++i)
    if (buf[i] < 0x80) out += static_cast<char>(buf[i]);
}

}  // namespace

std::string Slug(std::string_view text) {
  text = TrimUnicodeSpace(text);
  std::string ascii;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < len;) {
    UChar32 c;
    // U8_NEXT itself moves i past the sequence, so the loop header has no step.
    U8_NEXT(bytes, i, len, c);
    if (c < 0) continue;  // not UTF-8: dropped
    if (c == '&') ascii += "and";
    else if (c == '@') ascii += "at";
    else if (c == '"' || c == '\'' || c == 0x2019) continue;
    else if (c >= 0x2012 && c <= 0x2015) ascii += '-';
    else if (c < 0x80) ascii += static_cast<char>(c);
    else AppendAscii(ascii, c);
  }
  std::string out;
  for (char ch : ascii) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
    if (!keep) ch = '-';
    // Tested after the replacement above, so the spaces in "a - b" count as dashes and it becomes
    // "a-b". Runs of "_" stay.
    if (ch == '-' && !out.empty() && out.back() == '-') continue;
    out += ch;
  }
  auto trim = [](char ch) { return ch == '-' || ch == '_'; };
  // A text of nothing but "-" and "_" ends with b == e and gives "".
  std::size_t b = 0, e = out.size();
  while (b < e && trim(out[b])) ++b;
  while (e > b && trim(out[e - 1])) --e;
  return out.substr(b, e - b);
}

}  // namespace util
