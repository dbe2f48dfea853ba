#include "helper/image.hpp"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace helper {

namespace image_codec {

// Costs measured on the decoders with their allocations counted (see the
// unit tests, which decode every kind of picture within them): what a
// decoder holds whatever the picture's size, and per pixel of a row.
constexpr std::uint64_t kPngFixed = 256u << 10;   // context, inflate state and window
constexpr std::uint64_t kPngChunkCache = 2u << 20;  // text, profile and other chunks kept while reading
constexpr std::uint64_t kJpegFixed = 1u << 20;    // tables, marker data, colour conversion
constexpr std::uint64_t kWriterFixed = 512u << 10;  // context and deflate state
// Progressive JPEGs are read scan by scan over the whole picture; encoders
// write about ten. Far more only costs time.
constexpr int kMaxJpegScans = 100;
// One core's time for a picture, as this project's reader and writer take
// it on a photo: a row of a baseline JPEG is cheap; every scan of a
// progressive one passes over the whole frame, and a CMYK picture has a
// component more and a conversion; a PNG costs what it inflates; writing
// the PNG, filtering and deflating, costs the most. The decode queue learns
// how this machine's pace compares.
constexpr double kJpegPixelNs = 4;
constexpr double kJpegWholeFactor = 3;
constexpr double kJpegCmykFactor = 3;
constexpr double kPngInflatedByteNs = 6;
constexpr double kPngInterlacedFactor = 1.3;
constexpr double kPngWrittenByteNs = 8;
constexpr double kOpenSeconds = 0.001;  // the decoder's set-up and the file's
// zlib's level 3 deflates a photo's rows at about three times the speed of
// its default level, the file a tenth larger; filtering each row against the
// one above serves photos nearly as well as trying every filter, at a third
// of the time. Once filtered, a photo's rows hold runs more than repeats
// from afar: matching runs only halves the time again, for a file at most a
// few hundredths larger (a fifth on a very grainy picture).
constexpr int kDeflateLevel = 3;
constexpr int kDeflateStrategy = Z_RLE;

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
unsigned Be16(const unsigned char* p) { return (unsigned{p[0]} << 8) | p[1]; }

domain::Error Invalid(const char* kind, const std::string& why) {
  return domain::Error::New(std::string(kind) + ": invalid format: " + why);
}

domain::Result<ImageHeader> PngHeader(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 8 + 8 + 13 || Be32(b + 8) != 13 || std::memcmp(b + 12, "IHDR", 4) != 0)
    return Invalid("png", "missing IHDR chunk");
  ImageHeader h;
  h.kind = ImageHeader::Kind::kPng;
  h.width = Be32(b + 16);
  h.height = Be32(b + 20);
  h.png_bit_depth = b[24];
  h.png_color_type = b[25];
  const int interlace = b[28];
  if (h.width == 0 || h.height == 0 || h.width > 0x7fffffffu || h.height > 0x7fffffffu)
    return Invalid("png", "invalid dimensions");
  if (b[26] != 0 || b[27] != 0 || interlace > 1) return Invalid("png", "invalid IHDR fields");
  const int d = h.png_bit_depth;
  bool depth_ok = false;
  switch (h.png_color_type) {
    case 0: depth_ok = d == 1 || d == 2 || d == 4 || d == 8 || d == 16; break;
    case 3: depth_ok = d == 1 || d == 2 || d == 4 || d == 8; break;
    case 2: case 4: case 6: depth_ok = d == 8 || d == 16; break;
    default: return Invalid("png", "invalid color type");
  }
  if (!depth_ok) return Invalid("png", "invalid bit depth");

  // Transparency given apart (tRNS) reads as an alpha channel; it stands
  // before the first image data. (Missing data is the decoder's to find.)
  bool trns = false;
  for (std::size_t at = 8 + 8 + 13 + 4; at + 8 <= bytes.size();) {
    const std::uint32_t len = Be32(b + at);
    if (std::memcmp(b + at + 4, "IDAT", 4) == 0) break;
    if (std::memcmp(b + at + 4, "tRNS", 4) == 0) trns = true;
    if (len > bytes.size() - at - 8) break;
    at += 8 + static_cast<std::size_t>(len) + 4;
  }
  switch (h.png_color_type) {
    case 0: h.channels = trns ? 2 : 1; break;
    case 2: case 3: h.channels = trns ? 4 : 3; break;
    case 4: h.channels = 2; break;
    default: h.channels = 4; break;
  }
  h.bytes_per_channel = d == 16 ? 2 : 1;
  h.whole_frame = interlace == 1;
  return h;
}

domain::Result<ImageHeader> JpegHeader(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  ImageHeader h;
  h.kind = ImageHeader::Kind::kJpeg;
  bool frame = false, progressive = false;
  std::size_t at = 2;
  while (true) {
    // A marker is 0xFF (any number of them) and a code.
    if (at >= n || b[at] != 0xFF) return Invalid("jpeg", "no scan found");
    while (at < n && b[at] == 0xFF) ++at;
    if (at >= n) return Invalid("jpeg", "no scan found");
    const unsigned code = b[at++];
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // no length
    if (code == 0xD8 || code == 0xD9) return Invalid("jpeg", "no scan found");
    if (at + 2 > n) return Invalid("jpeg", "truncated marker");
    const std::size_t len = Be16(b + at);
    if (len < 2 || at + len > n) return Invalid("jpeg", "truncated marker");
    const unsigned char* seg = b + at + 2;
    const std::size_t seg_len = len - 2;
    at += len;
    const bool sof = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (sof) {
      // Baseline, extended and progressive, Huffman or arithmetic coded;
      // lossless and hierarchical pictures are not read.
      if (code != 0xC0 && code != 0xC1 && code != 0xC2 && code != 0xC9 && code != 0xCA)
        return Invalid("jpeg", "unsupported JPEG process");
      if (frame) return Invalid("jpeg", "two frame headers");
      if (seg_len < 6) return Invalid("jpeg", "bad frame header");
      if (seg[0] != 8) return Invalid("jpeg", "only 8-bit JPEG is supported");
      h.height = Be16(seg + 1);
      h.width = Be16(seg + 3);
      h.jpeg_components = seg[5];
      if (h.width == 0 || h.height == 0) return Invalid("jpeg", "invalid dimensions");
      if (h.jpeg_components != 1 && h.jpeg_components != 3 && h.jpeg_components != 4)
        return Invalid("jpeg", "unsupported number of components");
      if (seg_len < 6 + 3u * h.jpeg_components) return Invalid("jpeg", "bad frame header");
      for (int c = 0; c < h.jpeg_components; ++c) {
        h.jpeg_h[c] = seg[6 + 3 * c + 1] >> 4;
        h.jpeg_v[c] = seg[6 + 3 * c + 1] & 15;
        if (h.jpeg_h[c] < 1 || h.jpeg_h[c] > 4 || h.jpeg_v[c] < 1 || h.jpeg_v[c] > 4)
          return Invalid("jpeg", "bad sampling factors");
      }
      progressive = code == 0xC2 || code == 0xCA;
      frame = true;
    } else if (code == 0xDA) {
      if (!frame) return Invalid("jpeg", "scan before frame header");
      if (seg_len < 1) return Invalid("jpeg", "bad scan header");
      h.jpeg_first_scan = seg[0];
      break;
    }
  }
  h.channels = h.jpeg_components == 1 ? 1 : 3;
  // A progressive picture, or one whose components come in scans of their
  // own, is gathered whole before its first row can be given.
  h.whole_frame = progressive || h.jpeg_first_scan < h.jpeg_components;
  return h;
}

domain::Result<ImageHeader> GifHeader(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 10) return Invalid("gif", "truncated header");
  ImageHeader h;
  h.kind = ImageHeader::Kind::kGif;
  h.width = b[6] | (unsigned{b[7]} << 8);
  h.height = b[8] | (unsigned{b[9]} << 8);
  if (h.width == 0 || h.height == 0) return Invalid("gif", "invalid dimensions");
  h.channels = 4;  // what a viewer decodes it to
  return h;
}

// ---- allocations of the PNG library, counted against a meter ----

thread_local ImageMeter* t_meter = nullptr;

// Sets the meter that allocations on this thread are counted against while
// a codec call runs.
class MeterScope {
 public:
  explicit MeterScope(ImageMeter& m) : prev_(t_meter) { t_meter = &m; }
  ~MeterScope() { t_meter = prev_; }
  MeterScope(const MeterScope&) = delete;
  MeterScope& operator=(const MeterScope&) = delete;

 private:
  ImageMeter* prev_;
};

struct alignas(16) Block {
  std::size_t size;
  ImageMeter* meter;
};

bool Fits(const ImageMeter* m, std::size_t more) { return !m || m->used + more <= m->cap; }
void Count(ImageMeter* m, std::size_t more) {
  if (!m) return;
  m->used += more;
  m->peak = std::max(m->peak, m->used);
}

void* MeteredMalloc(std::size_t size) {
  ImageMeter* m = t_meter;
  if (!Fits(m, size)) return nullptr;
  auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
  if (!block) return nullptr;
  block->size = size;
  block->meter = m;
  Count(m, size);
  return block + 1;
}
void MeteredFree(void* p) {
  if (!p) return;
  Block* block = static_cast<Block*>(p) - 1;
  if (block->meter) block->meter->used -= block->size;
  std::free(block);
}
void* MeteredCalloc(std::size_t count, std::size_t size) {
  if (size && count > SIZE_MAX / size) return nullptr;
  void* p = MeteredMalloc(count * size);
  if (p) std::memset(p, 0, count * size);
  return p;
}
void* MeteredRealloc(void* p, std::size_t size) {
  if (!p) return MeteredMalloc(size);
  Block* block = static_cast<Block*>(p) - 1;
  ImageMeter* m = block->meter;
  const std::size_t old = block->size;
  if (size > old && !Fits(m, size - old)) return nullptr;
  auto* grown = static_cast<Block*>(std::realloc(block, sizeof(Block) + size));
  if (!grown) return nullptr;
  grown->size = size;
  if (m) {
    m->used -= old;
    Count(m, size);
  }
  return grown + 1;
}

spng_alloc kMetered{&MeteredMalloc, &MeteredRealloc, &MeteredCalloc, &MeteredFree};

std::uint64_t PngSourceRow(const ImageHeader& h) {
  const int samples = h.png_color_type == 2 ? 3 : h.png_color_type == 4 ? 2 : h.png_color_type == 6 ? 4 : 1;
  return (std::uint64_t{h.width} * samples * h.png_bit_depth + 7) / 8 + 1;
}

// What the PNG library may hold for one picture (its meter's cap).
std::uint64_t PngLibraryCost(const ImageHeader& h) {
  return kPngFixed + kPngChunkCache + 4 * PngSourceRow(h) + 8 * std::uint64_t{h.width};
}

std::uint64_t JpegFrameCost(const ImageHeader& h) {
  if (!h.whole_frame) return 0;
  int max_h = 1, max_v = 1;
  for (int c = 0; c < h.jpeg_components; ++c) {
    max_h = std::max(max_h, h.jpeg_h[c]);
    max_v = std::max(max_v, h.jpeg_v[c]);
  }
  auto up = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
  std::uint64_t blocks = 0;
  for (int c = 0; c < h.jpeg_components; ++c) {
    const std::uint64_t wib = up(std::uint64_t{h.width} * h.jpeg_h[c], max_h * 8ull);
    const std::uint64_t hib = up(std::uint64_t{h.height} * h.jpeg_v[c], max_v * 8ull);
    blocks += up(wib, h.jpeg_h[c]) * h.jpeg_h[c] * up(hib, h.jpeg_v[c]) * h.jpeg_v[c];
  }
  return blocks * sizeof(JBLOCK);
}

// Adam7: the first column and the column step of each pass.
constexpr std::uint32_t kPassFirst[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr std::uint32_t kPassStep[7] = {8, 8, 4, 4, 2, 2, 1};

void Luma(const unsigned char* in, int channels, std::uint32_t width, unsigned char* out) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const unsigned char* p = in + static_cast<std::size_t>(x) * channels;
    out[x] = channels < 3 ? p[0] : static_cast<unsigned char>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
  }
}

class PngReader final : public ImageReader {
 public:
  ~PngReader() override {
    if (ctx_) {
      MeterScope scope(meter_);
      spng_ctx_free(ctx_);
    }
  }

  domain::Error Init(std::string_view bytes, const ImageHeader& h, Options options) {
    meter_.cap = PngLibraryCost(h);
    MeterScope scope(meter_);
    ctx_ = spng_ctx_new2(&kMetered, 0);
    if (!ctx_) return Fail(SPNG_EMEM);
    spng_set_chunk_limits(ctx_, bytes.size(), kPngChunkCache);
    if (int rc = spng_set_png_buffer(ctx_, bytes.data(), bytes.size())) return Fail(rc);
    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx_, &ihdr)) return Fail(rc);
    if (ihdr.width != h.width || ihdr.height != h.height || ihdr.bit_depth != h.png_bit_depth ||
        ihdr.color_type != h.png_color_type || (ihdr.interlace_method == 1) != h.whole_frame)
      return Invalid("png", "header read two ways");
    spng_trns trns{};
    const bool has_trns = spng_get_trns(ctx_, &trns) == 0;

    // The library's own conversions where it has them; 16-bit grey, with or
    // without alpha, is narrowed here.
    int flags = 0;
    switch (ihdr.color_type) {
      case 0:
        if (ihdr.bit_depth == 16) {
          fmt_ = SPNG_FMT_GA16, src_channels_ = 2, src_bytes_ = 2, native_ = has_trns ? 2 : 1;
          flags = has_trns ? SPNG_DECODE_TRNS : 0;
        } else if (has_trns) {
          fmt_ = SPNG_FMT_GA8, src_channels_ = 2, native_ = 2, flags = SPNG_DECODE_TRNS;
        } else {
          fmt_ = SPNG_FMT_G8, src_channels_ = 1, native_ = 1;
        }
        break;
      case 2:
      case 3:
        if (has_trns)
          fmt_ = SPNG_FMT_RGBA8, src_channels_ = 4, native_ = 4, flags = SPNG_DECODE_TRNS;
        else
          fmt_ = SPNG_FMT_RGB8, src_channels_ = 3, native_ = 3;
        break;
      case 4:
        fmt_ = SPNG_FMT_PNG, src_channels_ = 2, src_bytes_ = ihdr.bit_depth / 8, native_ = 2;
        break;
      default:
        fmt_ = SPNG_FMT_RGBA8, src_channels_ = 4, native_ = 4;
        break;
    }
    if (native_ != h.channels) return Invalid("png", "header read two ways");
    if (int rc = spng_decode_image(ctx_, nullptr, 0, fmt_, flags | SPNG_DECODE_PROGRESSIVE)) return Fail(rc);
    width_ = h.width;
    height_ = h.height;
    grey_ = options.grey;
    channels_ = grey_ ? 1 : native_;
    interlaced_ = h.whole_frame;
    src_.resize(static_cast<std::size_t>(width_) * src_channels_ * src_bytes_);
    std::size_t image = 0;
    if (int rc = spng_decoded_image_size(ctx_, fmt_, &image)) return Fail(rc);
    if (image / height_ != src_.size()) return Invalid("png", "unexpected row size");
    if (grey_) line_.resize(static_cast<std::size_t>(width_) * native_);
    return {};
  }

  domain::Error ReadRow(unsigned char* row) override {
    if (next_ >= height_) return Invalid("png", "no more rows");
    unsigned char* native = grey_ ? line_.data() : row;
    const std::size_t stride = static_cast<std::size_t>(width_) * native_;
    if (interlaced_) {
      if (frame_.empty())
        if (auto err = ReadFrame()) return err;
      std::memcpy(native, frame_.data() + next_ * stride, stride);
    } else {
      MeterScope scope(meter_);
      int rc = spng_decode_row(ctx_, src_.data(), src_.size());
      if (rc != 0 && rc != SPNG_EOI) return Fail(rc);
      Narrow(native, 0, 1);
    }
    if (grey_) Luma(native, native_, width_, row);
    ++next_;
    return {};
  }

 private:
  domain::Error Fail(int rc) const { return Invalid("png", spng_strerror(rc)); }

  // Every pass of an interlaced picture into the frame, at 8 bits.
  domain::Error ReadFrame() {
    const std::size_t stride = static_cast<std::size_t>(width_) * native_;
    frame_.assign(stride * height_, 0);
    MeterScope scope(meter_);
    for (;;) {
      spng_row_info info{};
      if (int rc = spng_get_row_info(ctx_, &info)) return Fail(rc);
      int rc = spng_decode_row(ctx_, src_.data(), src_.size());
      if (rc != 0 && rc != SPNG_EOI) return Fail(rc);
      const int pass = std::clamp(info.pass, 0, 6);
      Narrow(frame_.data() + info.row_num * stride, kPassFirst[pass], kPassStep[pass]);
      if (rc == SPNG_EOI) return {};
    }
  }

  // The decoded row's columns first, first + step, ... at 8 bits per channel.
  void Narrow(unsigned char* out, std::uint32_t first, std::uint32_t step) const {
    if (src_bytes_ == 1 && src_channels_ == native_ && step == 1) {
      std::memcpy(out, src_.data(), src_.size());
      return;
    }
    for (std::uint32_t x = first; x < width_; x += step) {
      const std::size_t in = static_cast<std::size_t>(x) * src_channels_;
      for (int c = 0; c < native_; ++c) {
        unsigned char v;
        if (src_bytes_ == 1) {
          v = src_[in + c];
        } else {
          std::uint16_t s;
          std::memcpy(&s, src_.data() + (in + c) * 2, 2);  // host order
          v = static_cast<unsigned char>(s >> 8);
        }
        out[static_cast<std::size_t>(x) * native_ + c] = v;
      }
    }
  }

  ImageMeter meter_;
  spng_ctx* ctx_ = nullptr;
  int fmt_ = 0, src_channels_ = 0, src_bytes_ = 1, native_ = 0;
  bool grey_ = false, interlaced_ = false;
  std::uint32_t next_ = 0;
  std::vector<unsigned char> src_, line_, frame_;
};

// libjpeg's error manager with a way back: the default one ends the process.
struct JpegFail {
  jpeg_error_mgr mgr;
  std::jmp_buf back;
  char text[JMSG_LENGTH_MAX];
};

class JpegReader final : public ImageReader {
 public:
  ~JpegReader() override {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }

  domain::Error Init(std::string_view bytes, const ImageHeader& h, Options options) {
    cinfo_.err = jpeg_std_error(&fail_.mgr);
    fail_.mgr.error_exit = [](j_common_ptr c) {
      auto* f = reinterpret_cast<JpegFail*>(c->err);
      c->err->format_message(c, f->text);
      std::longjmp(f->back, 1);
    };
    fail_.mgr.output_message = [](j_common_ptr) {};  // warnings: the picture is read as far as it goes
    progress_.progress_monitor = [](j_common_ptr c) {
      auto* d = reinterpret_cast<j_decompress_ptr>(c);
      if (d->input_scan_number <= kMaxJpegScans) return;
      auto* f = reinterpret_cast<JpegFail*>(c->err);
      std::snprintf(f->text, sizeof f->text, "more than %d scans", kMaxJpegScans);
      std::longjmp(f->back, 1);
    };
    if (setjmp(fail_.back)) return Invalid("jpeg", fail_.text);
    jpeg_create_decompress(&cinfo_);
    created_ = true;
    jpeg_mem_src(&cinfo_, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    cinfo_.progress = &progress_;
    jpeg_read_header(&cinfo_, TRUE);
    if (cinfo_.image_width != h.width || cinfo_.image_height != h.height ||
        cinfo_.num_components != h.jpeg_components || cinfo_.comps_in_scan != h.jpeg_first_scan ||
        (cinfo_.progressive_mode || cinfo_.comps_in_scan < cinfo_.num_components) != h.whole_frame)
      return Invalid("jpeg", "header read two ways");
    switch (cinfo_.jpeg_color_space) {
      case JCS_GRAYSCALE: cinfo_.out_color_space = JCS_GRAYSCALE; break;
      case JCS_YCbCr:
      case JCS_RGB: cinfo_.out_color_space = options.grey ? JCS_GRAYSCALE : JCS_RGB; break;
      case JCS_CMYK:
      case JCS_YCCK: cinfo_.out_color_space = JCS_CMYK, cmyk_ = true; break;
      default: return Invalid("jpeg", "unsupported colour space");
    }
    // The decoder's whole-picture buffers never grow past what was reserved.
    cinfo_.mem->max_memory_to_use = static_cast<long>(ImageReader::Cost(h, options));
    jpeg_start_decompress(&cinfo_);
    width_ = cinfo_.output_width;
    height_ = cinfo_.output_height;
    channels_ = options.grey || cinfo_.out_color_space == JCS_GRAYSCALE ? 1 : 3;
    grey_ = options.grey;
    if (cmyk_) line_.resize(static_cast<std::size_t>(width_) * 4);
    return {};
  }

  domain::Error ReadRow(unsigned char* row) override {
    if (cinfo_.output_scanline >= cinfo_.output_height) return Invalid("jpeg", "no more rows");
    if (setjmp(fail_.back)) return Invalid("jpeg", fail_.text);
    JSAMPROW into = cmyk_ ? line_.data() : row;
    if (jpeg_read_scanlines(&cinfo_, &into, 1) != 1) return Invalid("jpeg", "truncated");
    if (cmyk_) ToRgb(row);
    return {};
  }

 private:
  // Inverted CMYK, as the writers of four-component JPEGs store it.
  void ToRgb(unsigned char* row) {
    for (std::uint32_t x = 0; x < width_; ++x) {
      const unsigned char* p = line_.data() + static_cast<std::size_t>(x) * 4;
      unsigned char rgb[3];
      for (int c = 0; c < 3; ++c) rgb[c] = static_cast<unsigned char>((p[c] * p[3] + 127) / 255);
      if (grey_)
        Luma(rgb, 3, 1, row + x);
      else
        std::memcpy(row + static_cast<std::size_t>(x) * 3, rgb, 3);
    }
  }

  jpeg_decompress_struct cinfo_{};
  JpegFail fail_{};
  jpeg_progress_mgr progress_{};
  bool created_ = false, cmyk_ = false, grey_ = false;
  std::vector<unsigned char> line_;
};

}  // namespace image_codec


domain::Result<ImageHeader> ReadImageHeader(std::string_view bytes) {
  auto starts = [&](std::string_view p) { return bytes.substr(0, p.size()) == p; };
  if (starts("\x89PNG\r\n\x1a\n")) return image_codec::PngHeader(bytes);
  if (starts("\xff\xd8")) return image_codec::JpegHeader(bytes);
  if (starts("GIF87a") || starts("GIF89a")) return image_codec::GifHeader(bytes);
  return domain::Error::New("invalid image, extension not support");
}

domain::Error CheckImageHeader(const ImageHeader& h, const ImageCaps& caps) {
  const std::string sides = std::to_string(h.width) + "x" + std::to_string(h.height);
  if (h.Pixels() > caps.max_pixels)
    return domain::Error::New("invalid image, image dimensions " + sides + " exceed " +
                              std::to_string(caps.max_pixels) + " pixels");
  if (h.DecodedBytes() > caps.max_decoded)
    return domain::Error::New("invalid image, image of " + sides + " decodes to " + std::to_string(h.DecodedBytes()) +
                              " bytes, more than the " + std::to_string(caps.max_decoded) +
                              " bytes the server decodes at once");
  return {};
}

std::uint64_t ImageReader::Cost(const ImageHeader& h, Options options) {
  const std::uint64_t w = h.width;
  if (h.kind == ImageHeader::Kind::kPng) {
    // The library's share, the row as decoded (up to 8 bytes a pixel), the
    // row at 8 bits for a grey reading, and the frame of an interlaced picture.
    std::uint64_t cost = image_codec::PngLibraryCost(h) + 8 * w + (options.grey ? 4 * w : 0);
    if (h.whole_frame) cost += h.Pixels() * static_cast<std::uint64_t>(h.channels);
    return cost;
  }
  int max_v = 1;
  for (int c = 0; c < h.jpeg_components; ++c) max_v = std::max(max_v, h.jpeg_v[c]);
  // Up to four components, three row groups of eight lines each for the
  // smoothing of subsampled colour, the output rows.
  return image_codec::kJpegFixed + w * 4 * 3 * 8 * static_cast<std::uint64_t>(max_v) + 8 * w + image_codec::JpegFrameCost(h);
}

double ImageReader::Seconds(const ImageHeader& h, Options, std::uint32_t rows) {
  const double pixels = static_cast<double>(h.whole_frame ? h.Pixels() : std::uint64_t{h.width} * std::min(rows, h.height));
  double ns = 0;
  if (h.kind == ImageHeader::Kind::kPng) {
    ns = image_codec::kPngInflatedByteNs * h.channels * h.bytes_per_channel;
    if (h.whole_frame) ns *= image_codec::kPngInterlacedFactor;
  } else {
    ns = image_codec::kJpegPixelNs;
    if (h.whole_frame) ns *= image_codec::kJpegWholeFactor;
    if (h.jpeg_components == 4) ns *= image_codec::kJpegCmykFactor;
  }
  return image_codec::kOpenSeconds + pixels * ns * 1e-9;
}

bool ImageReader::Costly(const ImageHeader& h) {
  return h.whole_frame || (h.kind == ImageHeader::Kind::kJpeg && h.jpeg_components == 4);
}

domain::Result<std::unique_ptr<ImageReader>> ImageReader::Open(std::string_view bytes, const ImageHeader& h,
                                                               Options options) {
  if (h.kind == ImageHeader::Kind::kPng) {
    auto r = std::make_unique<image_codec::PngReader>();
    if (auto err = r->Init(bytes, h, options)) return err;
    return std::unique_ptr<ImageReader>(std::move(r));
  }
  if (h.kind == ImageHeader::Kind::kJpeg) {
    auto r = std::make_unique<image_codec::JpegReader>();
    if (auto err = r->Init(bytes, h, options)) return err;
    return std::unique_ptr<ImageReader>(std::move(r));
  }
  return domain::Error::New(std::string(h.Name()) + ": invalid format: not decoded here");
}

std::uint64_t PngWriter::Cost(std::uint32_t width, int channels) {
  // The row, the one above it and the filtered row, each with its filter byte.
  return image_codec::kWriterFixed + 4 * (std::uint64_t{width} * static_cast<std::uint64_t>(channels) + 1);
}

double PngWriter::Seconds(std::uint32_t width, std::uint32_t height, int channels) {
  return static_cast<double>(width) * height * channels * image_codec::kPngWrittenByteNs * 1e-9;
}

domain::Result<std::unique_ptr<PngWriter>> PngWriter::Open(std::FILE* file, std::uint32_t width, std::uint32_t height,
                                                           int channels) {
  std::unique_ptr<PngWriter> w(new PngWriter());
  w->meter_.cap = Cost(width, channels);
  w->row_bytes_ = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  image_codec::MeterScope scope(w->meter_);
  w->ctx_ = spng_ctx_new2(&image_codec::kMetered, SPNG_CTX_ENCODER);
  if (!w->ctx_) return image_codec::Invalid("png", "encode failed: out of memory");
  static constexpr std::uint8_t kColorType[5] = {0, 0, 4, 2, 6};
  spng_ihdr ihdr{width, height, 8, kColorType[std::clamp(channels, 1, 4)], 0, 0, 0};
  int rc = spng_set_png_file(w->ctx_, file);
  if (!rc) rc = spng_set_option(w->ctx_, SPNG_IMG_COMPRESSION_LEVEL, image_codec::kDeflateLevel);
  if (!rc) rc = spng_set_option(w->ctx_, SPNG_IMG_COMPRESSION_STRATEGY, image_codec::kDeflateStrategy);
  if (!rc) rc = spng_set_option(w->ctx_, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
  if (!rc) rc = spng_set_ihdr(w->ctx_, &ihdr);
  if (!rc) rc = spng_encode_image(w->ctx_, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  if (rc) return image_codec::Invalid("png", std::string("encode failed: ") + spng_strerror(rc));
  return w;
}

PngWriter::~PngWriter() {
  if (ctx_) {
    image_codec::MeterScope scope(meter_);
    spng_ctx_free(ctx_);
  }
}

domain::Error PngWriter::WriteRow(const unsigned char* row) {
  image_codec::MeterScope scope(meter_);
  int rc = spng_encode_row(ctx_, row, row_bytes_);
  if (rc != 0 && rc != SPNG_EOI) return image_codec::Invalid("png", std::string("encode failed: ") + spng_strerror(rc));
  return {};
}

}  // namespace helper
