#pragma once
// The storage folder (STORAGE_PATH), served under "/wormhole": asset URLs,
// their reverse, and images sent as base64 data URLs stored as PNG files.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "domain/error.hpp"

namespace helper {

// Pictures larger than this are refused from their header, before decoding.
inline constexpr int kMaxImageSide = 16384;
inline constexpr long long kMaxImagePixels = 40'000'000;
bool ImageSizeAllowed(int width, int height);

class StorageHelper {
 public:
  explicit StorageHelper(config::Config cfg) : cfg_(std::move(cfg)) {}

  // The storage folder (STORAGE_PATH).
  const std::string& Root() const { return cfg_.Storage.Path; }
  // SERVER_ASSET_URL + "/wormhole/" + path; nothing trimmed or escaped.
  std::string GetAssetURL(std::string_view path) const;
  // The text with every asset-URL prefix (SERVER_ASSET_URL + "/wormhole/") removed.
  std::string ReverseAssetPath(std::string_view text) const;
  // Decodes a "data:image/png;base64,..." or "data:image/jpeg;base64,..." URL
  // and writes the picture as PNG to <storage>/<folder>/<uuid>.<png|jpeg>.
  // Gives the path relative to the storage folder. `folder` must be a
  // relative path that stays inside the storage folder.
  domain::Result<std::string> StoreBase64Image(std::string_view folder, std::string_view data) const;
  // Removes a stored file by its storage-relative path (a request that failed
  // after storing it); a missing file is no error.
  domain::Error Remove(std::string_view path) const;

  // Limits for images sent by participants.
  struct ImageLimits {
    std::size_t max_bytes = 0;  // of the decoded file
    int max_side = 0;           // pixels, width and height each
  };
  // As StoreBase64Image, but an image over the limits is refused before its
  // pixels are decoded, and the file is named ".png", as its bytes are.
  domain::Result<std::string> StoreBase64Image(std::string_view folder, std::string_view data,
                                               const ImageLimits& limits) const;

 private:
  domain::Result<std::string> Store(std::string_view folder, std::string_view data, const ImageLimits* limits) const;
  config::Config cfg_;
};

}  // namespace helper
