#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// GET "/api/v1/info-features": the public feature-code to file-URL map.
void NewInfoFeature(http::App& app, const container::Service& svc);

}  // namespace api
