#pragma once
#include "container/container.hpp"
#include "http/app.hpp"
#include "middleware/guards.hpp"

namespace api {

// GET and POST "/api/v1/role-menus".
void NewRoleMenu(http::App& app, const container::Service& svc, const http::Middleware& u,
                 const middleware::GuardFactory& z);

}  // namespace api
