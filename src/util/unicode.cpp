#include "util/unicode.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace util {

namespace {

const std::uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// The next code point folded, or for an ill-formed sequence a value above the
// code space that carries its first byte, so that it matches only itself.
UChar32 NextFolded(std::string_view s, std::int32_t& i) {
  const std::int32_t start = i;
  const auto len = static_cast<std::int32_t>(s.size());
  UChar32 c;
  U8_NEXT(Bytes(s), i, len, c);
  if (c < 0) return 0x110000 + Bytes(s)[start];
  return u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

}  // namespace

std::string_view TrimUnicodeSpace(std::string_view s) {
  const auto len = static_cast<std::int32_t>(s.size());
  std::int32_t begin = 0;
  while (begin < len) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(Bytes(s), next, len, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = len;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(Bytes(s), begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool EqualSimpleFold(std::string_view a, std::string_view b) {
  std::int32_t i = 0, j = 0;
  const auto na = static_cast<std::int32_t>(a.size());
  const auto nb = static_cast<std::int32_t>(b.size());
  while (i < na && j < nb)
    if (NextFolded(a, i) != NextFolded(b, j)) return false;
  return i == na && j == nb;
}

}  // namespace util
