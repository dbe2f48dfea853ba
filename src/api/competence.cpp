#include "api/competence.hpp"

#include "api/respond.hpp"
#include "http/multipart.hpp"
#include "service/competence.hpp"
#include "util/json_record.hpp"

namespace api {

void NewCompetence(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.CompetenceService;
  app.Get("/api/v1/competences-select", {U}, [s](http::Ctx& c) {
    auto r = s->Select(c.Context(std::chrono::seconds(15)));
    if (!r.ok()) return Fail(c, r.err);
    Ok(c, util::ToJson(r.value));
  });
  app.Get("/api/v1/competences", {U, Z("0009A")}, [s](http::Ctx& c) {
    auto r = s->Index(c.Context(std::chrono::seconds(15)));
    if (!r.ok()) return Fail(c, r.err);
    Ok(c, util::ToJson(r.value));
  });
  app.Post("/api/v1/competences", {U, Z("0009B")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    dto::CompetenceReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    if (auto msgs = util::ValidateCheck(req); !msgs.empty()) return c.JSON(412, util::NewValidationResponse(msgs));
    if (auto err = s->Store(ctx, req)) return Fail(c, err);
    Ok(c, "");
  });
  app.Get("/api/v1/competences/:id", {U}, [s](http::Ctx& c) {
    auto r = s->Show(c.Context(std::chrono::seconds(15)), c.Param("id"));
    if (!r.ok()) return Fail(c, r.err);
    Ok(c, util::ToJson(r.value));
  });
  app.Put("/api/v1/competences/:id", {U, Z("0009G")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    dto::CompetenceReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    if (auto msgs = util::ValidateCheck(req); !msgs.empty()) return c.JSON(412, util::NewValidationResponse(msgs));
    req.id = c.Param("id");
    if (auto err = s->Update(ctx, req)) return Fail(c, err);
    Ok(c, "");
  });
  app.Delete("/api/v1/competences/:id", {U, Z("0009C")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    auto id = c.Param("id");
    if (id.empty()) return c.SendStatus(400);
    if (auto err = s->Delete(ctx, id)) return Fail(c, err);
    Ok(c, "");
  });
  app.Post("/api/v1/competences/upload-master", {U, Z("0009B")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(60));
    auto form = http::ParseMultipart(c);
    if (!form.ok()) return c.SendStatus(400);
    const http::FormFile* file = form.value.File("master");
    if (file == nullptr) return c.SendStatus(400);
    auto saved = http::SaveUploadedFile(*file);
    if (!saved.ok()) return Fail(c, saved.err);
    http::TempFile tmp(saved.value);  // removed on every way out
    if (auto err = s->StoreFromExcel(ctx, tmp.Path())) return Fail(c, err);
    Ok(c, "");
  }, http::Upload());
}

}  // namespace api
