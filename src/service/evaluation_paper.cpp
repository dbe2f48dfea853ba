// Paper answer scans: an archive of scanned pages, a crop of each page's
// corner to read its code, and the scan attached to the answer of that code.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <memory>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <zip.h>

#include "component/cache.hpp"
#include "component/db.hpp"
#include "domain/errors.hpp"
#include "helper/document.hpp"
#include "helper/storage.hpp"
#include "repository/jawaban_peserta.hpp"
#include "service/evaluation_impl.hpp"
#include "util/ids.hpp"
#include "util/json_record.hpp"
#include "util/log.hpp"

namespace service {
namespace {

namespace fs = std::filesystem;

// The limit is applied twice: to the size the archive states, before unpacking, and to the bytes
// that really come out in ReadScan. Exactly 10 MiB still passes.
constexpr std::uint64_t kMaxEntryBytes = 10ull << 20;     // one scan
constexpr std::uint64_t kMaxArchiveBytes = 500ull << 20;  // every entry together
// Keeping both sides at 10000 or less also lets StoreScan turn them into int without loss.
constexpr int kMaxSide = 10000;                            // pixels, each way
// The crop size is measured on the resized page, so this width decides how much of the paper the
// crop shows: 400 of 1300 is about 31% of the page's width, whatever resolution the scanner used.
constexpr int kWidth = 1300;                               // the scan is resized to this width
constexpr int kCropW = 400, kCropH = 300;
// The time between StorePaper handing out a crop id and StorePaperCode receiving the code read
// from it.
constexpr auto kPendingLifetime = std::chrono::hours(24);

// Sent for every failed read of the pending entry, so the caller cannot tell an elapsed id from an
// unknown one; the cache's own error goes to the log only.
const char* const kExpired = "batas waktu pengecekan telah berakhir, lakukan upload ulang untuk code yang belum dicek";
const char* const kUnknownCode =
    "kode yang anda kirimkan tidak ditemukan, pastikan paper merupakan ujian yang sedang dikoreksi";
const char* const kAmbiguousCode =
    "kode yang anda kirimkan dimiliki oleh lebih dari satu peserta, periksa kembali kode pada paper";


// zip_discard closes the archive without writing anything back, which suits one opened read-only.
// unique_ptr does not call it for a null handle.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// The kernel is sinc(x) * sinc(x/3), written as one fraction. It has negative lobes: at x = 1.5 it
// gives 3 * (-1) * 1 / 22.2, about -0.135. That is why resized values can leave 0..255 and are
// clamped at the end.
double Lanczos3(double x) {
  x = std::fabs(x);
  // At 0 the fraction would be 0/0; its limit is 1.
  if (x < 1e-12) return 1;
  if (x >= 3) return 0;
  const double px = M_PI * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// The weights of one output position over the input positions.
struct Taps {
  int first = 0;
  // w[k] belongs to input position first + k. Near the edges the list is shorter, so read its size
  // instead of assuming a fixed one.
  std::vector<double> w;
};

// Works on one axis: `in` source positions are mapped to `out` positions, and weights are built
// for the first `count` of these. For in 2600, out 1300 the scale is 0.5 and the support 6; output
// 0 has its centre at 0.5, reaches from -5.5 to 6.5 and, cut at the edge, gets inputs 0 to 6.
// `count` must not exceed `out`, or the later positions lie beyond the picture and may get no
// weights.
std::vector<Taps> Weights(int in, int out, int count) {
  const double scale = static_cast<double>(out) / in;
  // When shrinking, the kernel is widened by the same factor, so source pixels between two output
  // centres still count and thin strokes do not drop out. When enlarging it keeps its natural
  // reach of 3.
  const double support = scale < 1 ? 3 / scale : 3;
  const double stretch = scale < 1 ? scale : 1;
  std::vector<Taps> taps(count);
  for (int o = 0; o < count; ++o) {
    // The halves align pixel centres, not pixel edges. With in equal to out the formula gives back
    // o itself, so the picture does not shift.
    const double center = (o + 0.5) / scale - 0.5;
    int lo = static_cast<int>(std::ceil(center - support)), hi = static_cast<int>(std::floor(center + support));
    // Positions outside the picture are dropped, not mirrored or repeated; the division by the sum
    // below makes up for the missing weights.
    lo = std::max(lo, 0);
    hi = std::min(hi, in - 1);
    Taps& t = taps[o];
    t.first = lo;
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      double v = Lanczos3((i - center) * stretch);
      t.w.push_back(v);
      sum += v;
    }
    // With weights that sum to 1, a plain grey area keeps its brightness, at the borders too.
    if (sum != 0)
      for (auto& v : t.w) v /= sum;
  }
  return taps;
}

// How many of the source's top rows the corner of a resize to `height` reads.
int CornerRows(int h, int height) {
  // For a page 3508 rows high resized to 1839, output row 299 has its centre near source row 570.8
  // and reaches 5.7 further, to row 576. The answer is 577, so the other 2931 rows need no
  // decoding.
  int last_row = 0;
  for (const auto& r : Weights(h, height, kCropH)) last_row = std::max(last_row, r.first + static_cast<int>(r.w.size()));
  return last_row;
}

// The top-left corner (kCropW x kCropH) of the grey picture resized to
// `width` x `height` with three-lobed Lanczos; only the corner is computed,
// from the picture's first CornerRows(h, height) rows, all `grey` holds.
std::vector<unsigned char> ResizedCorner(const std::vector<unsigned char>& grey, int w, int h, int width,
                                         int height) {
  const auto cols = Weights(w, width, kCropW);
  const auto rows = Weights(h, height, kCropH);
  // This must be the same count that DecodeGreyRows was given, since `grey` ends there. Both come
  // from the same h and height.
  const int last_row = CornerRows(h, height);
  // Horizontal pass over the source rows the corner needs.
  std::vector<double> mid(static_cast<std::size_t>(last_row) * kCropW);
  // Lanczos is separable, so a pass along the rows followed by one down the columns equals the
  // full two-dimensional sum at far less cost. The middle result stays in double, so rounding
  // happens once, at the end.
  for (int y = 0; y < last_row; ++y) {
    const unsigned char* src = grey.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < kCropW; ++x) {
      const auto& t = cols[x];
      double v = 0;
      for (std::size_t k = 0; k < t.w.size(); ++k) v += t.w[k] * src[t.first + k];
      mid[static_cast<std::size_t>(y) * kCropW + x] = v;
    }
  }
  std::vector<unsigned char> out(static_cast<std::size_t>(kCropW) * kCropH);
  for (int y = 0; y < kCropH; ++y) {
    const auto& t = rows[y];
    for (int x = 0; x < kCropW; ++x) {
      double v = 0;
      // t.first + k stays below last_row, because CornerRows took its maximum over these same
      // weights.
      for (std::size_t k = 0; k < t.w.size(); ++k) v += t.w[k] * mid[(t.first + k) * kCropW + x];
      // Rounding and clamping come before the cast: an overshoot of 260 would otherwise wrap to 4
      // and show as a dark dot on white paper.
      out[static_cast<std::size_t>(y) * kCropW + x] = static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return out;
}

// libjpeg's error manager with a way back: the default one ends the process,
// a failure here must only skip a crop.
struct JpegError {
  // Must stay the first member: libjpeg hands back a pointer to this part, and the error handler
  // casts it to the whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf back;
};

// A one-channel (greyscale) baseline JPEG of the picture; false when the
// encoder fails.
bool EncodeGreyJpeg(const std::vector<unsigned char>& px, int w, int h, int quality, std::string& out) {
  jpeg_compress_struct cinfo;
  JpegError jerr;
  cinfo.err = jpeg_std_error(&jerr.mgr);
  // libjpeg requires that error_exit does not return, so the handler jumps to the setjmp below.
  // The lambda captures nothing, which lets it convert to the plain function pointer the library
  // wants.
  jerr.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->back, 1); };
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // The first pass gets 0 and goes on to encode. A libjpeg error arrives here a second time with
  // 1, and the function ends with false.
  if (setjmp(jerr.back)) {
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // Given a null `mem`, libjpeg allocates the output buffer itself and enlarges it as needed. The
  // buffer belongs to the caller and is released with free.
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  // The defaults depend on in_color_space, so that is set first; the quality comes after because
  // this call would reset it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(px.data()) + static_cast<std::size_t>(cinfo.next_scanline) * w;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // `mem` and `size` are final only after jpeg_finish_compress, and the copy must be taken before
  // the buffer is freed.
  if (mem) out.assign(reinterpret_cast<const char*>(mem), size);
  std::free(mem);
  return !out.empty();
}

// `id` is the key of the pending cache entry, `url` shows the corner to the corrector, and `scan`
// is the full page's path relative to the storage root, later attached to the answer.
struct Crop {
  std::string id, url, scan;
};

// The entry's bytes; the stated size may lie, so what inflates is counted.
domain::Result<std::string> ReadScan(const domain::Context& ctx, zip_t* zip, zip_int64_t i, const std::string& name) {
  zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
  if (!f)
    return util::Logged(ctx, "[ID:4EM3T7IME5]", domain::Error::New("zip: " + name + ": " + zip_strerror(zip)));
  std::string bytes;
  char buf[1 << 16];
  domain::Error read_err;
  for (;;) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      // The message is taken while the entry is still open, since zip_fclose releases it. Errors
      // leave the loop by break, so the close below runs on every path.
      read_err = domain::Error::New("zip: " + name + ": " + zip_error_strerror(zip_file_get_error(f)));
      break;
    }
    if (n == 0) break;
    // Tested before appending, so `bytes` never grows past the limit even for an entry that
    // inflates without end.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxEntryBytes) {
      read_err = domain::Error::New("Invalid Size: " + name + " is larger than 10 MB");
      break;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  zip_fclose(f);
  if (read_err) return util::Logged(ctx, "[ID:RIB1RQFLN5]", read_err);
  return bytes;
}

// The scan's header, read before anything is decoded: a JPEG no larger than
// kMaxSide each way whose pixels fit the decode budget.
domain::Result<helper::ImageHeader> ScanHeader(const domain::Context& ctx, const helper::StorageHelper& storage,
                                               const std::string& bytes) {
  // FF D8 opens every JPEG. The entry was chosen by its extension alone, so this is the first look
  // at its content; the length test keeps the indexing in range.
  if (bytes.size() < 3 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xD8)
    return util::Logged(ctx, "[ID:FCFU2]", domain::Error::New("invalid JPEG format: missing SOI marker"));
  auto header = helper::ReadImageHeader(bytes);
  if (!header.ok()) return util::Logged(ctx, "[ID:FCFU2]", header.err);
  const auto& h = header.value;
  if (h.width > static_cast<std::uint32_t>(kMaxSide) || h.height > static_cast<std::uint32_t>(kMaxSide))
    return util::Logged(ctx, "[ID:FCFU2]", domain::Error::New("invalid image, image dimensions " + std::to_string(h.width) +
                                                        "x" + std::to_string(h.height) + " exceed 10000x10000"));
  if (auto err = helper::CheckImageHeader(h, {std::uint64_t{kMaxSide} * kMaxSide, storage.Caps().max_decoded}))
    return util::Logged(ctx, "[ID:FCFU2]", err);
  return header;
}

// The scan's first `rows` rows in grey, decoded row by row once what that
// holds is reserved from the decode budget.
domain::Result<std::vector<unsigned char>> DecodeGreyRows(const domain::Context& ctx,
                                                          const helper::StorageHelper& storage,
                                                          const std::string& bytes, const helper::ImageHeader& h,
                                                          int rows) {
  const helper::ImageReader::Options grey{true};
  // One byte per grey pixel: 2480 wide with 577 rows is 1,430,960 bytes, against 8,699,840 for the
  // whole 3508-row page.
  const std::size_t kept = static_cast<std::size_t>(h.width) * static_cast<std::size_t>(rows);
  const helper::DecodeCost cost{helper::ImageReader::Cost(h, grey) + kept,
                                helper::ImageReader::Seconds(h, grey, static_cast<std::uint32_t>(rows)),
                                helper::ImageReader::Costly(h)};
  // Taken before the reader opens and before the buffer exists, and held in a local so that it
  // spans the whole decode.
  auto hold = storage.ReserveDecode(ctx, cost);
  if (!hold.ok()) return util::Logged(ctx, "[ID:FCFU2]", hold.err);
  auto reader = helper::ImageReader::Open(bytes, h, grey);
  if (!reader.ok()) return util::Logged(ctx, "[ID:FCFU2]", reader.err);
  std::vector<unsigned char> out(kept);
  for (int y = 0; y < rows; ++y)
    if (auto err = reader.value->ReadRow(out.data() + static_cast<std::size_t>(y) * h.width))
      return util::Logged(ctx, "[ID:FCFU2]", err);
  return out;
}

// Stores one scan under "paper-answers" and its answer corner under
// "crop-answers". Nothing (logged) when the scan is too small or its crop
// cannot be made; the scan then stays without a crop.
domain::Result<std::optional<Crop>> StoreScan(const domain::Context& ctx, const helper::StorageHelper& storage,
                                              const std::string& bytes, const std::string& ext) {
  const fs::path root = storage.Root();
  std::error_code ec;
  fs::create_directories(root / "paper-answers", ec);
  if (ec) return util::Logged(ctx, "[ID:15DUDEJGYE]", domain::Error::New("mkdir paper-answers: " + ec.message()));
  // A fresh UUID replaces the archive's entry name, so equal names in two uploads cannot overwrite
  // each other and no path from the archive reaches the disk.
  const std::string scan = "paper-answers/" + util::NewUUID() + ext;
  {
    std::ofstream out(root / scan, std::ios::binary | std::ios::trunc);
    if (!out)
      return util::Logged(ctx, "[ID:OC8HBR2JWU]", domain::Error::New("open " + scan + ": cannot create file"));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return util::Logged(ctx, "[ID:RIB1RQFLN5]", domain::Error::New("write " + scan + ": failed"));
  }
  auto header = ScanHeader(ctx, storage, bytes);
  if (!header.ok()) return header.err;
  const int w = static_cast<int>(header.value.width), h = static_cast<int>(header.value.height);
  // Keeps the proportions: 2480x3508 becomes 1300x1839.
  const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * kWidth / w)));
  // A 2000x400 strip becomes 260 rows high, fewer than the crop's 300, and Weights would run past
  // its lower edge. The empty value is a success, so StorePaper goes on with the next entry,
  // whereas an error would end the upload.
  if (height < kCropH) {
    util::Warn(ctx, "Image too small after resize, got " + std::to_string(kWidth) + "x" + std::to_string(height));
    return std::optional<Crop>{};
  }
  // Only the rows the corner reads are decoded.
  auto grey = DecodeGreyRows(ctx, storage, bytes, header.value, CornerRows(h, height));
  if (!grey.ok()) return grey.err;
  const auto corner = ResizedCorner(grey.value, w, h, kWidth, height);
  std::string jpeg;
  if (!EncodeGreyJpeg(corner, kCropW, kCropH, 95, jpeg)) {
    util::Error(ctx, "[ID:SEHUY]", "jpeg: cannot encode the crop of " + scan);
    return std::optional<Crop>{};
  }
  fs::create_directories(root / "crop-answers", ec);
  if (ec) return util::Logged(ctx, "[ID:KTOGR]", domain::Error::New("mkdir crop-answers: " + ec.message()));
  const std::string crop = "crop-answers/" + util::NewUUID() + ext;
  std::ofstream out(root / crop, std::ios::binary | std::ios::trunc);
  if (!out) return util::Logged(ctx, "[ID:WKX90]", domain::Error::New("open " + crop + ": cannot create file"));
  out.write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
  if (!out) {
    util::Error(ctx, "[ID:SEHUY]", "write " + crop + ": failed");
    return std::optional<Crop>{};
  }
  // The crop's id is separate from both file names.
  return std::optional<Crop>(Crop{util::NewUUID(), storage.GetAssetURL(crop), scan});
}

}  // namespace

// Works in two phases: first every scan is unpacked, stored and cropped, then the crops are
// registered as pending. An error in the first phase returns before any id is registered, so no
// crop of that upload can be given a code.
domain::Result<std::vector<dto::EvaluationPaperCrop>> evaluationService::StorePaper(const domain::Context& ctx,
                                                                                   const std::string& banksoal_id,
                                                                                   const std::string& path) {
  if (auto bank = CorrectableBank(ctx, banksoal_id); !bank.ok()) return bank.err;
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!zip) {
    // Without a handle there is no archive to ask, so the text is built from the bare code. It
    // must be copied into `err` before zip_error_fini releases it.
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    auto err = domain::Error::New(std::string("zip: ") + zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return util::Logged(ctx, "[ID:492Z1XKLBY]", err);
  }
  std::vector<Crop> crops;
  std::uint64_t total = 0;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return util::Logged(ctx, "[ID:4EM3T7IME5]", domain::Error::New(std::string("zip: ") + zip_strerror(zip.get())));
    const std::string name = st.name;
    util::Info(ctx, "[ID:G2ONWGIMWH] scanned file name: " + name);
    const std::string ext = helper::FileExtension(name);
    // Archives made on macOS carry a __MACOSX folder whose files repeat the scans' names and
    // extensions but hold metadata. They would fail the JPEG test and end the whole upload.
    if ((ext != ".jpg" && ext != ".jpeg") || name.rfind("__MACOSX", 0) == 0) continue;

    // The declared sizes first: nothing larger than a scan is unpacked.
    const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    if (size > kMaxEntryBytes)
      return util::Logged(ctx, "[ID:RIB1RQFLN5]",
                          domain::Error::New("Invalid Size: " + name + " is larger than 10 MB"));
    total += size;
    // Fifty scans of exactly 10 MiB reach 500 MiB and pass; one more byte stops the upload before
    // that entry is unpacked.
    if (total > kMaxArchiveBytes)
      return util::Logged(ctx, "[ID:RIB1RQFLN5]",
                          domain::Error::New("Invalid Size: the archive is larger than 500 MB"));
    auto bytes = ReadScan(ctx, zip.get(), i, name);
    if (!bytes.ok()) return bytes.err;
    auto crop = StoreScan(ctx, *help_.StorageHelper, bytes.value, ext);
    if (!crop.ok()) return crop.err;
    if (crop.value) crops.push_back(std::move(*crop.value));
  }

  std::vector<dto::EvaluationPaperCrop> out;
  for (const auto& c : crops) {
    // StorePaperCode splits this value at the first semicolon, so the bank id comes first and must
    // not contain one.
    if (auto err = repo_.CacheGeneralRepository->Set(c.id, banksoal_id + ";" + c.scan, kPendingLifetime))
      util::Error(ctx, "[ID:GJHUY]", err.Text());
    out.push_back({c.id, c.url});
  }
  return out;
}

// The second step of the paper flow: the crop id leads to the bank and the scan, and the code
// leads to the answer within that bank. The corrector rule can only be applied after the cache
// read, because the bank is known from there.
domain::Error evaluationService::StorePaperCode(const domain::Context& ctx, const std::string& crop_id,
                                                const std::string& code) {
  auto pending = repo_.CacheGeneralRepository->Get(crop_id);
  if (!pending.ok()) return util::Logged(ctx, "[ID:GJHUY]", pending.err.Text(), domain::Error::New(kExpired));
  const auto semi = pending.value.find(';');
  const std::string banksoal_id = pending.value.substr(0, semi);
  const std::string scan = semi == std::string::npos ? "" : pending.value.substr(semi + 1);
  // Checked again because the id may arrive from another caller than the one who uploaded.
  if (auto bank = CorrectableBank(ctx, banksoal_id); !bank.ok()) return bank.err;

  auto begun = repo_.DbRepository->Begin(ctx);
  if (!begun.ok()) return util::Logged(ctx, "[ID:WXV8A]", begun.err);
  db::Tx& tx = begun.value;
  // The row stays locked until the commit, so attachments, the model's
  // opinion and corrections of the same answer never undo each other.
  auto match = repo_.JawabanPesertaRepository->FindByBanksoalAndPaperCodeForUpdateTx(ctx, tx, banksoal_id, code);
  // A failed query and a missing row give the caller the same message.
  if (!match.ok() || match.value.row.id.empty()) {
    util::Warn(ctx, "[ID:DPUQ9] tidak ditemukan code: " + code);
    return domain::Error::New(kUnknownCode);
  }
  // Choosing one of several matches could attach the page to another participant's answer.
  if (match.value.ambiguous) {
    util::Warn(ctx, "[ID:DPUQ9] code milik lebih dari satu peserta: " + code);
    return domain::Error::New(kAmbiguousCode);
  }
  auto esay = ReadEsay(match.value.row.jawab);
  // Appended to the record just read under the lock, so text and images already in the answer are
  // kept.
  esay.images.push_back({util::NewULID(), scan});
  if (auto err = repo_.JawabanPesertaRepository->UpdateJawabTx(ctx, tx, match.value.row.id,
                                                               util::Dump(util::ToJson(esay))))
    return util::Logged(ctx, "[ID:WXV8A]", err);
  if (auto err = tx.Commit()) return util::Logged(ctx, "[ID:WXV8A]", err);
  return {};
}

}  // namespace service
