#include "api/siswa_ujian.hpp"

#include "api/respond.hpp"
#include "api/upload.hpp"
#include "service/siswa_ujian.hpp"

namespace api {
namespace {

// Reset and finish: a body that does not parse, or an empty "id" list, is a bare 400.
template <class Fn>
http::Handler WithIds(Fn fn) {
  return [fn = std::move(fn)](http::Ctx& c) {
    service::SiswaUjianIds req;
    if (!util::FromJsonText(c.req.body, req) || req.id.empty()) return c.SendStatus(400);
    Answer(c, fn(c, req.id));
  };
}

}  // namespace

void NewSiswaUjian(http::App& app, const container::Service& svc, const http::Middleware& u,
                   const http::GuardFactory& z) {
  auto s = svc.SiswaUjianService;

  app.Get("/api/v1/siswa-ujians", {u, z("0014A")}, Call([s](http::Ctx& c) {
            domain::QuerySiswaUjian q;
            q.page = QueryWhole(c, "page", 1);
            q.perPage = QueryWhole(c, "perPage", 35);
            q.Status = c.Query("status").empty() ? -1 : QueryWhole(c, "status", -1);
            if (auto g = c.Query("group_id"); !g.empty()) q.GroupId = {g};
            q.JadwalId = c.Query("jadwal_id");
            q.Peserta = c.Query("peserta");
            return s->Index(c.Context(), std::move(q));
          }));
  app.Post("/api/v1/siswa-ujians-finish", {u, z("0014C")},
           WithIds([s](http::Ctx& c, const std::vector<std::string>& ids) { return s->Finish(c.Context(), ids); }));
  app.Post("/api/v1/siswa-ujians-reset", {u, z("0014B")},
           WithIds([s](http::Ctx& c, const std::vector<std::string>& ids) { return s->Reset(c.Context(), ids); }));
}

}  // namespace api
