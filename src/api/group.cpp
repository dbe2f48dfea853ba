/*
 * Maps the group routes onto the group service, whose pointer each handler copies. The pick list
 * asks for u alone; the others also need a menu code of their own, from "0004A" to "0004D".
 */
#include "api/group.hpp"

#include "api/respond.hpp"
#include "dto/group.hpp"
#include "service/group.hpp"

namespace api {

void NewGroup(http::App& app, const container::Service& svc, const http::Middleware& u,
              const middleware::GuardFactory& z) {
  auto s = svc.GroupService;
  app.Get("/api/v1/groups-select", {u}, Call([s](http::Ctx& c) { return s->Select(c.Context()); }));
  app.Get("/api/v1/groups", {u, z("0004A")}, Call([s](http::Ctx& c) { return s->Index(c.Context()); }));
  app.Post("/api/v1/groups", {u, z("0004B")}, WithBody<dto::GroupReq>([s](http::Ctx& c, dto::GroupReq& req) {
             return s->Store(c.Context(), req);
           }));
  app.Delete("/api/v1/groups/:id", {u, z("0004C")},
             Call([s](http::Ctx& c) { return s->Delete(c.Context(), c.Param("id")); }));
  // Two functions here: the first puts the path id into the request, which the second needs
  // complete when it calls Update.
  app.Put("/api/v1/groups/:id", {u, z("0004D")},
          WithBody<dto::GroupReq>([](http::Ctx& c, dto::GroupReq& req) { req.Id = c.Param("id"); },
                                  [s](http::Ctx& c, dto::GroupReq& req) { return s->Update(c.Context(), req); }));
}

}  // namespace api
