#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// POST "/api/v1/medias" (JSON data-URL image) and POST "/api/v1/medias-bin"
// (multipart upload under "file", bank id in "parent_id"); administrator
// login only. Both answer the stored file's public URL. The JSON route takes
// a body that holds one image of `image_max_bytes` as base64.
void NewMedia(http::App& app, const container::Service& svc, http::Middleware U);

}  // namespace api
