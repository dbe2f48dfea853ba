#pragma once
// The four question-document readers, built once at start-up.
#include <memory>

#include "config/config.hpp"
#include "helper/document.hpp"

namespace helper {

std::shared_ptr<DocumentReader> NewWordProcessing();
std::shared_ptr<DocumentReader> NewHTMLProcessing();
std::shared_ptr<DocumentReader> NewZIPProcessing();
// With the Google Docs import switched off: a reader without client that
// refuses every call. Switched on: reads the service-account key; a key that
// cannot be used is the failure (start-up ends on it).
domain::Result<std::shared_ptr<DocumentReader>> NewGodocProcessing(const config::Config& cfg);

}  // namespace helper
