#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// The explicit participant list of a schedule: list, add, delete.
void NewJadwalPeserta(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

}  // namespace api
