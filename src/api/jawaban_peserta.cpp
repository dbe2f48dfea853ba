/*
 * Builds the handlers of the answer sheet and registers them behind the participant guard. Each
 * builder returns a handler holding a shared pointer to the service, so the service lives as long
 * as its routes. No handler reads a participant id from the request; the context carries the
 * identity to the service.
 */
#include "api/jawaban_peserta.hpp"

#include "api/respond.hpp"
#include "domain/errors.hpp"
#include "service/jawaban_peserta.hpp"

namespace api {

http::Handler UjianDelta(std::shared_ptr<service::JawabanPesertaService> s) {
  return [s](http::Ctx& c) {
    auto r = s->Index(c.Context());
    // No running session: its own code, so the page goes back to the list.
    if (!r.ok() && r.err.Is(domain::ErrUjianNotFound))
      return c.JSON(400, util::Response(util::kCodeUjianNotFound, r.err.Text(), ""));
    // Success and the remaining errors take the usual way out.
    Answer(c, r);
  };
}

http::Handler UjianSubmit(std::shared_ptr<service::JawabanPesertaService> s) {
  return WithBody<dto::JawabanSubmit>(
      [s](http::Ctx& c, dto::JawabanSubmit& req) { return s->Store(c.Context(), req.id, req.jawab); });
}

http::Handler UjianRagu(std::shared_ptr<service::JawabanPesertaService> s) {
  return WithBody<dto::RaguReq>([s](http::Ctx& c, dto::RaguReq& req) { return s->Doubt(c.Context(), req.id, req.ragu); });
}

http::Handler UjianUpload(std::shared_ptr<service::JawabanPesertaService> s) {
  // The photo goes on as the base64 text it arrived in; nothing is decoded here.
  return WithBody<dto::UploadReq>(
      [s](http::Ctx& c, dto::UploadReq& req) { return s->Upload(c.Context(), req.id, req.base64); });
}

void NewJawabanPeserta(http::App& app, const container::Service& svc, const http::Middleware& P) {
  auto s = svc.JawabanPesertaService;
  app.Get("/api/v1/ujian-peserta/delta", {P}, UjianDelta(s));
  app.Post("/api/v1/ujian-peserta/submit", {P}, UjianSubmit(s));
  app.Post("/api/v1/ujian-peserta/ragu", {P}, UjianRagu(s));
  app.Post("/api/v1/ujian-peserta/upload", {P}, UjianUpload(s));
}

}  // namespace api
