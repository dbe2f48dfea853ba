/*
 * Turns participant requests into service calls. The list routes fill a query record from the
 * query string, the id-list routes refuse an empty list before the service is reached, and the
 * upload routes hand over the path of a temporary file. Reading, checking and answering are left
 * to the shared wrappers, so each lambda holds only what differs between routes.
 */
#include "api/peserta.hpp"

#include "api/respond.hpp"
#include "dto/peserta.hpp"
#include "service/peserta.hpp"

namespace api {
namespace {

using std::chrono::seconds;

// Wraps a single query value for a filter that takes a list. An absent value gives an empty list,
// not a list with one empty id: "" becomes {} and "7" becomes {"7"}.
std::vector<std::string> OneOrNone(std::string v) {
  if (v.empty()) return {};
  return {std::move(v)};
}

}  // namespace

void NewPeserta(http::App& app, const container::Service& svc, const http::Middleware& u,
                const middleware::GuardFactory& z) {
  auto s = svc.PesertaService;
  using dto::PesertaIdsReq;
  using dto::PesertaStatusReq;

  // The query names differ between the three lists ("group_id" here, "groupId" below). Clients
  // depend on each spelling, and a misspelt name just reads as an absent filter.
  app.Get("/api/v1/pesertas-select", {u}, Call([s](http::Ctx& c) {
            dto::QueryPeserta q;
            q.GroupId = OneOrNone(c.Query("group_id"));
            q.JurusanId = OneOrNone(c.Query("jurusan_id"));
            q.NoUjian = c.Query("no_ujian");
            q.RoomId = c.Query("room_id");
            return s->Select(c.Context(), std::move(q));
          }));

  app.Get("/api/v1/pesertas", {u, z("0001A")}, Call([s](http::Ctx& c) {
            dto::QueryPeserta q;
            q.pagination = QueryPage(c);
            // A missing or non-numeric status becomes -1, which stands for any status, so "0"
            // stays a real filter value.
            q.Status = QueryStatus(c, "status");
            q.GroupId = OneOrNone(c.Query("groupId"));
            q.JurusanId = OneOrNone(c.Query("jurusanId"));
            q.NoUjian = c.Query("noUjian");
            return s->Index(c.Context(), std::move(q));
          }));

  // This list mixes both spellings: "groupId" and "roomId", but "no_ujian".
  app.Get("/api/v1/pesertas-login", {u, z("0015A")}, Call([s](http::Ctx& c) {
            dto::QueryPeserta q;
            q.pagination = QueryPage(c);
            q.GroupId = OneOrNone(c.Query("groupId"));
            q.JurusanId = OneOrNone(c.Query("jurusanId"));
            q.NoUjian = c.Query("no_ujian");
            q.RoomId = c.Query("roomId");
            return s->IndexLogin(c.Context(), std::move(q));
          }));

  // Shares its code with the login list above, so whoever may see that list may also reset logins.
  app.Post("/api/v1/pesertas-login/reset", {u, z("0015A")},
           WithIds(BodyRead{}, &PesertaIdsReq::id, [s](http::Ctx& c, PesertaIdsReq& req) {
             return s->ResetLogin(c.Context(), req.id);
           }));

  app.Post("/api/v1/pesertas", {u, z("0001B")},
           WithBody<dto::CreatePesertaReq>([s](http::Ctx& c, dto::CreatePesertaReq& req) {
             return s->Store(c.Context(), req);
           }),
           http::ImageBody());  // the participant's photo

  app.Post("/api/v1/pesertas/delete", {u, z("0001E")},
           WithIds(BodyRead{}, &PesertaIdsReq::id, [s](http::Ctx& c, PesertaIdsReq& req) {
             return s->Delete(c.Context(), req.id);
           }));

  // The temporary file is removed as soon as the lambda returns, so the service has to be done
  // with the path by then.
  app.Post("/api/v1/pesertas-photos", {u, z("0001F")},
           WithUpload("photos", [s](http::Ctx& c, const http::Multipart&, const std::string& path) {
             return s->BulkPhoto(c.Context(), path);
           }),
           http::Upload());

  app.Post("/api/v1/pesertas-master", {u, z("0001C")},
           WithUpload("master", [s](http::Ctx& c, const http::Multipart&, const std::string& path) {
             // The import gets a deadline of 60 seconds in place of the default one.
             return s->StoreFromExcel(c.Context(seconds(60)), path);
           }),
           http::Upload());

  // The two-lambda form fills the id from the path before the rules run, so they check the id that
  // will be updated, whatever the body said.
  app.Put("/api/v1/pesertas/:id", {u, z("0001D")},
          WithBody<dto::CreatePesertaReq>(
              [](http::Ctx& c, dto::CreatePesertaReq& req) { req.Id = c.Param("id"); },
              [s](http::Ctx& c, dto::CreatePesertaReq& req) { return s->Update(c.Context(), req); }),
          http::ImageBody());

  // Only an unreadable body gives 422 here; a readable one with an empty list is still a 400.
  app.Post("/api/v1/pesertas-activate", {u, z("0001G")},
           WithIds(BodyRead{.unreadable = 422}, &PesertaStatusReq::ids, [s](http::Ctx& c, PesertaStatusReq& req) {
             return s->Activate(c.Context(), req.ids);
           }));

  // Id-list bodies run no rules, so the reason reaches the service just as the client sent it.
  app.Post("/api/v1/pesertas-in-activate", {u, z("0001H")},
           WithIds(BodyRead{}, &PesertaStatusReq::ids, [s](http::Ctx& c, PesertaStatusReq& req) {
             return s->InActivate(c.Context(), req.ids, req.reason);
           }));

  app.Post("/api/v1/pesertas-regenerate-password", {u, z("0001I")},
           WithIds(BodyRead{}, &PesertaIdsReq::id, [s](http::Ctx& c, PesertaIdsReq& req) {
             return s->ReGeneratePassword(c.Context(), req.id);
           }));
}

}  // namespace api
