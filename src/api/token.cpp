/*
 * Registers the listing and the generation of exam tokens, with separate permission codes; both
 * handlers pass only the request's context to the service.
 */
#include "api/token.hpp"

#include "api/respond.hpp"
#include "service/token.hpp"

namespace api {

void NewToken(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.TokenService;
  app.Get("/api/v1/tokens", {U, Z("0012A")}, Call([s](http::Ctx& c) { return s->Index(c.Context()); }));
  app.Post("/api/v1/tokens", {U, Z("0012B")}, Call([s](http::Ctx& c) { return s->Generate(c.Context()); }));
}

}  // namespace api
