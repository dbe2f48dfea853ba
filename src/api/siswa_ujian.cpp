/*
 * Gives administrators a filtered page of pupils' exams and two bulk actions on them. The list
 * handler copies query values into a domain query, while finish and reset pass a list of ids from
 * the body to the service.
 */
#include "api/siswa_ujian.hpp"

#include "api/respond.hpp"
#include "service/siswa_ujian.hpp"

namespace api {

void NewSiswaUjian(http::App& app, const container::Service& svc, const http::Middleware& u,
                   const http::GuardFactory& z) {
  auto s = svc.SiswaUjianService;

  app.Get("/api/v1/siswa-ujians", {u, z("0014A")}, Call([s](http::Ctx& c) {
            domain::QuerySiswaUjian q;
            const dto::PaginationReq page = QueryPage(c);
            q.page = page.page;
            q.perPage = page.perPage;
            // The fallback is -1, which keeps an absent status distinct from a status of 0.
            q.Status = QueryWhole(c, "status", -1);
            // An empty parameter must leave the filter untouched; otherwise it would become a list
            // holding one empty id.
            if (auto g = c.Query("group_id"); !g.empty()) q.GroupId = {g};
            q.JadwalId = c.Query("jadwal_id");
            q.Peserta = c.Query("peserta");
            return s->Index(c.Context(), std::move(q));
          }));
  // Reset and finish: a body that does not parse, or an empty "id" list, is a bare 400.
  app.Post("/api/v1/siswa-ujians-finish", {u, z("0014C")},
           WithIds(BodyRead{}, &service::SiswaUjianIds::id, [s](http::Ctx& c, service::SiswaUjianIds& req) {
             return s->Finish(c.Context(), req.id);
           }));
  app.Post("/api/v1/siswa-ujians-reset", {u, z("0014B")},
           WithIds(BodyRead{}, &service::SiswaUjianIds::id, [s](http::Ctx& c, service::SiswaUjianIds& req) {
             return s->Reset(c.Context(), req.id);
           }));
}

}  // namespace api
