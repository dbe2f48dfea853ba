/*
 * Maps listing, adding and deleting a schedule's participants onto one service; all three routes
 * ask for the same menu code, "0011A".
 */
#include "api/jadwal_peserta.hpp"

#include "api/respond.hpp"
#include "service/jadwal_peserta_master.hpp"

namespace api {

void NewJadwalPeserta(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.JadwalPesertaMasterService;
  // The schedule comes from the query here, but from the body when adding.
  app.Get("/api/v1/jadwals-peserta", {U, Z("0011A")},
          Call([s](http::Ctx& c) { return s->Index(c.Context(), c.Query("jadwal_id")); }));
  app.Post("/api/v1/jadwals-peserta", {U, Z("0011A")},
           WithBody<dto::CreateJadwalPesertaReq>([s](http::Ctx& c, dto::CreateJadwalPesertaReq& req) {
             return s->Store(c.Context(), req.jadwal_id, req.no_ujian);
           }));
  // The ids to delete come as a list in the body, hence a POST on its own path.
  app.Post("/api/v1/jadwals-peserta-delete", {U, Z("0011A")},
           WithBody<dto::IdListReq>([s](http::Ctx& c, dto::IdListReq& req) { return s->Delete(c.Context(), req.id); }));
}

}  // namespace api
