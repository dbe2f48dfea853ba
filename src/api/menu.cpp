/*
 * Registers one GET route behind the login guard and a code guard, and answers the menu service's
 * result in the envelope.
 */
#include "api/menu.hpp"

#include "api/respond.hpp"
#include "service/menu.hpp"

namespace api {

void NewMenu(http::App& app, const container::Service& svc, const http::Middleware& u,
             const middleware::GuardFactory& z) {
  auto s = svc.MenuService;
  app.Get("/api/v1/menus", {u, z("0002A")}, Call([s](http::Ctx& c) { return s->Index(c.Context()); }));
}

}  // namespace api
