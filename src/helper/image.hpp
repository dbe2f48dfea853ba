#pragma once
// Pictures read at the cost of their rows. What a PNG, JPEG or GIF declares
// in its header, read before anything is decoded; a reader that gives a PNG's
// or JPEG's rows one at a time at 8 bits per channel; and a PNG writer that
// takes them one at a time. A decode holds a few rows, not the picture,
// except where the format makes the decoder keep the whole picture (an
// interlaced PNG, a progressive JPEG), and then that is what it reserves
// from the decode budget (image_budget.hpp), with the time it will take.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "domain/error.hpp"

struct spng_ctx;

namespace helper {

struct ImageHeader {
  enum class Kind { kPng, kJpeg, kGif };
  Kind kind = Kind::kPng;
  std::uint32_t width = 0, height = 0;
  int channels = 0;           // as read at 8 bits: 1 grey, 2 grey and alpha, 3 colour, 4 colour and alpha
  int bytes_per_channel = 1;  // 2 for a 16-bit PNG
  bool whole_frame = false;   // the decoder keeps the whole picture (interlaced PNG, progressive JPEG)

  // PNG: colour type, bit depth and interlace method as declared.
  int png_color_type = 0, png_bit_depth = 0;
  // JPEG: the components' sampling factors and how many the first scan holds.
  int jpeg_components = 0, jpeg_first_scan = 0;
  int jpeg_h[4] = {}, jpeg_v[4] = {};

  std::uint64_t Pixels() const { return std::uint64_t{width} * height; }
  // The pixels at the depth the file declares: width x height x channels x bytes per channel.
  std::uint64_t DecodedBytes() const { return Pixels() * static_cast<std::uint64_t>(channels * bytes_per_channel); }
  const char* Name() const { return kind == Kind::kPng ? "png" : kind == Kind::kJpeg ? "jpeg" : "gif"; }
};

// The header of a PNG, JPEG (8-bit, baseline, extended or progressive) or GIF,
// read without decoding a pixel. Fails ("png: invalid format: ...") on
// anything else or on a header that does not hold together.
domain::Result<ImageHeader> ReadImageHeader(std::string_view bytes);

// What one picture may declare.
struct ImageCaps {
  std::uint64_t max_pixels = 0;   // width x height
  std::uint64_t max_decoded = 0;  // ImageHeader::DecodedBytes(): no picture larger than the decode budget
};
domain::Error CheckImageHeader(const ImageHeader& header, const ImageCaps& caps);

// Counts what a codec library allocates for one reader or writer and refuses
// past its cap, so a picture never holds more than it reserved.
struct ImageMeter {
  std::uint64_t cap = 0, used = 0, peak = 0;
};

struct ImageReadOptions {
  bool grey = false;  // one channel of luminance, whatever the picture holds
};

// A PNG or JPEG decoded one row at a time to 8 bits per channel: a 16-bit
// PNG is narrowed row by row, a palette expanded, a CMYK JPEG turned to RGB.
class ImageReader {
 public:
  using Options = ImageReadOptions;
  // What decoding this picture holds at most, besides its encoded bytes: the
  // decoder's state and rows, or the whole picture where the format asks for it.
  static std::uint64_t Cost(const ImageHeader& header, Options options = {});
  // One core's seconds to read the first `rows` rows, as estimated from the
  // header (a picture held whole is read whole for any row).
  static double Seconds(const ImageHeader& header, Options options, std::uint32_t rows);
  // Whether it costs more than a photo: held whole (a progressive or
  // multi-scan JPEG, an interlaced PNG) or CMYK.
  static bool Costly(const ImageHeader& header);
  // `header` is ReadImageHeader(bytes); the bytes must outlive the reader.
  // Refuses a picture whose decoder reads a header other than `header`.
  static domain::Result<std::unique_ptr<ImageReader>> Open(std::string_view bytes, const ImageHeader& header,
                                                           Options options = {});
  virtual ~ImageReader() = default;

  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }
  int Channels() const { return channels_; }
  // The next row (Width() x Channels() bytes) into `row`.
  virtual domain::Error ReadRow(unsigned char* row) = 0;

 protected:
  std::uint32_t width_ = 0, height_ = 0;
  int channels_ = 0;
};

// A PNG (8 bits per channel, not interlaced) written to a file one row at a
// time, deflated at a fast level.
class PngWriter {
 public:
  static std::uint64_t Cost(std::uint32_t width, int channels);
  // One core's seconds to write the picture, as estimated.
  static double Seconds(std::uint32_t width, std::uint32_t height, int channels);
  // `file` stays the caller's (closed by the caller).
  static domain::Result<std::unique_ptr<PngWriter>> Open(std::FILE* file, std::uint32_t width, std::uint32_t height,
                                                         int channels);
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  // Width x channels bytes; the last row ends the file.
  domain::Error WriteRow(const unsigned char* row);

 private:
  PngWriter() = default;
  spng_ctx* ctx_ = nullptr;
  std::size_t row_bytes_ = 0;
  ImageMeter meter_;
};

}  // namespace helper
