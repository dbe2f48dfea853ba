#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// Device registration by the exam client and verification by administrators.
void NewDevice(http::App& app, const container::Service& svc, const http::Middleware& u,
               const http::GuardFactory& z);

}  // namespace api
