#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// The exam event routes: select list, list with schedules, create, rename, delete.
void NewEventUjian(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

}  // namespace api
