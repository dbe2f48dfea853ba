#include "api/jadwal.hpp"

#include <charconv>

#include "api/respond.hpp"
#include "service/jadwal.hpp"
#include "service/jadwal_peserta_master.hpp"
#include "service/sesi_schedule.hpp"

namespace api {
namespace {

using std::chrono::seconds;

// A decimal integer, or `fallback` when the text is not one.
std::int64_t IntOr(const std::string& text, std::int64_t fallback) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return fallback;
  return v;
}

// The schedule routes answer an unreadable body with 400, code "01" and the
// parser's message.
constexpr BodyRead kJadwalBody{.wrong_type = "json: cannot unmarshal request body into its record"};

// Create and update: the record's rules, then the participant mode.
util::FieldMessage CheckJadwalReq(const dto::CreateJadwalReq& req) {
  if (auto fields = util::ValidateCheck(req); !fields.empty()) return fields;
  if (req.participant != domain::kParticipantGroups && req.participant != domain::kParticipantSpecific)
    return {{"participant", {"participant invalid"}}};
  return {};
}

}  // namespace

void NewJadwal(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.JadwalService;

  app.Get("/api/v1/jadwals-select", {U}, Call([s](http::Ctx& c) { return s->Select(c.Context(seconds(15))); }));

  app.Get("/api/v1/jadwals", {U, Z("0011A")}, Call([s](http::Ctx& c) {
            domain::QueryJadwal q;
            q.start_date = c.Query("start_date");
            q.end_date = c.Query("end_date");
            q.status = IntOr(c.Query("status"), -1);
            return s->Index(c.Context(seconds(15)), q);
          }));

  app.Post("/api/v1/jadwals", {U, Z("0011B")},
           WithChecked<dto::CreateJadwalReq>(kJadwalBody, CheckJadwalReq,
                                             [s](http::Ctx& c, dto::CreateJadwalReq& req) {
                                               return s->Store(c.Context(seconds(15)), req);
                                             }));

  app.Put("/api/v1/jadwals/:id", {U, Z("0011C")},
          WithChecked<dto::CreateJadwalReq>(kJadwalBody, CheckJadwalReq,
                                            [s](http::Ctx& c, dto::CreateJadwalReq& req) {
                                              req.id = c.Param("id");
                                              return s->Update(c.Context(seconds(15)), req);
                                            }));

  app.Post("/api/v1/jadwals/:id/status", {U, Z("0011C")},
           WithBody<dto::JadwalStatusReq>(kJadwalBody, [s](http::Ctx& c, dto::JadwalStatusReq& req) {
             return s->Status(c.Context(seconds(15)), c.Param("id"), req.status);
           }));

  app.Post("/api/v1/jadwals/:id/sesi", {U, Z("0011C")},
           WithBody<dto::JadwalSesiReq>(kJadwalBody, [s](http::Ctx& c, dto::JadwalSesiReq& req) {
             return s->Sesi(c.Context(seconds(15)), c.Param("id"), req.sesi);
           }));

  app.Delete("/api/v1/jadwals/:id", {U, Z("0011D")},
             Call([s](http::Ctx& c) { return s->Delete(c.Context(seconds(15)), c.Param("id")); }));

  app.Get("/api/v1/jadwals/:id/inquiry-hasndone", {U, Z("0011A")},
          Call([s](http::Ctx& c) { return s->InquiryHasNotDone(c.Context(seconds(15)), c.Param("id")); }));

  app.Post("/api/v1/jadwals/duplicate", {U, Z("0011B")},
           WithBody<dto::DuplicateJadwalReq>(kJadwalBody, [s](http::Ctx& c, dto::DuplicateJadwalReq& req) {
             return s->Duplicate(c.Context(seconds(15)), req);
           }));

  app.Post("/api/v1/jadwals/inquiry-specific", {U, Z("0011B")},
           WithUpload("file", [s](http::Ctx& c, const http::Multipart&, const std::string& path) {
             return s->InquirySpecific(c.Context(seconds(15)), path);
           }),
           http::Upload());

  app.Post("/api/v1/jadwals/:id/pause", {U, Z("0011E")},
           Call([s](http::Ctx& c) { return s->Pause(c.Context(seconds(15)), c.Param("id")); }));

  app.Post("/api/v1/jadwals/:id/resume", {U, Z("0011F")},
           Call([s](http::Ctx& c) { return s->Resume(c.Context(seconds(15)), c.Param("id")); }));

  app.Post("/api/v1/jadwals-transfer", {U, Z("0011C")},
           WithBody<dto::JadwalTransferReq>(BodyRead{.unreadable = 422},
                                            [s](http::Ctx& c, dto::JadwalTransferReq& req) {
                                              return s->Transfer(c.Context(seconds(15)), req);
                                            }));
}

void NewJadwalPeserta(http::App& app, const container::Service& svc, http::Middleware U,
                            http::GuardFactory Z) {
  auto s = svc.JadwalPesertaMasterService;
  app.Get("/api/v1/jadwals-peserta", {U, Z("0011A")},
          Call([s](http::Ctx& c) { return s->Index(c.Context(seconds(15)), c.Query("jadwal_id")); }));
  app.Post("/api/v1/jadwals-peserta", {U, Z("0011A")},
           WithBody<dto::CreateJadwalPesertaReq>([s](http::Ctx& c, dto::CreateJadwalPesertaReq& req) {
             return s->Store(c.Context(seconds(15)), req.jadwal_id, req.no_ujian);
           }));
  app.Post("/api/v1/jadwals-peserta-delete", {U, Z("0011A")},
           WithBody<dto::IdListReq>([s](http::Ctx& c, dto::IdListReq& req) {
             return s->Delete(c.Context(seconds(15)), req.id);
           }));
}

void NewSesiSchedule(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.SesiScheduleService;
  app.Get("/api/v1/sesi-schedules", {U, Z("0021E")}, Call([s](http::Ctx& c) {
            repository::QuerySesiSchedule q;
            std::string page = c.Query("page"), per_page = c.Query("perPage");
            q.pagination.page = IntOr(page.empty() ? "1" : page, 0);
            q.pagination.perPage = IntOr(per_page.empty() ? "35" : per_page, 0);
            q.JadwalId = c.Query("jadwalId");
            q.Sesi = IntOr(c.Query("sesi"), 0);
            return s->Index(c.Context(seconds(15)), q);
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
             return s->StoreFromExcel(c.Context(seconds(60)), form.Value("id"), path);
           }),
           http::Upload());
  app.Post("/api/v1/sesi-schedules/copy-default", {U, Z("0021I")},
           Call([s](http::Ctx& c) { return s->CopyDefault(c.Context(seconds(60)), c.Query("jadwal_id")); }));
}

}  // namespace api
