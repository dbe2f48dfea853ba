#pragma once
// The four question-document readers, built once at start-up.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "helper/document.hpp"

struct sockaddr;

namespace helper {

// `max_decoded`: the most bytes a stored picture's pixels may take at their
// own depth (STORAGE_IMAGE_DECODE_MEMORY); see ImageStore.
std::shared_ptr<DocumentReader> NewWordProcessing(std::uint64_t max_decoded);
std::shared_ptr<DocumentReader> NewHTMLProcessing(std::uint64_t max_decoded);
std::shared_ptr<DocumentReader> NewZIPProcessing(std::uint64_t max_decoded);
// With the Google Docs import switched off: a reader without client that
// refuses every call. Switched on: reads the service-account key; a key that
// cannot be used is the failure (start-up ends on it).
domain::Result<std::shared_ptr<DocumentReader>> NewGodocProcessing(const config::Config& cfg);

// Stores one picture of a Google Docs document by its content URI; gives the
// stored path, or "" when the picture is left out.
using GodocImageStore = std::function<std::string(const std::string& uri)>;
// The records of a fetched Google Docs document (the API's JSON text), its
// pictures stored through `store_image`. Reaches no network of its own.
domain::Result<std::vector<Soul>> ReadGodocDocument(std::string_view body, const GodocImageStore& store_image);
// Whether a picture download named by a document may connect to `addr` (the
// address its host name resolved to): never a private or link-local network,
// nor the server's own host unless `loopback` (tests against a local fake).
bool ImageAddressAllowed(const sockaddr* addr, bool loopback);

}  // namespace helper
