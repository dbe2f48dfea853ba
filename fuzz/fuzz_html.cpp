// The question editor's HTML normaliser. Input: an HTML fragment.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "helper/format_hot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  helper::FormatHot(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
