#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// The competence blueprint routes: select and full lists, create, show,
// update, delete and the workbook upload.
void NewCompetence(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

}  // namespace api
