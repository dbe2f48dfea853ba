#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// The question editor's routes under "/api/v1/soals": list, create, update,
// delete, reverse, next and sequence.
void NewSoal(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

}  // namespace api
