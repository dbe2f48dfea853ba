#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// Administrator login, validation and logout, and the exam-browser check.
void NewAuth(http::App& app, const container::Service& svc, const http::Middleware& u, const http::Middleware& b);

}  // namespace api
