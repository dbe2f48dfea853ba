#include "helper/storage.hpp"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "util/base64.hpp"
#include "util/ids.hpp"

namespace helper {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWormhole = "wormhole";

bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

void AppendToString(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

bool InsideStorage(std::string_view rel) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos || rel.find('\\') != std::string_view::npos)
    return false;
  fs::path p{std::string(rel)};
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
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

domain::Error CheckImageSize(std::string_view bytes, std::uint64_t max_bytes, std::uint64_t max_pixels) {
  if (bytes.size() > max_bytes)
    return domain::Error::New("invalid image, image larger than " + std::to_string(max_bytes) + " bytes");
  int w = 0, h = 0, channels = 0;
  if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h,
                            &channels) == 0) {
    const char* why = stbi_failure_reason();
    return domain::Error::New(std::string("invalid image: ") + (why ? why : "cannot read image header"));
  }
  if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > max_pixels)
    return domain::Error::New("invalid image, image dimensions " + std::to_string(w) + "x" + std::to_string(h) +
                              " exceed " + std::to_string(max_pixels) + " pixels");
  return {};
}

StoredFile::~StoredFile() {
  if (!rel_.empty()) storage_->Remove(rel_);
}

domain::Error StorageHelper::Remove(std::string_view path) const {
  if (!InsideStorage(path)) return domain::Error::New("invalid storage path");
  std::error_code ec;
  fs::remove(fs::path(cfg_.Storage.Path) / std::string(path), ec);
  if (ec) return domain::Error::New("remove " + std::string(path) + ": " + ec.message());
  return {};
}

domain::Result<std::string> StorageHelper::StoreBase64Image(std::string_view folder, std::string_view data) const {
  return StoreDataUrl(folder, data, nullptr);
}

domain::Result<std::string> StorageHelper::StoreBase64Image(std::string_view folder, std::string_view data,
                                                            const ImageLimits& limits) const {
  return StoreDataUrl(folder, data, &limits);
}

domain::Result<std::string> StorageHelper::StoreImage(std::string_view folder, std::string_view bytes) const {
  if (HasPrefix(bytes, "\x89PNG\r\n\x1a\n")) return Store(folder, bytes, "png", nullptr);
  if (HasPrefix(bytes, "\xff\xd8")) return Store(folder, bytes, "jpeg", nullptr);
  return domain::Error::New("invalid image, extension not support");
}

domain::Result<std::string> StorageHelper::StoreDataUrl(std::string_view folder, std::string_view data,
                                                        const ImageLimits* extra) const {
  if (data.find(";base64,") == std::string_view::npos)
    return domain::Error::New("invalid image, base64 invalid cannot read the stream");

  auto comma = data.find(',');
  // Refused by its length before anything is decoded.
  const auto max_bytes = static_cast<std::uint64_t>(cfg_.Storage.ImageMaxBytes);
  if ((data.size() - comma - 1) / 4 * 3 > max_bytes + 3)
    return domain::Error::New("invalid image, image larger than " + std::to_string(max_bytes) + " bytes");
  auto decoded = util::Base64Decode(data.substr(comma + 1));
  if (!decoded.ok()) return decoded.err;

  // The media type sits between "data:" (not examined) and the comma.
  if (comma < 5) return domain::Error::New("invalid image, extension not support");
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
  return Store(folder, bytes, extra ? "png" : ext, extra);
}

domain::Result<std::string> StorageHelper::Store(std::string_view folder, std::string_view bytes,
                                                 const std::string& ext, const ImageLimits* extra) const {
  if (auto err = CheckImageSize(bytes, static_cast<std::uint64_t>(cfg_.Storage.ImageMaxBytes),
                                static_cast<std::uint64_t>(cfg_.Storage.ImageMaxPixels)))
    return err;
  int w = 0, h = 0, channels = 0;
  if (extra) {
    if (bytes.size() > extra->max_bytes) return domain::Error::New("invalid image, file too large");
    stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h,
                          &channels);
    if (w > extra->max_side || h > extra->max_side) return domain::Error::New("invalid image, dimensions too large");
  }
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h,
                            &channels, 0),
      &stbi_image_free);
  if (!pixels) {
    const char* why = stbi_failure_reason();
    return domain::Error::New(ext + ": invalid format: " + (why ? why : "cannot decode image"));
  }

  std::string png;
  if (stbi_write_png_to_func(&AppendToString, &png, w, h, channels, pixels.get(), w * channels) == 0)
    return domain::Error::New("png: encode failed");
  pixels.reset();

  // The folder comes from our own callers, but it still may not lead out of
  // the storage folder.
  if (!InsideStorage(folder)) return domain::Error::New("invalid storage folder");

  fs::path rel = fs::path(std::string(folder)) / (util::NewUUID() + "." + ext);
  fs::path dir = fs::path(cfg_.Storage.Path) / std::string(folder);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return domain::Error::New("mkdir " + dir.string() + ": " + ec.message());

  fs::path full = fs::path(cfg_.Storage.Path) / rel;
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  if (!out) return domain::Error::New("open " + full.string() + ": " + std::strerror(errno));
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  out.close();
  if (!out) {
    std::string why = std::strerror(errno);
    fs::remove(full, ec);
    return domain::Error::New("write " + full.string() + ": " + why);
  }
  return rel.string();
}

}  // namespace helper
