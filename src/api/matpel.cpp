/*
 * Binds the subject routes to one service. Each handler holds its own copy of the service handle,
 * because handlers run long after this function has returned. Listing for selection needs the
 * login guard alone, and the other routes add a code from the guard factory.
 */
#include "api/matpel.hpp"

#include "api/respond.hpp"
#include "service/matpel.hpp"

namespace api {

void NewMatpel(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.MatpelService;
  using std::chrono::seconds;
  app.Get("/api/v1/matpels-select", {U}, Call([s](http::Ctx& c) { return s->Select(c.Context()); }));
  app.Get("/api/v1/matpels", {U, Z("0005A")}, Call([s](http::Ctx& c) { return s->Index(c.Context()); }));
  app.Post("/api/v1/matpels", {U, Z("0005B")}, WithBody<dto::MatpelReq>([s](http::Ctx& c, dto::MatpelReq& req) {
             return s->Store(c.Context(), req);
           }));
  app.Put("/api/v1/matpels/:id", {U, Z("0005C")}, WithBody<dto::MatpelReq>([s](http::Ctx& c, dto::MatpelReq& req) {
            // Set inside the handler, so after the record's rules have run: the path's id replaces
            // one sent in the body, and the rules never see it.
            req.id = c.Param("id");
            return s->Update(c.Context(), req);
          }));
  app.Delete("/api/v1/matpels/:id", {U, Z("0005D")},
             Call([s](http::Ctx& c) { return s->Delete(c.Context(), c.Param("id")); }));
  app.Post("/api/v1/matpels-delete", {U, Z("0005D")},
           WithBody<dto::MatpelDeleteReq>([s](http::Ctx& c, dto::MatpelDeleteReq& req) {
             // Both deletes end in the same service call: ids "a" and "b" arrive as "a,b".
             return s->Delete(c.Context(), JoinIds(req.id));
           }));
  app.Post("/api/v1/matpels-master", {U, Z("0005E")},
           WithUpload("master", [s](http::Ctx& c, const http::Multipart&, const std::string& path) {
             return s->StoreFromExcel(c.Context(seconds(60)), path);
           }),
           http::Upload());
}

}  // namespace api
