#pragma once
// File-name slugs: "Tryout & Remedial-2024-05-02" becomes
// "tryout-and-remedial-2024-05-02".
#include <string>
#include <string_view>

namespace util {

// Trims; "&" -> "and", "@" -> "at"; quotes and apostrophes dropped; figure,
// en and em dashes and the horizontal bar -> "-"; other non-ASCII letters
// reduced to ASCII ("é" -> "e", "ß" -> "ss"; what has no ASCII form is
// removed); lower-cased; anything but a-z, 0-9, "-" and "_" -> "-"; runs of
// "-" collapsed; "-" and "_" trimmed at both ends.
std::string Slug(std::string_view text);

}  // namespace util
