#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// The session schedules: list, add, delete, workbook import, copy of the defaults.
void NewSesiSchedule(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

}  // namespace api
