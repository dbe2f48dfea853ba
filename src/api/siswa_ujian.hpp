#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// The administrators' view of pupils' exams: list, forced finish and reset.
void NewSiswaUjian(http::App& app, const container::Service& svc, const http::Middleware& u,
                   const http::GuardFactory& z);

}  // namespace api
