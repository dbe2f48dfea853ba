/*
 * Registers the routes that change competence items, each behind U and a guard made by Z. The
 * handlers pass the body or the path's id to the service and return its result.
 */
#include "api/competence_item.hpp"

#include "api/respond.hpp"
#include "service/competence_item.hpp"

namespace api {

void NewCompetenceItem(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.CompetenceItemService;
  app.Post("/api/v1/competence-items", {U, Z("0009D")},
           WithBody<dto::CompetenceItemReq>([s](http::Ctx& c, dto::CompetenceItemReq& req) {
             return s->Store(c.Context(), req);
           }));
  app.Put("/api/v1/competence-items/:id", {U, Z("0009E")},
          WithBody<dto::CompetenceItemReq>([s](http::Ctx& c, dto::CompetenceItemReq& req) {
            // Overwrites any id from the body, so the path names the item.
            req.id = c.Param("id");
            return s->Update(c.Context(), req);
          }));
  app.Delete("/api/v1/competence-items/:id", {U, Z("0009F")},
             Call([s](http::Ctx& c) { return s->Delete(c.Context(), c.Param("id")); }));
  // The pair to switch comes from the body, so the path has no id. It needs 0009E, as an update
  // does.
  app.Put("/api/v1/competence-items-switch", {U, Z("0009E")},
          WithBody<dto::SwitchIndexReq>([s](http::Ctx& c, dto::SwitchIndexReq& req) {
            return s->SwitchIndex(c.Context(), req.src, req.dst);
          }));
}

}  // namespace api
