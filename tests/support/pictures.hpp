#pragma once
// Pictures made for tests: PNGs of any colour type, depth and interlacing,
// and JPEGs of smooth gradients, baseline, progressive or with a scan per
// component; and stb's reading of a picture, an independent decoder to
// compare with.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvtest::pictures {

struct PngShape {
  const char* name;
  std::uint32_t w, h;
  int color_type, depth;
  bool interlaced = false, trns = false;
  bool zeros = false;  // every sample 0 (a few hundred bytes per megapixel) instead of noise
};
std::string Png(const PngShape& shape, unsigned seed = 1);

struct JpegShape {
  const char* name;
  std::uint32_t w, h;
  int components;  // 1 grey, 3 colour, 4 CMYK
  bool progressive = false, separate_scans = false;
  bool scan_per_band = false;  // progressive, a scan for each coefficient of each component: ~190 scans
};
std::string Jpeg(const JpegShape& shape);

struct Pixels {
  std::uint32_t w = 0, h = 0;
  int channels = 0;
  std::vector<unsigned char> data;
};
// stb's reading of the bytes with `channels` channels (empty when it fails).
Pixels Stb(std::string_view bytes, int channels);

}  // namespace qvtest::pictures
