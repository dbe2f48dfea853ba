#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// The participant's exam routes under "/api/v1/ujian-peserta/".
void NewUjian(http::App& app, const container::Service& svc, const http::Middleware& p);

}  // namespace api
