/*
 * Checks and forwards the question editor's requests to one service. Routes that need a bank or a
 * list of ids refuse an empty one before calling it. Identity comes from the URL: create takes the
 * bank from the query and update takes the question from the path, whatever the body says.
 * Creation also checks that choice questions have a right answer.
 */
#include "api/soal.hpp"

#include "api/respond.hpp"
#include "domain/errors.hpp"
#include "domain/tipe_soal.hpp"
#include "dto/soal_service.hpp"
#include "service/soal.hpp"
#include "util/json_record.hpp"

namespace api {
namespace {

// The question routes answer an unreadable body inside the envelope.
constexpr BodyRead kSoalBody{.wrong_type = "request body has a value of the wrong type"};

// An absent list counts like a list without a right option. Flags false, false, true give true,
// and the scan stops at the first hit.
bool HasRightOption(const std::optional<std::vector<dto::TipeSoal1Option>>& options) {
  if (!options) return false;
  for (const auto& o : *options)
    if (o.is_correct) return true;
  return false;
}

}  // namespace

void NewSoal(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.SoalService;
  app.Get("/api/v1/soals", {U, Z("0010E")}, [s](http::Ctx& c) {
    dto::QuerySoal q;
    q.banksoal_id = c.Query("banksoal_id");
    // Tested before the other parameters are read, so a list always belongs to one bank.
    if (q.banksoal_id.empty()) return Fail(c, 400, "banksoal_id required");
    q.pagination = QueryPage(c);
    q.tipe_soal = QueryWhole(c, "tipeSoal", 0);
    Answer(c, s->Index(c.Context(), q));
  });

  app.Post("/api/v1/soals", {U, Z("0010H")}, [s](http::Ctx& c) {
    std::string banksoal_id = c.Query("banksoal_id");
    if (banksoal_id.empty()) return Fail(c, 400, "banksoal_id required");
    dto::CreateSoalReq req;
    if (!ReadBody(c, kSoalBody, req)) return;
    // An id sent by the client is dropped, and the bank of the query replaces that of the body.
    // AlphaCollection gives a record with an empty id a new one.
    req.id.clear();
    req.banksoal_id = banksoal_id;
    // Only types 1 and 4 are checked for a right option; other types go straight to the service.
    // Two options both marked false end here with a 400.
    if (req.tipe_soal == 1 && !HasRightOption(req.tipe_soal_1.options))
      return Fail(c, 400, "soal pilihan ganda wajib memiliki 1 opsi yang benar");
    if (req.tipe_soal == 4 && !HasRightOption(req.tipe_soal_4.options))
      return Fail(c, 400, "soal pilihan ganda kompleks wajib memiliki 1 atau lebih opsi yang benar");
    // An unknown bank is turned into a 400, since the caller named it in the request.
    Answer(c, Map(s->Create(c.Context(), req), domain::ErrBanksoalNotFound, 400));
  });

  app.Put("/api/v1/soals/:id", {U, Z("0010I")},
          WithBody<dto::CreateSoalReq>(kSoalBody, [s](http::Ctx& c, dto::CreateSoalReq& req) {
            req.id = c.Param("id");
            // The body's bank id is discarded, so the service receives only the question's own id
            // from the path.
            req.banksoal_id.clear();
            return s->Update(c.Context(), req);
          }));

  app.Post("/api/v1/soals/delete", {U, Z("0010J")}, [s](http::Ctx& c) {
    dto::SoalDestroyReq req;
    if (!ReadBody(c, BodyRead{}, req)) return;
    // A readable body with an empty list still gets a 400 inside the envelope.
    if (req.id.empty()) return Fail(c, 400, "soal id required");
    Answer(c, s->Destroy(c.Context(), req.id));
  });

  app.Get("/api/v1/soals/:id/reverse", {U, Z("0010E")},
          Call([s](http::Ctx& c) { return s->Reverse(c.Context(), c.Param("id")); }));

  app.Get("/api/v1/soals/:id/next", {U, Z("0010E")},
          Call([s](http::Ctx& c) { return s->Next(c.Context(), c.Param("id")); }));

  app.Put("/api/v1/soals/update/sequence", {U, Z("0010I")},
          WithBody<dto::SoalSequenceReq>(kSoalBody, [s](http::Ctx& c, dto::SoalSequenceReq& req) {
            return s->UpdateSequence(c.Context(), req);
          }));
}

}  // namespace api
