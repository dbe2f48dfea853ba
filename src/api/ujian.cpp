/*
 * Connects the participant's exam pages to four services: schedules, the exam session, answers and
 * results. All routes share the guard p and need no permission code. Most handlers pass just the
 * context, so the service has to find the participant and the session from it; answer routes add
 * the item id and the value from the body. Posts state a body limit, larger for the photo upload.
 */
#include "api/ujian.hpp"

#include "api/respond.hpp"
#include "domain/errors.hpp"
#include "service/hasil_ujian_peserta.hpp"
#include "service/jadwal_peserta.hpp"
#include "service/jawaban_peserta.hpp"
#include "service/siswa_ujian_peserta.hpp"

namespace api {
namespace {

// The answer sheet. No running session has its own code, so the page goes
// back to the list.
http::Handler UjianDelta(std::shared_ptr<service::JawabanPesertaService> s) {
  // Only ErrUjianNotFound gets the special code, with status 400. Success and every other error
  // take the usual way through Answer, so the page can tell a missing session from a failure.
  return [s](http::Ctx& c) {
    auto r = s->Index(c.Context());
    if (!r.ok() && r.err.Is(domain::ErrUjianNotFound))
      return c.JSON(400, util::Response(util::kCodeUjianNotFound, r.err.Text(), ""));
    Answer(c, r);
  };
}

}  // namespace

void NewUjian(http::App& app, const container::Service& svc, const http::Middleware& p) {
  // Each handler copies just the handle it uses; session and answer services serve several routes
  // each.
  auto jadwal = svc.JadwalPesertaService;
  auto ujian = svc.SiswaUjianPesertaService;
  auto hasil = svc.HasilUjianPesertaService;
  auto jawaban = svc.JawabanPesertaService;

  app.Get("/api/v1/ujian-peserta/jadwal", {p}, Call([jadwal](http::Ctx& c) { return jadwal->Index(c.Context()); }));

  app.Post("/api/v1/ujian-peserta/enroll", {p},
           WithBody<service::EnrollReq>([ujian](http::Ctx& c, service::EnrollReq& req) {
             return ujian->Store(c.Context(), req);
           }),
           http::ExamBody());

  app.Get("/api/v1/ujian-peserta/inquiry", {p}, Call([ujian](http::Ctx& c) { return ujian->Index(c.Context()); }));

  app.Get("/api/v1/ujian-peserta/start", {p}, Call([ujian](http::Ctx& c) { return ujian->Start(c.Context()); }));

  app.Get("/api/v1/ujian-peserta/delta", {p}, UjianDelta(jawaban));

  app.Post("/api/v1/ujian-peserta/submit", {p},
           WithBody<dto::JawabanSubmit>([jawaban](http::Ctx& c, dto::JawabanSubmit& req) {
             // The body is split into item id and answer here, so the service does not depend on
             // the request type.
             return jawaban->Store(c.Context(), req.id, req.jawab);
           }),
           http::ExamBody());

  app.Post("/api/v1/ujian-peserta/ragu", {p}, WithBody<dto::RaguReq>([jawaban](http::Ctx& c, dto::RaguReq& req) {
             return jawaban->Doubt(c.Context(), req.id, req.ragu);
           }),
           http::ExamBody());

  // Nothing in the body is used: the context alone decides which session is finished. The same
  // holds for next-part and release-transition.
  app.Post("/api/v1/ujian-peserta/finish", {p}, Call([ujian](http::Ctx& c) { return ujian->Finish(c.Context()); }),
           http::ExamBody());

  app.Get("/api/v1/ujian-peserta/result", {p}, Call([hasil](http::Ctx& c) {
            // The participant's id is taken from the request context rather than from a parameter,
            // so the URL cannot ask for somebody else's result.
            return hasil->Index(c.Context(), domain::GetStudentValueInterface(c.base).id);
          }));

  app.Post("/api/v1/ujian-peserta/next-part", {p},
           Call([ujian](http::Ctx& c) { return ujian->NextPart(c.Context()); }), http::ExamBody());

  app.Post("/api/v1/ujian-peserta/release-transition", {p},
           Call([ujian](http::Ctx& c) { return ujian->ReleaseTransition(c.Context()); }), http::ExamBody());

  // A photo travels as base64 inside JSON.
  app.Post("/api/v1/ujian-peserta/upload", {p},
           WithBody<dto::UploadReq>([jawaban](http::Ctx& c, dto::UploadReq& req) {
             return jawaban->Upload(c.Context(), req.id, req.base64);
           }),
           http::ImageBody());
}

}  // namespace api
