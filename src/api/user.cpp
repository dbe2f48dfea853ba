/*
 * Routes the administration of users to one service. Selection and the caller's own record need
 * only the guard u; the rest also needs a permission code. Updates set the id from the caller or
 * the path after the body is read, so the body cannot choose which record is changed.
 */
#include "api/user.hpp"

#include "api/respond.hpp"
#include "service/user.hpp"

namespace api {
void NewUser(http::App& app, const container::Service& svc, const http::Middleware& u,
             const middleware::GuardFactory& z) {
  auto s = svc.UserService;

  app.Get("/api/v1/users-select", {u}, Call([s](http::Ctx& c) { return s->Select(c.Context()); }));

  // The caller's own record: id and role come from the caller; no validation.
  app.Put("/api/v1/users-me", {u}, WithBody<dto::UserReq>(BodyRead{.rules = false}, [s](http::Ctx& c, dto::UserReq& req) {
            // These two assignments overwrite what the body sent. Without them a caller could
            // change another user's record or give himself another role.
            auto me = domain::GetUserValueInterface(c.base);
            req.id = me.id;
            req.role = me.role;
            return s->Update(c.Context(), req);
          }));

  app.Get("/api/v1/users", {u, z("0007A")}, Call([s](http::Ctx& c) { return s->Index(c.Context()); }));

  app.Post("/api/v1/users", {u, z("0007B")}, WithBody<dto::UserReq>([s](http::Ctx& c, dto::UserReq& req) {
    return s->Store(c.Context(), req);
  }));

  app.Delete("/api/v1/users/:id", {u, z("0007C")},
             Call([s](http::Ctx& c) { return s->Delete(c.Context(), c.Param("id")); }));

  app.Post("/api/v1/users-delete", {u, z("0007C")},
           WithBody<dto::UserDeleteReq>([s](http::Ctx& c, dto::UserDeleteReq& req) {
             // The batch form joins its ids into one string and uses the same Delete as the single
             // route, under the same permission code.
             return s->Delete(c.Context(), JoinIds(req.id));
           }));

  // The first callback writes the path's id into the request, and the second then updates with it.
  app.Put("/api/v1/users/:id", {u, z("0007D")}, WithBody<dto::UserReq>(
      [](http::Ctx& c, dto::UserReq& req) { req.id = c.Param("id"); },
      [s](http::Ctx& c, dto::UserReq& req) { return s->Update(c.Context(), req); }));

  // Import shares the permission of creating a single user. The form's other fields are ignored;
  // only the file's path is passed on.
  app.Post("/api/v1/users-master", {u, z("0007B")},
           WithUpload("master", [s](http::Ctx& c, const http::Multipart&, const std::string& path) {
             return s->StoreFromExcel(c.Context(std::chrono::seconds(60)), path);
           }),
           http::Upload());
}

}  // namespace api
