/*
 * Connects the competence routes to their service, for single records sent as JSON and for a whole
 * workbook. The select list and the single record need only U; the other routes also need a guard
 * made by Z.
 */
#include "api/competence.hpp"

#include "api/respond.hpp"
#include "service/competence.hpp"

namespace api {

void NewCompetence(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.CompetenceService;
  using std::chrono::seconds;
  app.Get("/api/v1/competences-select", {U}, Call([s](http::Ctx& c) { return s->Select(c.Context()); }));
  app.Get("/api/v1/competences", {U, Z("0009A")}, Call([s](http::Ctx& c) { return s->Index(c.Context()); }));
  app.Post("/api/v1/competences", {U, Z("0009B")},
           WithBody<dto::CompetenceReq>([s](http::Ctx& c, dto::CompetenceReq& req) {
             return s->Store(c.Context(), req);
           }));
  app.Get("/api/v1/competences/:id", {U},
          Call([s](http::Ctx& c) { return s->Show(c.Context(), c.Param("id")); }));
  app.Put("/api/v1/competences/:id", {U, Z("0009G")},
          WithBody<dto::CompetenceReq>([s](http::Ctx& c, dto::CompetenceReq& req) {
            // Set after the body has been read, so the path decides which record changes, whatever
            // id the body carries.
            req.id = c.Param("id");
            return s->Update(c.Context(), req);
          }));
  app.Delete("/api/v1/competences/:id", {U, Z("0009C")},
             Call([s](http::Ctx& c) { return s->Delete(c.Context(), c.Param("id")); }));
  // Asks for 0009B, the same code as creating a single competence, and allows 60 seconds for the
  // workbook.
  app.Post("/api/v1/competences/upload-master", {U, Z("0009B")},
           WithUpload("master", [s](http::Ctx& c, const http::Multipart&, const std::string& path) {
             return s->StoreFromExcel(c.Context(seconds(60)), path);
           }),
           http::Upload());
}

}  // namespace api
