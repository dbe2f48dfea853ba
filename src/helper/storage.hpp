#pragma once
// The storage folder (STORAGE_PATH), served under "/wormhole": asset URLs,
// their reverse, and images sent as base64 data URLs stored as PNG files.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "helper/image.hpp"
#include "helper/image_budget.hpp"

namespace helper {

class StorageHelper;

// Whether `rel` names a place inside the storage folder (or any folder it is
// joined to): not empty, relative, no NUL or backslash, and no "." or ".."
// element, so it cannot climb out. Every path built from a request, a stored
// row or an archive passes this before it is joined to its root.
bool InsideStorage(std::string_view rel);

// A stored file that is removed again unless Keep() is called: a request that
// fails after storing its image leaves nothing behind.
//
//   auto path = storage.StoreBase64Image(ctx, "shortcut-icons", req.icon64);
//   if (!path.ok()) return path.err;
//   helper::StoredFile stored(storage, path.value);
//   if (auto err = repo.Save(ctx, row)) return err;   // the file goes
//   stored.Keep();
class StoredFile {
 public:
  StoredFile(const StorageHelper& storage, std::string rel) : storage_(&storage), rel_(std::move(rel)) {}
  StoredFile(const StoredFile&) = delete;
  StoredFile& operator=(const StoredFile&) = delete;
  ~StoredFile();
  void Keep() { rel_.clear(); }

 private:
  const StorageHelper* storage_;
  std::string rel_;
};

class StorageHelper {
 public:
  // `decode_threads`: the worker threads that image decodes may hold at
  // once, running or waiting for their turn.
  explicit StorageHelper(config::Config cfg, std::size_t decode_threads = 64);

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
  //
  // The image is refused by its size before it is decoded: more encoded bytes
  // than STORAGE_IMAGE_MAX_BYTES, or a header (read first) that declares more
  // than Caps(). The picture is decoded and written row by row, at 8 bits per
  // channel, once its turn in the decode budget comes (ReserveDecode). A
  // failure leaves no file behind.
  domain::Result<std::string> StoreBase64Image(const domain::Context& ctx, std::string_view folder,
                                               std::string_view data) const;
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
  domain::Result<std::string> StoreBase64Image(const domain::Context& ctx, std::string_view folder,
                                               std::string_view data, const ImageLimits& limits) const;

  // The same for raw PNG or JPEG bytes (told apart by their signature): checked
  // against the caps, decoded, written as PNG to <storage>/<folder>/<uuid>.<ext>
  // (ext "png" or "jpeg" as the bytes were). No file is left on failure.
  domain::Result<std::string> StoreImage(const domain::Context& ctx, std::string_view folder,
                                         std::string_view bytes) const;

  // What any picture the server takes may declare: STORAGE_IMAGE_MAX_PIXELS,
  // and pixels no larger than STORAGE_IMAGE_DECODE_MEMORY at their own depth.
  ImageCaps Caps() const;
  // A turn of the decode budget (STORAGE_IMAGE_DECODE_MEMORY and _PLACES),
  // shared by every image decode of the process, held until the hold goes.
  // Refused at once with a clear error when the decode would hold more than
  // the whole budget, or a costly one (ImageReader::Costly) more than its
  // share; ErrPhotoBusy when its turn could not come in time for the
  // context's deadline.
  domain::Result<ImageBudget::Hold> ReserveDecode(const domain::Context& ctx, const DecodeCost& cost) const;
  // What storing a picture of `encoded_bytes` costs: memory for its encoded
  // bytes, the reader, one row and the writer; time to read and write every row.
  static DecodeCost StoreCost(const ImageHeader& header, std::uint64_t encoded_bytes);
  ImageBudget& Budget() const { return *budget_; }


 private:
  // Checks against the caps (and `extra` when given), decodes and writes the
  // picture as PNG; the name ends in `ext`.
  domain::Result<std::string> Store(const domain::Context& ctx, std::string_view folder, std::string_view bytes,
                                    const std::string& ext, const ImageLimits* extra) const;
  domain::Result<std::string> StoreDataUrl(const domain::Context& ctx, std::string_view folder, std::string_view data,
                                           const ImageLimits* extra) const;
  config::Config cfg_;
  std::shared_ptr<ImageBudget> budget_;
};

}  // namespace helper
