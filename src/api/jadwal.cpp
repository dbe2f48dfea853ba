/*
 * Connects the schedule routes to the schedule service. Requests pass U and, except for the pick
 * list, a menu-code guard from Z. Bodies are then read under kJadwalBody, apart from the transfer
 * route's, and create and update also go through CheckJadwalReq before the service is called. The
 * handlers keep no state beyond their copy of the service pointer.
 */
#include "api/jadwal.hpp"

#include "api/respond.hpp"
#include "service/jadwal.hpp"

namespace api {
namespace {

// The schedule routes answer an unreadable body with 400, code "01" and the
// parser's message.
constexpr BodyRead kJadwalBody{.wrong_type = "json: cannot unmarshal request body into its record"};

// Create and update: the record's rules, then the participant mode.
util::FieldMessage CheckJadwalReq(const dto::CreateJadwalReq& req) {
  // The record's own rules come first and end the check, so the participant message never appears
  // together with theirs.
  if (auto fields = util::ValidateCheck(req); !fields.empty()) return fields;
  // Just the two known modes pass; another value gives one message under "participant".
  if (req.participant != domain::kParticipantGroups && req.participant != domain::kParticipantSpecific)
    return {{"participant", {"participant invalid"}}};
  // An empty result means the request is accepted.
  return {};
}

}  // namespace

void NewJadwal(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.JadwalService;

  // The pick list needs a login but no menu code, so screens of other menus can use it.
  app.Get("/api/v1/jadwals-select", {U}, Call([s](http::Ctx& c) { return s->Select(c.Context()); }));

  app.Get("/api/v1/jadwals", {U, Z("0011A")}, Call([s](http::Ctx& c) {
            domain::QueryJadwal q;
            q.start_date = c.Query("start_date");
            q.end_date = c.Query("end_date");
            // The dates are passed on as the raw query text; the status goes through QueryStatus
            // first.
            q.status = QueryStatus(c, "status");
            return s->Index(c.Context(), q);
          }));

  app.Post("/api/v1/jadwals", {U, Z("0011B")},
           WithChecked<dto::CreateJadwalReq>(kJadwalBody, CheckJadwalReq,
                                             [s](http::Ctx& c, dto::CreateJadwalReq& req) {
                                               return s->Store(c.Context(), req);
                                             }));

  app.Put("/api/v1/jadwals/:id", {U, Z("0011C")},
          WithChecked<dto::CreateJadwalReq>(kJadwalBody, CheckJadwalReq,
                                            [s](http::Ctx& c, dto::CreateJadwalReq& req) {
                                              // The path names the schedule to update, so an id in
                                              // the body is overwritten. This happens in the
                                              // handler, not in CheckJadwalReq, which create
                                              // shares and which has no access to the path.
                                              req.id = c.Param("id");
                                              return s->Update(c.Context(), req);
                                            }));

  // Status and session changes use the same menu code as the full update, and pass on a single
  // field of the body.
  app.Post("/api/v1/jadwals/:id/status", {U, Z("0011C")},
           WithBody<dto::JadwalStatusReq>(kJadwalBody, [s](http::Ctx& c, dto::JadwalStatusReq& req) {
             return s->Status(c.Context(), c.Param("id"), req.status);
           }));

  app.Post("/api/v1/jadwals/:id/sesi", {U, Z("0011C")},
           WithBody<dto::JadwalSesiReq>(kJadwalBody, [s](http::Ctx& c, dto::JadwalSesiReq& req) {
             return s->Sesi(c.Context(), c.Param("id"), req.sesi);
           }));

  app.Delete("/api/v1/jadwals/:id", {U, Z("0011D")},
             Call([s](http::Ctx& c) { return s->Delete(c.Context(), c.Param("id")); }));

  // Reading who has not finished needs the same code as the schedule list.
  app.Get("/api/v1/jadwals/:id/inquiry-hasndone", {U, Z("0011A")},
          Call([s](http::Ctx& c) { return s->InquiryHasNotDone(c.Context(), c.Param("id")); }));

  // Copying creates a schedule, hence the create code. The fixed word cannot be taken for an id:
  // the POST routes here with ":id" have one more segment.
  app.Post("/api/v1/jadwals/duplicate", {U, Z("0011B")},
           WithBody<dto::DuplicateJadwalReq>(kJadwalBody, [s](http::Ctx& c, dto::DuplicateJadwalReq& req) {
             return s->Duplicate(c.Context(), req);
           }));

  app.Post("/api/v1/jadwals/inquiry-specific", {U, Z("0011B")},
           WithUpload("file", [s](http::Ctx& c, const http::Multipart&, const std::string& path) {
             // The service reads the uploaded file from this path; the other form fields are not
             // used.
             return s->InquirySpecific(c.Context(), path);
           }),
           http::Upload());

  // Pause and resume each have their own menu code, so neither follows from the right to edit.
  app.Post("/api/v1/jadwals/:id/pause", {U, Z("0011E")},
           Call([s](http::Ctx& c) { return s->Pause(c.Context(), c.Param("id")); }));

  app.Post("/api/v1/jadwals/:id/resume", {U, Z("0011F")},
           Call([s](http::Ctx& c) { return s->Resume(c.Context(), c.Param("id")); }));

  // Unlike its neighbours, this route answers an unreadable body with 422, and it does not use the
  // message of kJadwalBody.
  app.Post("/api/v1/jadwals-transfer", {U, Z("0011C")},
           WithBody<dto::JadwalTransferReq>(BodyRead{.unreadable = 422},
                                            [s](http::Ctx& c, dto::JadwalTransferReq& req) {
                                              return s->Transfer(c.Context(), req);
                                            }));
}

}  // namespace api
