#include "api/matpel.hpp"

#include "api/respond.hpp"
#include "http/multipart.hpp"
#include "service/matpel.hpp"
#include "util/json_record.hpp"

namespace api {

void NewMatpel(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.MatpelService;
  app.Get("/api/v1/matpels-select", {U}, [s](http::Ctx& c) {
    auto r = s->Select(c.Context(std::chrono::seconds(15)));
    if (!r.ok()) return Fail(c, r.err);
    Ok(c, util::ToJson(r.value));
  });
  app.Get("/api/v1/matpels", {U, Z("0005A")}, [s](http::Ctx& c) {
    auto r = s->Index(c.Context(std::chrono::seconds(15)));
    if (!r.ok()) return Fail(c, r.err);
    Ok(c, util::ToJson(r.value));
  });
  app.Post("/api/v1/matpels", {U, Z("0005B")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    dto::MatpelReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    if (auto msgs = util::ValidateCheck(req); !msgs.empty()) return c.JSON(412, util::NewValidationResponse(msgs));
    if (auto err = s->Store(ctx, req)) return Fail(c, err);
    Ok(c, "");
  });
  app.Put("/api/v1/matpels/:id", {U, Z("0005C")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    dto::MatpelReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    if (auto msgs = util::ValidateCheck(req); !msgs.empty()) return c.JSON(412, util::NewValidationResponse(msgs));
    req.id = c.Param("id");
    if (auto err = s->Update(ctx, req)) return Fail(c, err);
    Ok(c, "");
  });
  app.Delete("/api/v1/matpels/:id", {U, Z("0005D")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    auto id = c.Param("id");
    if (id.empty()) return c.SendStatus(400);
    if (auto err = s->Delete(ctx, id)) return Fail(c, err);
    Ok(c, "");
  });
  app.Post("/api/v1/matpels-delete", {U, Z("0005D")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    dto::MatpelDeleteReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    std::string ids;
    for (std::size_t i = 0; i < req.id.size(); ++i) ids += (i ? "," : "") + req.id[i];
    if (auto err = s->Delete(ctx, ids)) return Fail(c, err);
    Ok(c, "");
  });
  app.Post("/api/v1/matpels-master", {U, Z("0005E")}, [s](http::Ctx& c) {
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
