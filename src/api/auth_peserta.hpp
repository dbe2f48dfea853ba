#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// Participant login, token check and logout.
void NewAuthPeserta(http::App& app, const container::Service& svc, const http::Middleware& p);

}  // namespace api
