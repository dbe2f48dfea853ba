/*
 * Connects administrator login, token check and logout to the auth service. Login has no guard, as
 * the caller holds no token yet; the other routes run behind u or b, and the check reads the user
 * that u left in the request's context.
 */
#include "api/auth.hpp"

#include "api/respond.hpp"
#include "domain/errors.hpp"
#include "middleware/guards.hpp"
#include "service/auth.hpp"

namespace api {

void NewAuth(http::App& app, const container::Service& svc, const http::Middleware& u, const http::Middleware& b) {
  auto s = svc.AuthService;

  // An unknown login is the caller's fault.
  app.Post("/api/v1/token/generate", {}, WithBody<dto::AuthReq>([s](http::Ctx& c, dto::AuthReq& req) {
             auto r = s->Authenticate(c.Context(std::chrono::seconds(30)), req);
             return Map(Shaped(r, [](const auto& v) {
                          return util::Json{{"token", v.token}, {"user", dto::UserDataJson(v.user)}};
                        }),
                        domain::ErrUserNotFound, 400);
           }));

  // The guard has resolved the caller already.
  app.Get("/api/v1/token/validate", {u}, [](http::Ctx& c) {
    Ok(c, dto::UserDataJson(domain::GetUserValueInterface(c.base)));
  });

  app.Get("/api/v1/token/revoke", {u}, [s](http::Ctx& c) {
    // Logout needs the token itself, not just the user, so it is read from the header again.
    // Without one the reply is 401 and nothing is revoked.
    std::string token;
    if (!middleware::BearerToken(c.Header("Authorization"), token)) return c.SendStatus(401);
    Answer(c, s->RevokeToken(c.base, token));
  });

  // The guard alone decides.
  app.Get("/api/v1/token-browser/validate", {b}, [](http::Ctx& c) { c.SendStatus(200); });
}

}  // namespace api
