#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// The thirteen schedule routes, in their fixed order.
void NewJadwal(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);
// The explicit participant list of a schedule: list, add, delete.
void NewJadwalPeserta(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);
// The session schedules: list, add, delete, workbook import, copy of the defaults.
void NewSesiSchedule(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

}  // namespace api
