#include "api/jurusan.hpp"

#include "api/respond.hpp"
#include "service/jurusan.hpp"
#include "util/json_record.hpp"

namespace api {

void NewJurusan(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.JurusanService;
  app.Get("/api/v1/jurusans-select", {U}, [s](http::Ctx& c) {
    auto r = s->Select(c.Context(std::chrono::seconds(15)));
    if (!r.ok()) return Fail(c, r.err);
    Ok(c, util::ToJson(r.value));
  });
  app.Post("/api/v1/jurusans", {U, Z("0006B")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    dto::JurusanReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    if (auto msgs = util::ValidateCheck(req); !msgs.empty()) return c.JSON(412, util::NewValidationResponse(msgs));
    if (auto err = s->Store(ctx, req)) return Fail(c, err);
    Ok(c, "");
  });
  app.Delete("/api/v1/jurusans/:id", {U, Z("0006C")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    auto id = c.Param("id");
    if (id.empty()) return c.SendStatus(400);
    if (auto err = s->Delete(ctx, id)) return Fail(c, err);
    Ok(c, "");
  });
  app.Put("/api/v1/jurusans/:id", {U, Z("0006D")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    dto::JurusanReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    if (auto msgs = util::ValidateCheck(req); !msgs.empty()) return c.JSON(412, util::NewValidationResponse(msgs));
    req.id = c.Param("id");
    if (auto err = s->Update(ctx, req)) return Fail(c, err);
    Ok(c, "");
  });
}

}  // namespace api
