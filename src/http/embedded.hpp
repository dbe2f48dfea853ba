#pragma once
// Files of the two front-end trees, carried inside the binary.
#include <cstdint>
#include <span>
#include <string_view>

namespace http {

struct EmbeddedFile {
  std::string_view path;  // relative to ui/, e.g. "stu/index.html"
  std::string_view data;
  std::int64_t mtime;     // seconds since the epoch, UTC
};

std::span<const EmbeddedFile> EmbeddedFiles();

}  // namespace http
