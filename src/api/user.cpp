#include "api/user.hpp"

#include "api/respond.hpp"
#include "http/multipart.hpp"
#include "service/user.hpp"

namespace api {
void NewUser(http::App& app, const container::Service& svc, const http::Middleware& u,
             const middleware::GuardFactory& z) {
  auto s = svc.UserService;

  // Select
  app.Get("/api/v1/users-select", {u}, Call([s](http::Ctx& c) { return s->Select(c.Context()); }));

  // UpdateMe: id and role are the caller's own; no validation.
  app.Put("/api/v1/users-me", {u}, [s](http::Ctx& c) {
    dto::UserReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    auto me = domain::GetUserValueInterface(c.base);
    req.id = me.id;
    req.role = me.role;
    if (auto err = s->Update(c.Context(), req)) return Fail(c, err);
    Ok(c, "");
  });

  // Index
  app.Get("/api/v1/users", {u, z("0007A")}, Call([s](http::Ctx& c) { return s->Index(c.Context()); }));

  // Store
  app.Post("/api/v1/users", {u, z("0007B")}, WithBody<dto::UserReq>([s](http::Ctx& c, dto::UserReq& req) {
    return s->Store(c.Context(), req);
  }));

  // Delete
  app.Delete("/api/v1/users/:id", {u, z("0007C")}, [s](http::Ctx& c) {
    auto id = c.Param("id");
    if (id.empty()) return c.SendStatus(400);
    if (auto err = s->Delete(c.Context(), id)) return Fail(c, err);
    Ok(c, "");
  });

  // DeleteMultiple
  app.Post("/api/v1/users-delete", {u, z("0007C")}, [s](http::Ctx& c) {
    dto::UserDeleteReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    std::string ids;
    for (std::size_t i = 0; i < req.id.size(); ++i) ids += (i ? "," : "") + req.id[i];
    if (auto err = s->Delete(c.Context(), ids)) return Fail(c, err);
    Ok(c, "");
  });

  // Update
  app.Put("/api/v1/users/:id", {u, z("0007D")}, WithBody<dto::UserReq>(
      [](http::Ctx& c, dto::UserReq& req) { req.id = c.Param("id"); },
      [s](http::Ctx& c, dto::UserReq& req) { return s->Update(c.Context(), req); }));

  // UploadMaster
  app.Post("/api/v1/users-master", {u, z("0007B")}, [s](http::Ctx& c) {
    auto form = http::ParseMultipart(c);
    if (!form.ok()) return c.SendStatus(400);
    const http::FormFile* file = form.value.File("master");
    if (!file) return c.SendStatus(400);
    auto saved = http::SaveUploadedFile(*file);
    if (!saved.ok()) return Fail(c, saved.err);
    http::TempFile tmp(saved.value);
    if (auto err = s->StoreFromExcel(c.Context(std::chrono::seconds(60)), tmp.Path())) return Fail(c, err);
    Ok(c, "");
  }, http::Upload());
}

}  // namespace api
