#pragma once
#include "container/container.hpp"
#include "http/app.hpp"
#include "middleware/guards.hpp"

namespace api {

// Two-level groups: pick list, tree, create, delete and rename.
void NewGroup(http::App& app, const container::Service& svc, const http::Middleware& u,
              const middleware::GuardFactory& z);

}  // namespace api
