// Images that clients send: the data-URL reader and the capped decoder.
// Input: a data URL, or (when it does not start with "data:") raw image bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "helper/storage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const helper::StorageHelper* storage = [] {
    config::Config cfg;
    cfg.Storage.Path = (std::filesystem::temp_directory_path() / ("qv-fuzz-image-" + std::to_string(::getpid()))).string();
    cfg.Storage.ImageMaxBytes = 1 << 20;
    cfg.Storage.ImageMaxPixels = 1 << 20;
    return new helper::StorageHelper(cfg);
  }();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto ctx = domain::Context::Background();
  auto r = in.substr(0, 5) == "data:" ? storage->StoreBase64Image(ctx, "img", in) : storage->StoreImage(ctx, "img", in);
  if (r.ok()) storage->Remove(r.value);
  return 0;
}
