#include "api/jadwal.hpp"

#include <charconv>
#include <exception>

#include "api/respond.hpp"
#include "http/multipart.hpp"
#include "service/jadwal.hpp"
#include "service/jadwal_peserta.hpp"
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
// parser's message; false when the request has been answered.
template <class T>
bool ReadBody(http::Ctx& c, T& req) {
  util::Json j;
  try {
    j = util::Json::parse(c.req.body);
  } catch (const std::exception& e) {
    Fail(c, 400, e.what());
    return false;
  }
  if (!util::FromJson(j, req)) {
    Fail(c, 400, "json: cannot unmarshal request body into its record");
    return false;
  }
  return true;
}

// Create and update: the record's rules, then the participant mode.
bool ValidJadwalReq(http::Ctx& c, const dto::CreateJadwalReq& req) {
  if (auto fields = util::ValidateCheck(req); !fields.empty()) {
    c.JSON(412, util::NewValidationResponse(fields));
    return false;
  }
  if (req.participant != domain::kParticipantGroups && req.participant != domain::kParticipantSpecific) {
    c.JSON(412, util::NewValidationResponse({{"participant", {"participant invalid"}}}));
    return false;
  }
  return true;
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

  app.Post("/api/v1/jadwals", {U, Z("0011B")}, [s](http::Ctx& c) {
    dto::CreateJadwalReq req;
    if (!ReadBody(c, req) || !ValidJadwalReq(c, req)) return;
    Answer(c, s->Store(c.Context(seconds(15)), req));
  });

  app.Put("/api/v1/jadwals/:id", {U, Z("0011C")}, [s](http::Ctx& c) {
    dto::CreateJadwalReq req;
    if (!ReadBody(c, req) || !ValidJadwalReq(c, req)) return;
    req.id = c.Param("id");
    Answer(c, s->Update(c.Context(seconds(15)), req));
  });

  app.Post("/api/v1/jadwals/:id/status", {U, Z("0011C")}, [s](http::Ctx& c) {
    dto::JadwalStatusReq req;
    if (!ReadBody(c, req)) return;
    Answer(c, s->Status(c.Context(seconds(15)), c.Param("id"), req.status));
  });

  app.Post("/api/v1/jadwals/:id/sesi", {U, Z("0011C")}, [s](http::Ctx& c) {
    dto::JadwalSesiReq req;
    if (!ReadBody(c, req)) return;
    Answer(c, s->Sesi(c.Context(seconds(15)), c.Param("id"), req.sesi));
  });

  app.Delete("/api/v1/jadwals/:id", {U, Z("0011D")},
             Call([s](http::Ctx& c) { return s->Delete(c.Context(seconds(15)), c.Param("id")); }));

  app.Get("/api/v1/jadwals/:id/inquiry-hasndone", {U, Z("0011A")},
          Call([s](http::Ctx& c) { return s->InquiryHasNotDone(c.Context(seconds(15)), c.Param("id")); }));

  app.Post("/api/v1/jadwals/duplicate", {U, Z("0011B")}, [s](http::Ctx& c) {
    dto::DuplicateJadwalReq req;
    if (!ReadBody(c, req)) return;
    if (auto fields = util::ValidateCheck(req); !fields.empty()) return c.JSON(412, util::NewValidationResponse(fields));
    Answer(c, s->Duplicate(c.Context(seconds(15)), req));
  });

  app.Post("/api/v1/jadwals/inquiry-specific", {U, Z("0011B")}, [s](http::Ctx& c) {
    auto form = http::ParseMultipart(c);
    if (!form.ok()) return c.SendStatus(400);
    const http::FormFile* file = form.value.File("file");
    if (!file) return c.SendStatus(400);
    auto saved = http::SaveUploadedFile(*file);
    if (!saved.ok()) return Fail(c, saved.err);
    http::TempFile tmp(saved.value);
    Answer(c, s->InquirySpecific(c.Context(seconds(15)), tmp.Path()));
  });

  app.Post("/api/v1/jadwals/:id/pause", {U, Z("0011E")},
           Call([s](http::Ctx& c) { return s->Pause(c.Context(seconds(15)), c.Param("id")); }));

  app.Post("/api/v1/jadwals/:id/resume", {U, Z("0011F")},
           Call([s](http::Ctx& c) { return s->Resume(c.Context(seconds(15)), c.Param("id")); }));

  app.Post("/api/v1/jadwals-transfer", {U, Z("0011C")}, [s](http::Ctx& c) {
    dto::JadwalTransferReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(422);
    Answer(c, s->Transfer(c.Context(seconds(15)), req));
  });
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
  app.Post("/api/v1/sesi-schedules/upload-master", {U, Z("0021J")}, [s](http::Ctx& c) {
    auto form = http::ParseMultipart(c);
    if (!form.ok()) return c.SendStatus(400);
    const http::FormFile* file = form.value.File("master");
    if (!file) return c.SendStatus(400);
    auto saved = http::SaveUploadedFile(*file);
    if (!saved.ok()) return Fail(c, saved.err);
    http::TempFile tmp(saved.value);
    Answer(c, s->StoreFromExcel(c.Context(seconds(60)), form.value.Value("id"), tmp.Path()));
  });
  app.Post("/api/v1/sesi-schedules/copy-default", {U, Z("0021I")},
           Call([s](http::Ctx& c) { return s->CopyDefault(c.Context(seconds(60)), c.Query("jadwal_id")); }));
}

}  // namespace api
