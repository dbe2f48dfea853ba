#include "api/user.hpp"

#include "api/respond.hpp"
#include "http/multipart.hpp"
#include "service/user.hpp"

namespace api {
namespace {

template <class T>
util::Json List(const std::vector<T>& items) {
  util::Json arr = util::Json::array();
  for (const auto& i : items) arr.push_back(util::ToJson(i));
  return arr;
}

}  // namespace

void NewUser(http::App& app, const container::Service& svc, const http::Middleware& u,
             const middleware::GuardFactory& z) {
  auto s = svc.UserService;

  // Select
  app.Get("/api/v1/users-select", {u}, [s](http::Ctx& c) {
    auto r = s->Select(c.Context());
    if (!r.ok()) return Fail(c, r.err);
    Ok(c, List(r.value));
  });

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
  app.Get("/api/v1/users", {u, z("0007A")}, [s](http::Ctx& c) {
    auto r = s->Index(c.Context());
    if (!r.ok()) return Fail(c, r.err);
    Ok(c, List(r.value));
  });

  // Store
  app.Post("/api/v1/users", {u, z("0007B")}, [s](http::Ctx& c) {
    dto::UserReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    if (auto fields = util::ValidateCheck(req); !fields.empty())
      return c.JSON(412, util::NewValidationResponse(fields));
    if (auto err = s->Store(c.Context(), req)) return Fail(c, err);
    Ok(c, "");
  });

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
  app.Put("/api/v1/users/:id", {u, z("0007D")}, [s](http::Ctx& c) {
    dto::UserReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    req.id = c.Param("id");
    if (auto fields = util::ValidateCheck(req); !fields.empty())
      return c.JSON(412, util::NewValidationResponse(fields));
    if (auto err = s->Update(c.Context(), req)) return Fail(c, err);
    Ok(c, "");
  });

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
  });
}

}  // namespace api
