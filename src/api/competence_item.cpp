#include "api/competence_item.hpp"

#include "api/respond.hpp"
#include "service/competence_item.hpp"
#include "util/json_record.hpp"

namespace api {

void NewCompetenceItem(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.CompetenceItemService;
  app.Post("/api/v1/competence-items", {U, Z("0009D")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    dto::CompetenceItemReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    if (auto msgs = util::ValidateCheck(req); !msgs.empty()) return c.JSON(412, util::NewValidationResponse(msgs));
    if (auto err = s->Store(ctx, req)) return Fail(c, err);
    Ok(c, "");
  });
  app.Put("/api/v1/competence-items/:id", {U, Z("0009E")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    dto::CompetenceItemReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    if (auto msgs = util::ValidateCheck(req); !msgs.empty()) return c.JSON(412, util::NewValidationResponse(msgs));
    req.id = c.Param("id");
    if (auto err = s->Update(ctx, req)) return Fail(c, err);
    Ok(c, "");
  });
  app.Delete("/api/v1/competence-items/:id", {U, Z("0009F")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    auto id = c.Param("id");
    if (id.empty()) return c.SendStatus(400);
    if (auto err = s->Delete(ctx, id)) return Fail(c, err);
    Ok(c, "");
  });
  app.Put("/api/v1/competence-items-switch", {U, Z("0009E")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    dto::SwitchIndexReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    if (auto err = s->SwitchIndex(ctx, req.src, req.dst)) return Fail(c, err);
    Ok(c, "");
  });
}

}  // namespace api
