#pragma once
// The upload shape of the import routes: one multipart file field saved under
// a generated name in the temporary folder, handed to the service by path and
// removed when the service has returned, whatever the outcome. A request
// without the field is a bare 400; a failed save a 500 with its text.
#include <string>

#include "api/respond.hpp"
#include "http/multipart.hpp"

namespace api {

// `fn(form, path)` gives the service's error.
template <class Fn>
void WithUpload(http::Ctx& c, const std::string& field, Fn fn) {
  auto form = http::ParseMultipart(c);
  if (!form.ok()) return c.SendStatus(400);
  const http::FormFile* file = form.value.File(field);
  if (file == nullptr) return c.SendStatus(400);
  auto saved = http::SaveUploadedFile(*file);
  if (!saved.ok()) return Fail(c, saved.err);
  http::TempFile tmp(saved.value);
  Answer(c, fn(form.value, tmp.Path()));
}

// A whole number from the query string: `def` when absent or empty, 0 when
// the text is no whole number.
std::int64_t QueryWhole(const http::Ctx& c, std::string_view name, std::int64_t def);
// A status filter from the query string: -1 (any) when absent or no whole number.
std::int64_t QueryStatus(const http::Ctx& c, std::string_view name);

}  // namespace api
