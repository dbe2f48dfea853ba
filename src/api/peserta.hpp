#pragma once
#include "container/container.hpp"
#include "http/app.hpp"
#include "middleware/guards.hpp"

namespace api {

// Participants: pick list, lists, login reset, create, update, delete,
// activation, blocking, new passwords, and the workbook and photo uploads.
void NewPeserta(http::App& app, const container::Service& svc, const http::Middleware& u,
                const middleware::GuardFactory& z);

}  // namespace api
