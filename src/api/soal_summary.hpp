#pragma once
#include "container/container.hpp"
#include "http/app.hpp"
#include "middleware/guards.hpp"

namespace api {
// POST "/api/v1/soal-summary/:id": the generation of a bank's question
// statistics ("0018C").
void NewSoalSummary(http::App& app, const container::Service& svc, const http::Middleware& u,
                    const middleware::GuardFactory& z);
}  // namespace api
