#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// The department routes: select list, create, delete, update.
void NewJurusan(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

}  // namespace api
