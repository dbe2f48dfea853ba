#pragma once
// Every route of the server, behind its guard, in the order the router tries them.
#include <memory>

#include "config/config.hpp"
#include "container/container.hpp"
#include "http/app.hpp"

namespace service { class HubService; }

namespace api {

// Registers the guards' routes, the static mounts and every route on `app`.
// The hub of the live connections comes back: it must live as long as the server.
std::shared_ptr<service::HubService> NewRoutes(http::App& app, const container::Repository& repo,
                                               const container::Helper& help, const container::Service& svc,
                                               const config::Config& cfg);

}  // namespace api
