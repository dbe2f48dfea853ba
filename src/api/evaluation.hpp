#pragma once
#include "container/container.hpp"
#include "http/app.hpp"
#include "middleware/guards.hpp"

namespace api {

// The correction desk under "/api/v1/evaluations".
void NewEvaluation(http::App& app, const container::Service& svc, const http::Middleware& u,
                   const middleware::GuardFactory& z);

}  // namespace api
