#include "api/hasil_ujian.hpp"

#include "api/respond.hpp"
#include "service/hasil_ujian.hpp"

namespace api {
dto::QueryHasilUjian ParseHasilUjianQuery(const http::Ctx& c) {
  dto::QueryHasilUjian q;
  q.JadwalId = c.Query("jadwal_id");
  q.GroupIds = SplitIds(c.Query("group_ids"));
  q.JurusanIds = SplitIds(c.Query("jurusan_ids"));
  q.pagination = QueryPage(c);
  q.ExcelType = c.Query("excel_type");
  return q;
}

void NewHasilUjian(http::App& app, const container::Service& svc, const http::Middleware& u,
                   const middleware::GuardFactory& z) {
  auto s = svc.HasilUjianService;

  app.Get("/api/v1/hasil-ujians", {u, z("0017A")},
          Call([s](http::Ctx& c) { return s->Index(c.Context(), ParseHasilUjianQuery(c)); }));

  // The export ("/api/v1/hasil-ujians/excel") is registered here, before the preview.

  app.Get("/api/v1/hasil-ujians/:id", {u, z("0017A")},
          Call([s](http::Ctx& c) { return s->Show(c.Context(), c.Param("id")); }));

  // The work runs to the end of the schedule: the request's values without
  // its deadline.
  app.Post("/api/v1/hasil-ujians/:id/regenerate", {u, z("0017A")}, Call([s](http::Ctx& c) {
             domain::Context ctx = c.base;
             ctx.deadline.reset();
             return s->Regenerate(ctx, c.Param("id"));
           }));
}

}  // namespace api
