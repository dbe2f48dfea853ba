#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// The competence item routes: create, update, delete and reorder.
void NewCompetenceItem(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

}  // namespace api
