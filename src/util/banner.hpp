#pragma once
// The release string of this build and the start-up banner.
#include <string>

namespace util {

inline constexpr const char* kVersion = "1.0.0";

// The banner text: logo (opening with an empty line), credit line,
// "Version:  <release>", motto; each followed by a line break.
std::string BannerText();
// Writes BannerText() to standard output.
void GoQuorvane();

}  // namespace util
