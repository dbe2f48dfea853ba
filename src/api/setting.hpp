#pragma once
#include "config/config.hpp"
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// The public setting packages, and reading and writing setting codes.
void NewSetting(http::App& app, const container::Service& svc, const config::Config& cfg, const http::Middleware& u);

}  // namespace api
