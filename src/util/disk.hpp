#pragma once
// Room left on a file system.
#include <cstdint>
#include <optional>
#include <string>

namespace util {

// Bytes an unprivileged writer may still put on the file system that holds
// `path`; none when it cannot be asked.
std::optional<std::uint64_t> FreeDiskBytes(const std::string& path);

// "1.5 GiB", "300 MiB", "12 bytes": a size as an administrator reads it.
std::string ReadableBytes(std::uint64_t n);

}  // namespace util
