#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// The full-backup routes.
void NewBackup(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

}  // namespace api
