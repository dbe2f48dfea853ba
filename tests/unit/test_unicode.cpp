/*
 * Checks trimming and caseless comparison of UTF-8 text, including bytes that are not valid UTF-8.
 * Each test runs its own table and shares nothing with the other.
 */
#include <gtest/gtest.h>

#include "util/unicode.hpp"

namespace unit_unicode {

TEST(Unicode, TrimsUnicodeWhiteSpace) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n x \v\f", "x"},
      {"\u00a0\u2003kata\u3000\u2028", "kata"},
      {"\u200bx", "\u200bx"},  // zero-width space is not white space
      {"   ", ""},
      {"", ""},
      {"\xff a \xfe", "\xff a \xfe"},  // ill-formed bytes stop the trim
  };
  for (const auto& c : cases) EXPECT_EQ(util::TrimUnicodeSpace(c.in), c.want) << c.in;
}

TEST(Unicode, ComparesUnderSimpleCaseFolding) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Jakarta", "jAKARTA", true},
      {"ÄPFEL", "äpfel", true},
      {"ΣΟΦΙΑ", "σοφια", true},
      {"Straße", "STRASSE", false},  // simple folding has no expansions
      {"ǅ", "ǆ", true},
      {"abc", "abcd", false},
      {"", "", true},
      {"\xff", "\xff", true},
      {"\xff", "\xfe", false},
      {"i", "İ", false},
  };
  // Ill-formed bytes compare as themselves: if both were decoded to the replacement character,
  // \xff and \xfe would come out equal.
  for (const auto& c : cases) EXPECT_EQ(util::EqualSimpleFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace unit_unicode
