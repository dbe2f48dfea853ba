#pragma once
#include "container/container.hpp"
#include "http/app.hpp"
#include "middleware/guards.hpp"

namespace api {

// GET "/api/v1/menus".
void NewMenu(http::App& app, const container::Service& svc, const http::Middleware& u,
             const middleware::GuardFactory& z);

}  // namespace api
