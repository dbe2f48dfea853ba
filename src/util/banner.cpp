/*
 * Joins the fixed texts and the release string into one banner, then writes it in a single
 * insertion and flushes, so it shows at once even when standard output is buffered.
 */
#include "util/banner.hpp"

#include <iostream>

namespace util {

namespace {
// The raw string starts with a line break and ends without one, which is why BannerText adds a
// break after it.
constexpr const char* kLogo = R"(
  ___  _   _  ___  ____ __     __ _    _   _ _____    ____ ____ _____
 / _ \| | | |/ _ \|  _ \\ \   / // \  | \ | | ____|  / ___| __ )_   _|
| | | | | | | | | | |_) |\ \ / // _ \ |  \| |  _|   | |   |  _ \ | |
| |_| | |_| | |_| |  _ <  \ V // ___ \| |\  | |___  | |___| |_) || |
 \__\_\\___/ \___/|_| \_\  \_//_/   \_\_| \_|_____|  \____|____/ |_|)";
constexpr const char* kCredit = "Quorvane CBT, built by the Quorvane team for schools";
constexpr const char* kMotto = "Fair exams, calm pupils, quick results.";
}  // namespace

std::string BannerText() {
  std::string out;
  out += kLogo;
  out += '\n';
  out += kCredit;
  out += '\n';
  // Two spaces after the colon: the label and the release are printed as two items.
  out += "Version:  ";
  out += kVersion;
  out += '\n';
  out += kMotto;
  out += '\n';
  return out;
}

void GoQuorvane() { std::cout << BannerText() << std::flush; }

}  // namespace util
