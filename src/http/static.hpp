#pragma once
// Static mounts: the embedded front-end trees and the storage folder.
#include <string>

#include "http/types.hpp"

namespace http {

// Serves the embedded tree `tree` ("stu" or "adm") under `prefix`.
Middleware EmbeddedStatic(std::string prefix, std::string tree, long long cache_seconds);

// Serves files of `root` under `prefix` as downloads. A path never leaves the
// root (no "..", no link pointing out); the folders in `hidden` directly under
// the root are never served; directories are not listed.
Middleware FolderDownload(std::string prefix, std::string root, std::vector<std::string> hidden, long long cache_seconds);

std::string HttpDate(std::int64_t unix_seconds);
std::string MimeType(std::string_view path);

}  // namespace http
