/*
 * Encodes test pictures in memory with libspng and libjpeg, and decodes pictures with stb into
 * plain samples. Png and Jpeg each turn a shape description into the bytes of a finished file, and
 * Stb takes such bytes back to pixels. The noise comes from fixed seeds, so a shape gives the same
 * samples on each run. A PNG that can't be encoded throws, while a picture stb can't read comes
 * back empty.
 */
#include "support/pictures.hpp"

#include <jpeglib.h>
#include <spng.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace qvtest::pictures {

namespace {

// Samples per pixel by PNG colour type; types 0 and 3 fall through to 1.
int Samples(int color_type) { return color_type == 2 ? 3 : color_type == 4 ? 2 : color_type == 6 ? 4 : 1; }

// The encoder hands over its output piece by piece; returning 0 tells it the write succeeded.
int Append(spng_ctx*, void* user, void* data, std::size_t n) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), n);
  return 0;
}

}  // namespace

std::string Png(const PngShape& s, unsigned seed) {
  // Rows are padded to whole bytes: 5 grey pixels of depth 1 take (5 + 7) / 8 = 1 byte, and 3 RGB
  // pixels of depth 16 take 18.
  const std::size_t row = (std::size_t{s.w} * Samples(s.color_type) * s.depth + 7) / 8;
  std::vector<unsigned char> px(row * s.h);
  if (!s.zeros) {
    std::mt19937 rng(seed);
    for (auto& b : px) b = static_cast<unsigned char>(rng());
    // At depth 8 a byte could name entry 255 while the palette has 16. Smaller depths need no such
    // step, as their palette covers every value an index can hold.
    if (s.color_type == 3 && s.depth == 8)
      for (auto& b : px) b %= 16;  // within the palette
  }
  std::string out;
  spng_ctx* e = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_png_stream(e, &Append, &out);
  spng_ihdr ihdr{s.w, s.h, static_cast<std::uint8_t>(s.depth), static_cast<std::uint8_t>(s.color_type), 0, 0,
                 static_cast<std::uint8_t>(s.interlaced ? 1 : 0)};
  spng_set_ihdr(e, &ihdr);
  if (s.color_type == 3) {
    spng_plte plte{};
    plte.n_entries = std::min(16u, 1u << s.depth);
    for (unsigned i = 0; i < plte.n_entries; ++i)
      plte.entries[i] = {static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 16),
                         static_cast<std::uint8_t>(i * 7), 255};
    spng_set_plte(e, &plte);
  }
  if (s.trns) {
    // A palette gets alpha per entry: the first is clear, the second partly so, the rest stay
    // opaque. Otherwise one colour, with 1 in each channel, is the transparent one.
    spng_trns t{};
    if (s.color_type == 3) {
      t.n_type3_entries = 2;
      t.type3_alpha[0] = 0;
      t.type3_alpha[1] = 120;
    } else {
      t.gray = t.red = t.green = t.blue = 1;
    }
    spng_set_trns(e, &t);
  }
  const int rc = spng_encode_image(e, px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  // Freed before the check so that the throw leaks nothing; the bytes are already in out.
  spng_ctx_free(e);
  if (rc) throw std::runtime_error(std::string("png ") + s.name + ": " + spng_strerror(rc));
  return out;
}

std::string Jpeg(const JpegShape& s) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The standard handler ends the process on a fatal error, so a bad shape stops the test program
  // instead of throwing.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = s.w;
  c.image_height = s.h;
  c.input_components = s.components;
  // Must be set before jpeg_set_defaults, which picks the file's colour space from it.
  c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, s.quality, TRUE);
  if (s.progressive) jpeg_simple_progression(&c);
  std::vector<jpeg_scan_info> scans;
  if (s.separate_scans)
    for (int i = 0; i < s.components; ++i) scans.push_back({1, {i, 0, 0, 0}, 0, 63, 0, 0});
  if (s.scan_per_band) {
    // Progressive files may mix components only in the scan of coefficient 0, so the other 63 get
    // a scan per component: 1 + 3 * 63 = 190 scans for a colour picture.
    scans.push_back({s.components, {0, 1, 2, 3}, 0, 0, 0, 0});
    for (int i = 0; i < s.components; ++i)
      for (int band = 1; band <= 63; ++band) scans.push_back({1, {i, 0, 0, 0}, band, band, 0, 0});
  }
  if (!scans.empty()) {
    // The encoder keeps this pointer, so scans must stay alive and unchanged until compression is
    // finished.
    c.scan_info = scans.data();
    c.num_scans = static_cast<int>(scans.size());
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(std::size_t{s.w} * s.components);
  std::vector<float> across, down;
  if (s.photo) {
    for (std::uint32_t x = 0; x < s.w; ++x)
      for (int k = 0; k < s.components; ++k) across.push_back(50.0f * std::sin(x / (90.0f + 13 * k) + k));
    for (std::uint32_t y = 0; y < s.h; ++y) down.push_back(40.0f * std::cos(y / 127.0f));
  }
  std::uint32_t grain = 2463534242u;  // xorshift
  while (c.next_scanline < c.image_height) {
    const std::uint32_t y = c.next_scanline;
    for (std::uint32_t x = 0; x < s.w; ++x)
      for (int k = 0; k < s.components; ++k) {
        const std::size_t i = x * s.components + k;
        if (!s.photo) {
          // The cast wraps the ramp at 256: x = 100, y = 0, k = 2 gives 450, stored as 194.
          row[i] = static_cast<unsigned char>((x * (k + 1) * 3 + y * (4 - k)) / 2);
          continue;
        }
        grain ^= grain << 13, grain ^= grain >> 17, grain ^= grain << 5;
        // Shading alone stays between 38 and 218. A grain of 5 adds -2 to 3, and a grain of 0 adds
        // nothing.
        const float v = 128 + across[i] + down[y] * (k == 1 ? -1 : 1) +
                        static_cast<float>(static_cast<int>(grain % static_cast<std::uint32_t>(s.grain + 1)) - s.grain / 2);
        row[i] = static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f));
      }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The library allocated mem with malloc and leaves it to the caller, so it is copied, then
  // freed.
  std::string out(reinterpret_cast<char*>(mem), size);
  std::free(mem);
  return out;
}

Pixels Stb(std::string_view bytes, int channels) {
  int w = 0, h = 0, n = 0;
  stbi_uc* d = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                     &w, &h, &n, channels);
  Pixels p;
  if (!d) return p;
  p = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), channels, {}};
  // stb has converted to the requested channel count, so that count sizes the buffer, not n, the
  // file's own.
  p.data.assign(d, d + std::size_t(w) * h * channels);
  stbi_image_free(d);
  return p;
}

}  // namespace qvtest::pictures
