#pragma once
// Pictures made for tests: PNGs of any colour type, depth and interlacing,
// and JPEGs of smooth gradients or photo-like shading, baseline, progressive
// or with a scan per component; and stb's reading of a picture, an
// independent decoder to compare with.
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
  // Slow waves of shading and a camera's grain of `grain` levels instead of
  // the gradient: compresses as a phone's photo of a page does (4096 x 4096
  // with a grain of 5 at quality 92 is about 1.6 MB).
  bool photo = false;
  int grain = 0;
  int quality = 95;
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
