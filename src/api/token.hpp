#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// The exam token routes: the list of the last ten and generation.
void NewToken(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

}  // namespace api
