/*
 * Turns pictures, sent as data URLs or raw bytes, into PNG files under the storage folder, and
 * maps stored paths to asset URLs and back. Each way of storing ends in Store, which checks size
 * and header, takes a hold on the decode budget and then copies rows from reader to writer. The
 * budget sits behind a shared pointer made in the constructor, so copies of a helper draw on the
 * same one. StoredFile calls back into Remove when its path was not kept.
 */
#include "helper/storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "domain/errors.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"

namespace helper {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWormhole = "wormhole";

// substr stops at the end of s, so a text shorter than the prefix compares unequal instead of
// being read past its end.
bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Every row of the picture through the writer.
domain::Error CopyRows(ImageReader& reader, PngWriter& writer, unsigned char* row) {
  // One buffer serves each row in turn, so it must hold width times channels bytes. The first
  // failure of either side ends the copy.
  for (std::uint32_t y = 0; y < reader.Height(); ++y) {
    if (auto err = reader.ReadRow(row)) return err;
    if (auto err = writer.WriteRow(row)) return err;
  }
  return {};
}

}  // namespace

bool InsideStorage(std::string_view rel) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos || rel.find('\\') != std::string_view::npos)
    return false;
  fs::path p{std::string(rel)};
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  // Elements are compared whole: "a/../b" is refused, while "a..b" passes because no element
  // equals "..".
  for (const auto& part : p)
    if (part == ".." || part == ".") return false;
  return true;
}

std::string StorageHelper::GetAssetURL(std::string_view path) const {
  std::string out = cfg_.Server.ServerAssetURL;
  out += '/';
  out += kWormhole;
  out += '/';
  out += path;
  return out;
}

std::string StorageHelper::ReverseAssetPath(std::string_view text) const {
  // The empty path gives the bare prefix with its closing slash. For a base of "B" that is
  // "B/wormhole/", so "x B/wormhole/a.png" becomes "x a.png". The prefix is never empty, which is
  // what lets the loop below move on.
  const std::string prefix = GetAssetURL("");
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    auto hit = text.find(prefix, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    pos = hit + prefix.size();
  }
  out.append(text.substr(pos));
  return out;
}

StorageHelper::StorageHelper(config::Config cfg, std::size_t decode_threads) : cfg_(std::move(cfg)) {
  // Half the cores by default, so that answers keep the other half; two at
  // least, so that photos keep a place that costly pictures cannot take.
  const std::size_t places = cfg_.Storage.ImageDecodePlaces > 0
                                 ? static_cast<std::size_t>(cfg_.Storage.ImageDecodePlaces)
                                 : std::thread::hardware_concurrency() / 2;
  ImageBudget::Limits limits;
  limits.memory = static_cast<std::uint64_t>(cfg_.Storage.ImageDecodeMemory);
  // With no configured value, 8 cores give 4 places; 2 cores, or an unknown count of 0, are raised
  // to 2. A configured 1 is raised as well.
  limits.places = std::max<std::size_t>(2, places);
  // Keeps most from falling below places when decode_threads is the smaller.
  limits.most = std::max(limits.places, decode_threads);
  budget_ = std::make_shared<ImageBudget>(limits);
}

ImageCaps StorageHelper::Caps() const {
  return {static_cast<std::uint64_t>(cfg_.Storage.ImageMaxPixels), budget_->Total()};
}

domain::Result<ImageBudget::Hold> StorageHelper::ReserveDecode(const domain::Context& ctx,
                                                               const DecodeCost& cost) const {
  // Both size tests come before Take, so a picture too big for any turn gets a message of its own,
  // and ErrPhotoBusy is left for one that got no hold.
  if (cost.bytes > budget_->MostBytes(false))
    return domain::Error::New("invalid image, decoding it takes " + std::to_string(cost.bytes) +
                              " bytes, more than the " + std::to_string(budget_->Total()) +
                              " bytes the server decodes at once");
  if (cost.costly && cost.bytes > budget_->MostBytes(true))
    return domain::Error::New("invalid image, a progressive, interlaced or CMYK image is decoded whole and this one "
                              "takes " + std::to_string(cost.bytes) + " bytes, more than the " +
                              std::to_string(budget_->MostBytes(true)) +
                              " bytes the server gives one such image; send it as a baseline JPEG or a PNG that "
                              "is not interlaced");
  auto hold = budget_->Take(cost, ctx.deadline);
  if (!hold.Held()) return domain::ErrPhotoBusy;
  return hold;
}

DecodeCost StorageHelper::StoreCost(const ImageHeader& h, std::uint64_t encoded_bytes) {
  // The width is widened to 64 bits before the product, so it cannot wrap at 32 bits. 4000 pixels
  // of 3 channels make 12000 bytes a row.
  const std::uint64_t row_bytes = std::uint64_t{h.width} * static_cast<std::uint64_t>(h.channels);
  return {encoded_bytes + ImageReader::Cost(h) + row_bytes + PngWriter::Cost(h.width, h.channels),
          ImageReader::Seconds(h, {}, h.height) + PngWriter::Seconds(h.width, h.height, h.channels),
          ImageReader::Costly(h)};
}

StoredFile::~StoredFile() {
  // Keep() empties the path, and that alone marks a kept file. Only a pointer to the helper is
  // held, so the helper must outlive this object.
  if (!rel_.empty()) storage_->Remove(rel_);
}

domain::Error StorageHelper::Remove(std::string_view path) const {
  if (!InsideStorage(path)) return domain::Error::New("invalid storage path");
  std::error_code ec;
  fs::remove(fs::path(cfg_.Storage.Path) / std::string(path), ec);
  if (ec) return domain::Error::New("remove " + std::string(path) + ": " + ec.message());
  return {};
}

domain::Result<std::string> StorageHelper::StoreBase64Image(const domain::Context& ctx, std::string_view folder,
                                                            std::string_view data) const {
  return StoreDataUrl(ctx, folder, data, nullptr);
}

domain::Result<std::string> StorageHelper::StoreBase64Image(const domain::Context& ctx, std::string_view folder,
                                                            std::string_view data, const ImageLimits& limits) const {
  return StoreDataUrl(ctx, folder, data, &limits);
}

domain::Result<std::string> StorageHelper::StoreImage(const domain::Context& ctx, std::string_view folder,
                                                      std::string_view bytes) const {
  if (HasPrefix(bytes, "\x89PNG\r\n\x1a\n")) return Store(ctx, folder, bytes, "png", nullptr);
  if (HasPrefix(bytes, "\xff\xd8")) return Store(ctx, folder, bytes, "jpeg", nullptr);
  return domain::Error::New("invalid image, extension not support");
}

domain::Result<std::string> StorageHelper::StoreDataUrl(const domain::Context& ctx, std::string_view folder,
                                                        std::string_view data, const ImageLimits* extra) const {
  if (data.find(";base64,") == std::string_view::npos)
    return domain::Error::New("invalid image, base64 invalid cannot read the stream");

  // The test above guarantees a comma, so the subtraction below cannot wrap.
  auto comma = data.find(',');
  // Refused by its length before anything is decoded.
  const auto max_bytes = static_cast<std::uint64_t>(cfg_.Storage.ImageMaxBytes);
  // Four base64 characters carry three bytes. With a maximum of 3000, 4004 characters count as
  // 3003 and pass, 4008 count as 3006 and are refused. The slack of 3 allows for padding; Store
  // tests the exact size.
  if ((data.size() - comma - 1) / 4 * 3 > max_bytes + 3)
    return domain::Error::New("invalid image, image larger than " + std::to_string(max_bytes) + " bytes");
  // The one copy of the picture: its encoded bytes, which the decoder reads in place.
  auto decoded = util::Base64Decode(data.substr(comma + 1));
  if (!decoded.ok()) return decoded.err;

  // The media type sits between "data:" (not examined) and the comma.
  if (comma < 5) return domain::Error::New("invalid image, extension not support");
  // In "data:image/png;base64," the comma is at 21, so 16 characters are taken and "image/png" is
  // left once the suffix goes. Any further parameter stays in the text and makes it match neither
  // type.
  std::string_view media = data.substr(5, comma - 5);
  constexpr std::string_view kB64 = ";base64";
  if (media.size() >= kB64.size() && media.substr(media.size() - kB64.size()) == kB64)
    media.remove_suffix(kB64.size());

  const std::string& bytes = decoded.value;
  std::string ext;
  if (media == "image/png") {
    if (!HasPrefix(bytes, "\x89PNG\r\n\x1a\n")) return domain::Error::New("png: invalid format: not a PNG file");
    ext = "png";
  } else if (media == "image/jpeg") {
    if (!HasPrefix(bytes, "\xff\xd8")) return domain::Error::New("invalid JPEG format: missing SOI marker");
    ext = "jpeg";
  } else {
    return domain::Error::New("invalid image, extension not support");
  }
  // With extra limits (pupils' photos) the name says what the bytes are: PNG.
  return Store(ctx, folder, bytes, extra ? "png" : ext, extra);
}

// The order matters: size and header tests need no decoding, the budget is held before the reader
// opens, and the file is created only after that. A refusal up to that point therefore has no file
// to clean up.
domain::Result<std::string> StorageHelper::Store(const domain::Context& ctx, std::string_view folder,
                                                 std::string_view bytes, const std::string& ext,
                                                 const ImageLimits* extra) const {
  const auto max_bytes = static_cast<std::uint64_t>(cfg_.Storage.ImageMaxBytes);
  // Raw bytes from StoreImage arrive without any length test, and the data-URL test was only an
  // estimate, so the exact size is checked here for both.
  if (bytes.size() > max_bytes)
    return domain::Error::New("invalid image, image larger than " + std::to_string(max_bytes) + " bytes");
  auto header = ReadImageHeader(bytes);
  if (!header.ok()) return header.err;
  const ImageHeader& h = header.value;
  if (h.kind == ImageHeader::Kind::kGif) return domain::Error::New("invalid image, extension not support");
  if (auto err = CheckImageHeader(h, Caps())) return err;
  if (extra) {
    if (bytes.size() > extra->max_bytes) return domain::Error::New("invalid image, file too large");
    const auto side = static_cast<std::uint32_t>(extra->max_side);
    if (h.width > side || h.height > side) return domain::Error::New("invalid image, dimensions too large");
  }
  // The folder comes from our own callers, but it still may not lead out of
  // the storage folder.
  if (!InsideStorage(folder)) return domain::Error::New("invalid storage folder");

  const std::uint64_t row_bytes = std::uint64_t{h.width} * static_cast<std::uint64_t>(h.channels);
  // The hold is a local declared before the reader and the row buffer, so it is released after
  // them, on every return path; the budget stays taken for as long as their memory is in use.
  auto hold = ReserveDecode(ctx, StoreCost(h, bytes.size()));
  if (!hold.ok()) return hold.err;
  auto reader = ImageReader::Open(bytes, h);
  if (!reader.ok()) return reader.err;

  fs::path rel = fs::path(std::string(folder)) / (util::NewUUID() + "." + ext);
  fs::path dir = fs::path(cfg_.Storage.Path) / std::string(folder);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return domain::Error::New("mkdir " + dir.string() + ": " + ec.message());

  const fs::path full = fs::path(cfg_.Storage.Path) / rel;
  // O_EXCL fails if the name already exists and O_NOFOLLOW if its last element is a link, so the
  // picture goes only into a file created by this call.
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return domain::Error::New("open " + full.string() + ": " + std::strerror(errno));
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    // The error is built first because close and remove may change errno. No stream owns the
    // descriptor here, so it is closed by hand.
    auto err = domain::Error::New("open " + full.string() + ": " + std::strerror(errno));
    ::close(fd);
    fs::remove(full, ec);
    return err;
  }
  domain::Error err;
  {
    // The enclosing block ends the writer's life before fclose, so it never outlasts the stream it
    // writes to. A writer that fails to open still falls through to the common close and removal
    // below.
    auto writer = PngWriter::Open(file, h.width, h.height, reader.value->Channels());
    std::vector<unsigned char> row(static_cast<std::size_t>(row_bytes));
    err = writer.ok() ? CopyRows(*reader.value, *writer.value, row.data()) : writer.err;
  }
  // fclose comes first in the condition, so the file is closed whether or not the copy failed. It
  // also flushes buffered bytes, so a full disk may show only here; an earlier error is kept as
  // the more telling one.
  if (std::fclose(file) != 0 && !err) err = domain::Error::New("write " + full.string() + ": " + std::strerror(errno));
  if (err) {
    fs::remove(full, ec);
    return err;
  }
  // The path is relative to the storage folder, the form that Remove and GetAssetURL take.
  return rel.string();
}

}  // namespace helper
