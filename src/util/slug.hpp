#pragma once
// File-name slugs: "Tryout & Remedial-2024-05-02" becomes
// "tryout-and-remedial-2024-05-02".
#include <string>
#include <string_view>

namespace util {

// Trims, spells "&" and "@" out, drops quotes and apostrophes, turns dashes
// into "-", strips accents (other non-ASCII letters become "-"), lower-cases,
// turns every character but a-z, 0-9, "-" and "_" into "-", collapses runs of
// "-" and trims "-" and "_" at both ends.
std::string Slug(std::string_view text);

}  // namespace util
