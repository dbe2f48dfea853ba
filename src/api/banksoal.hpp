#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// The question-bank routes.
void NewBanksoal(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

}  // namespace api
