#pragma once
// The live exam room: the websocket "/ws/message" with its hub (only while
// SERVER_WS_ACTIVE is on) and the exam clients' focus and visibility reports.
#include <memory>

#include "config/config.hpp"
#include "container/container.hpp"
#include "http/app.hpp"

namespace service {
class HubService;
}

namespace api {

// Registers the routes; gives the hub it started, or none while the
// websocket is switched off.
std::shared_ptr<service::HubService> NewConnection(http::App& app, const container::Repository& repo,
                                                   const container::Helper& help, const container::Service& svc,
                                                   const config::Config& cfg, const http::Middleware& b,
                                                   const http::Middleware& p);

}  // namespace api
