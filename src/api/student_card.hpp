#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// GET "/api/v1/events/:id/student-cards": one page of the cards of an event.
void NewStudentCard(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

}  // namespace api
