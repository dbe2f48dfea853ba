#include "api/auth.hpp"

#include "api/respond.hpp"
#include "domain/errors.hpp"
#include "middleware/guards.hpp"
#include "service/auth.hpp"

namespace api {

void NewAuth(http::App& app, const container::Service& svc, const http::Middleware& u, const http::Middleware& b) {
  auto s = svc.AuthService;

  // GenerateToken
  app.Post("/api/v1/token/generate", {}, [s](http::Ctx& c) {
    dto::AuthReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    auto r = s->Authenticate(c.Context(std::chrono::seconds(30)), req);
    if (!r.ok()) {
      if (r.err.Is(domain::ErrUserNotFound)) return Fail(c, 400, r.err.Text());
      return Fail(c, r.err);
    }
    Ok(c, util::Json{{"token", r.value.token}, {"user", dto::UserDataJson(r.value.user)}});
  });

  // ValidateToken: the guard has resolved the caller already.
  app.Get("/api/v1/token/validate", {u}, [](http::Ctx& c) {
    Ok(c, dto::UserDataJson(domain::GetUserValueInterface(c.base)));
  });

  // RevokeToken
  app.Get("/api/v1/token/revoke", {u}, [s](http::Ctx& c) {
    std::string token;
    if (!middleware::BearerToken(c.Header("Authorization"), token)) return c.SendStatus(401);
    if (auto err = s->RevokeToken(c.base, token)) return Fail(c, err);
    Ok(c, "");
  });

  // ValidateTokenBrowser: the guard alone decides.
  app.Get("/api/v1/token-browser/validate", {b}, [](http::Ctx& c) { c.SendStatus(200); });
}

}  // namespace api
