#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// GET "/api/v1/agamas-select": the religions select list, behind the
// administrator guard.
void NewAgama(http::App& app, const container::Service& svc, const http::Middleware& u);

}  // namespace api
