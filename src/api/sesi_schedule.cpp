/*
 * Binds five schedule routes to one service, each guarded by U and by a permission guard that Z
 * makes from a code. The handlers only turn query, body or form into arguments and return the
 * service's result. Writes carry an explicit deadline: 10 seconds for single requests, 60 for the
 * bulk ones.
 */
#include "api/sesi_schedule.hpp"

#include "api/respond.hpp"
#include "service/sesi_schedule.hpp"

namespace api {

void NewSesiSchedule(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  using std::chrono::seconds;
  // Captured by value in each handler, because the handlers run long after this function has
  // returned.
  auto s = svc.SesiScheduleService;
  app.Get("/api/v1/sesi-schedules", {U, Z("0021E")}, Call([s](http::Ctx& c) {
            repository::QuerySesiSchedule q;
            q.pagination = QueryPage(c);
            q.JadwalId = c.Query("jadwalId");
            // 0 is the fallback handed to the reader for a missing number.
            q.Sesi = QueryWhole(c, "sesi", 0);
            return s->Index(c.Context(), q);
          }));
  app.Post("/api/v1/sesi-schedules", {U, Z("0021G")},
           WithBody<service::SesiScheduleReq>([s](http::Ctx& c, service::SesiScheduleReq& req) {
             return s->Store(c.Context(seconds(10)), req);
           }));
  app.Post("/api/v1/sesi-schedules/delete", {U, Z("0021H")},
           WithBody<dto::IdListReq>([s](http::Ctx& c, dto::IdListReq& req) {
             return s->Delete(c.Context(seconds(10)), req.id);
           }));
  app.Post("/api/v1/sesi-schedules/upload-master", {U, Z("0021J")},
           WithUpload("master", [s](http::Ctx& c, const http::Multipart& form, const std::string& path) {
             // The form's "id" travels with the path of the received workbook.
             return s->StoreFromExcel(c.Context(seconds(60)), form.Value("id"), path);
           }),
           http::Upload());
  app.Post("/api/v1/sesi-schedules/copy-default", {U, Z("0021I")},
           Call([s](http::Ctx& c) { return s->CopyDefault(c.Context(seconds(60)), c.Query("jadwal_id")); }));
}

}  // namespace api
