// The backup archive reader. Input: the bytes of an uploaded backup archive.
// Both naming rules run; whatever the archive holds, every accepted file
// entry names a path that stays inside the storage folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "helper/backup_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (auto names : {helper::EntryNames::Full, helper::EntryNames::Bank}) {
    auto r = helper::CheckBackupArchiveBytes(bytes, "0123456789abcdef", names);
    if (!r.ok()) continue;
    for (const auto& f : r.value.files) {
      if (f.parts.empty()) std::abort();
      for (const auto& p : f.parts)
        if (p.empty() || p == "." || p == ".." || p.find('/') != std::string::npos ||
            p.find('\\') != std::string::npos)
          std::abort();
    }
  }
  return 0;
}
