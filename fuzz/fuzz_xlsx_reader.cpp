// The workbook reader. Input: the bytes of an uploaded .xlsx file.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "helper/xlsx_reader.hpp"

// Puts the input in a file, since the reader takes a path. The process id in the name keeps
// fuzzers running side by side from overwriting each other's workbook.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = (std::filesystem::temp_directory_path() / ("qv-fuzz-xlsx-" + std::to_string(::getpid()) + ".xlsx")).string();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  helper::XlsxLimits limits;
  limits.max_text = 16 << 20;
  // A fixed point in time, set anew for each input and shared by both reads: if the first takes 3
  // seconds, the second has 2 left.
  limits.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  helper::ReadXlsxSheet(path, "Sheet1", limits);
  helper::ReadXlsxSheet(path, "Sheet1", limits, helper::RowEnd::kLastStored);
  helper::XlsxSheetNames(path);
  return 0;
}
