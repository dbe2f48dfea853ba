// The Google Docs reader's walk over a fetched document. Input: the JSON text
// the Docs API answers; every picture counts as stored, nothing is fetched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "helper/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  int n = 0;
  helper::ReadGodocDocument(in, [&n](const std::string& uri) {
    return uri.empty() ? std::string() : "directory-media-01JFUZZGODOC00000000000000/" + std::to_string(n++) + ".png";
  });
  return 0;
}
