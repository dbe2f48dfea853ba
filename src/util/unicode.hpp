#pragma once
// Text compared as people read it: Unicode white space and simple case
// folding (ICU), never ASCII-only. Ill-formed UTF-8 is kept byte for byte and
// only ever equals the same bytes.
#include <string>
#include <string_view>

namespace util {

// The text without leading and trailing code points of the Unicode
// White_Space property (U+00A0, U+3000 and the like included).
std::string_view TrimUnicodeSpace(std::string_view s);

// Whether the two texts are equal code point by code point after Unicode
// simple case folding ("ÄPFEL" equals "äpfel"; no expansions such as ß -> ss).
bool EqualSimpleFold(std::string_view a, std::string_view b);

}  // namespace util
