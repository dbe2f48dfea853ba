#include "api/role_menu.hpp"

#include "api/respond.hpp"
#include "service/role_menu.hpp"

namespace api {

void NewRoleMenu(http::App& app, const container::Service& svc, const http::Middleware& u,
                 const middleware::GuardFactory& z) {
  auto s = svc.RoleMenuService;
  app.Get("/api/v1/role-menus", {u, z("0003A")}, [s](http::Ctx& c) {
    auto r = s->Index(c.Context());
    if (!r.ok()) return Fail(c, r.err);
    Ok(c, util::ToJson(r.value));
  });
  app.Post("/api/v1/role-menus", {u, z("0003B")}, [s](http::Ctx& c) {
    dto::RoleMenuData req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    if (auto err = s->Store(c.Context(), req)) return Fail(c, err);
    Ok(c, "");
  });
}

}  // namespace api
