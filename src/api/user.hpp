#pragma once
#include "container/container.hpp"
#include "http/app.hpp"
#include "middleware/guards.hpp"

namespace api {

// Administrator users: lists, create, update, delete and the spreadsheet upload.
void NewUser(http::App& app, const container::Service& svc, const http::Middleware& u,
             const middleware::GuardFactory& z);

}  // namespace api
