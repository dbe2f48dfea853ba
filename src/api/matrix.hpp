#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// GET "/api/v1/matrix": the public server-info probe.
void NewMatrix(http::App& app, const container::Service& svc);

}  // namespace api
