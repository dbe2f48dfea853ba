#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// The thirteen schedule routes, in their fixed order.
void NewJadwal(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

}  // namespace api
