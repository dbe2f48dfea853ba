#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// Seats: the list by room and/or event, removal by ids joined with ",".
void NewRoomMember(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

}  // namespace api
