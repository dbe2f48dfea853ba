#include "api/menu.hpp"

#include "api/respond.hpp"
#include "service/menu.hpp"

namespace api {

void NewMenu(http::App& app, const container::Service& svc, const http::Middleware& u,
             const middleware::GuardFactory& z) {
  auto s = svc.MenuService;
  app.Get("/api/v1/menus", {u, z("0002A")}, [s](http::Ctx& c) {
    auto r = s->Index(c.Context());
    if (!r.ok()) return Fail(c, r.err);
    Ok(c, util::ToJson(r.value));
  });
}

}  // namespace api
