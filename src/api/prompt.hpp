#pragma once
#include "container/container.hpp"
#include "http/app.hpp"
#include "middleware/guards.hpp"

namespace api {
// The AI assistant: GET "/api/v1/prompt-receive" (the reply as server-sent
// events) and POST "/api/v1/prompt" (send a message).
void NewPrompt(http::App& app, const container::Service& svc, const http::Middleware& u,
               const middleware::GuardFactory& z);
}  // namespace api
