#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// Rooms: the list, the seating workbook of an event, rename and recode.
void NewRoom(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

}  // namespace api
