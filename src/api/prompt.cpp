#include "api/prompt.hpp"

#include <exception>

#include "api/respond.hpp"
#include "domain/errors.hpp"
#include "dto/prompt.hpp"
#include "service/prompt.hpp"

namespace api {

void NewPrompt(http::App& app, const container::Service& svc, const http::Middleware& u,
               const middleware::GuardFactory&) {
  auto s = svc.PromptService;

  // A browser's EventSource cannot set headers: it may carry the login token
  // as the "token" query value instead. Either way the administrator guard decides.
  http::Middleware from_query = [u](http::Ctx& c, const http::Next& next) {
    if (c.Header("Authorization").empty()) {
      auto token = c.Query("token");
      if (!token.empty()) c.req.headers.emplace_back("Authorization", "Bearer " + token);
    }
    u(c, next);
  };

  // The caller's own conversation only. The body is written after
  // this returns, without a deadline, for as long as the reply takes.
  app.Get("/api/v1/prompt-receive", {from_query}, [s](http::Ctx& c) {
    std::string session = c.Query("sessionId");
    std::string location = c.Query("locationId");
    if (auto err = s->CanStream(c.Context(), session)) {
      if (err.Is(domain::ErrPermission)) return Fail(c, 403, err.Text());
      return Fail(c, err);
    }
    c.res.status = 200;
    c.SetHeader("Content-Type", "text/event-stream");
    c.SetHeader("Cache-Control", "no-cache");
    c.SetHeader("Connection", "keep-alive");
    c.SetHeader("Transfer-Encoding", "chunked");
    domain::Context ctx = c.base;
    c.res.stream = [s, ctx, session, location](std::shared_ptr<domain::ReplyStream> out) {
      s->SendStream(ctx, std::move(out), session, location);
    };
  });

  // Send: an unreadable body is answered inside the envelope.
  app.Post("/api/v1/prompt", {u},
           WithBody<dto::PromptRequest>(BodyRead{.wrong_type = "json: cannot unmarshal the body into PromptRequest"},
                                        [s](http::Ctx& c, dto::PromptRequest& req) { return s->Send(c.base, req); }));
}

}  // namespace api
