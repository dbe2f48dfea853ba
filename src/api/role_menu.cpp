/*
 * Registers reading and storing of role menus on one path, told apart by method and by guard code,
 * so the right to read does not bring the right to write.
 */
#include "api/role_menu.hpp"

#include "api/respond.hpp"
#include "service/role_menu.hpp"

namespace api {

void NewRoleMenu(http::App& app, const container::Service& svc, const http::Middleware& u,
                 const middleware::GuardFactory& z) {
  auto s = svc.RoleMenuService;
  app.Get("/api/v1/role-menus", {u, z("0003A")}, Call([s](http::Ctx& c) { return s->Index(c.Context()); }));
  // A body that is not the record is refused before the service is called.
  app.Post("/api/v1/role-menus", {u, z("0003B")},
           WithBody<dto::RoleMenuData>([s](http::Ctx& c, dto::RoleMenuData& req) {
             return s->Store(c.Context(), req);
           }));
}

}  // namespace api
