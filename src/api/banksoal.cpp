/*
 * Exposes the question banks over HTTP: their records, import from documents, supports, backup and
 * copying between banks. Each group has a function that registers its routes, and NewBanksoal
 * calls these in turn with the service each one needs. The handlers are thin: they take ids from
 * the path and data from the body or upload, call the service and pass its result on as the reply.
 * The lambdas hold shared_ptr copies, so a service lives at least as long as its routes.
 */
#include "api/banksoal.hpp"

#include <memory>

#include <boost/url/parse.hpp>

#include "api/respond.hpp"
#include "dto/banksoal.hpp"
#include "service/banksoal.hpp"
#include "service/banksoal_backup.hpp"
#include "service/banksoal_import.hpp"
#include "util/json_record.hpp"
#include "util/validation.hpp"

namespace api {
namespace {

using std::chrono::seconds;

// Bodies these routes read without the record's rules.
constexpr BodyRead kNoRules{.rules = false};

// The document id of "doc_id": a bare id, or the fourth path part of a
// document address.
std::string DocumentId(const std::string& raw) {
  // A bare id is itself a valid relative reference, so it parses and ends up as the only part.
  // Text that does not parse, such as an id with a space in it, is returned unchanged.
  auto u = boost::urls::parse_uri_reference(raw);
  if (!u) return raw;
  // Decoded before the split, so an encoded slash (%2F) separates parts too.
  std::string path = u->encoded_path().decode();
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto pos = path.find('/', start);
    // Empty parts are kept, so a leading slash counts: "/document/d/abc/edit" gives "",
    // "document", "d", "abc" and "edit", and part 3 is "abc".
    parts.push_back(path.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  // With fewer than four parts the first one is taken: "abc" gives "abc", but "/a/b" gives an
  // empty string, which the caller has to handle.
  return parts.size() > 3 ? parts[3] : parts[0];
}

using BanksoalSvc = std::shared_ptr<service::BanksoalService>;

// The bank itself: select list, paged list, store, update, delete, copy, lock,
// show and preview.
void BanksoalRecordRoutes(http::App& app, BanksoalSvc s, http::Middleware U, http::GuardFactory Z) {
  app.Get("/api/v1/banksoals-select", {U}, Call([s](http::Ctx& c) { return s->Select(c.Context()); }));

  app.Get("/api/v1/banksoals", {U, Z("0010A")},
          Call([s](http::Ctx& c) { return s->Index(c.Context(), BanksoalQuery(c)); }));

  app.Post("/api/v1/banksoals", {U, Z("0010B")},
           WithBody<dto::BanksoalCreateReq>([s](http::Ctx& c, dto::BanksoalCreateReq& req) {
             return s->Save(c.Context(), req);
           }));

  // The path's id replaces the body's once the body has passed its rules.
  app.Put("/api/v1/banksoals/:id", {U, Z("0010C")},
          WithBody<dto::BanksoalCreateReq>([s](http::Ctx& c, dto::BanksoalCreateReq& req) {
            req.id = c.Param("id");
            return s->Update(c.Context(), req);
          }));

  app.Delete("/api/v1/banksoals/:id", {U, Z("0010D")}, [s](http::Ctx& c) {
    std::string id = c.Param("id");
    // Answered here, so the service is not called with an empty id.
    if (id.empty()) return c.SendStatus(400);
    Answer(c, s->Delete(c.Context(), id));
  });

  app.Post("/api/v1/banksoals/:id/duplicate", {U, Z("0010F")}, [s](http::Ctx& c) {
    std::string id = c.Param("id");
    if (id.empty()) return c.SendStatus(400);
    Answer(c, s->Duplicate(c.Context(), id));
  });

  // Locking and unlocking share the code 0010G and the same body with a secret; they differ only
  // in the service call.
  app.Post("/api/v1/banksoals/:id/locked", {U, Z("0010G")},
           WithBody<dto::BaksoalLockReq>([s](http::Ctx& c, dto::BaksoalLockReq& req) {
             return s->Locked(c.Context(), c.Param("id"), req.secret);
           }));

  app.Post("/api/v1/banksoals/:id/unlocked", {U, Z("0010G")},
           WithBody<dto::BaksoalLockReq>([s](http::Ctx& c, dto::BaksoalLockReq& req) {
             return s->Unlocked(c.Context(), c.Param("id"), req.secret);
           }));

  app.Get("/api/v1/banksoals/:id", {U}, Call([s](http::Ctx& c) { return s->Show(c.Context(), c.Param("id")); }));

  app.Get("/api/v1/banksoals/:id/preview", {U},
          Call([s](http::Ctx& c) { return s->Preview(c.Context(), c.Param("id")); }));
}

// Questions read into a bank from a document: an upload or a Google Docs id.
void BanksoalImportRoutes(http::App& app, std::shared_ptr<service::BanksoalImportService> imp, http::Middleware U,
                          http::GuardFactory Z) {
  // The reader is chosen by the client's file name.
  app.Post("/api/v1/banksoals/:id/upload", {U, Z("0010K")},
           WithUpload("master", UploadName::kClient,
                      [imp](http::Ctx& c, const http::Multipart&, const std::string& path) {
                        // The imports, the restore and the copies between banks ask for 300
                        // seconds; the other routes here take the context's default.
                        return imp->Upload(c.Context(seconds(300)), c.Param("id"), path);
                      }),
           http::Upload());

  app.Post("/api/v1/banksoals-insert-google", {U, Z("0010K")}, [imp](http::Ctx& c) {
    dto::BanksoalGoogleInsertReq req;
    // On a failed read the handler just returns and leaves the reply to ReadBody.
    if (!ReadBody(c, kNoRules, req)) return;
    std::string doc = DocumentId(req.doc_id);
    // DocumentId gives an empty string for an empty doc_id or an address like "/a/b", so this
    // check stops both before the import starts.
    if (doc.empty()) return Fail(c, 500, "document-id invalid, please insert valid one");
    Answer(c, imp->GoogleInsert(c.Context(seconds(300)), req.banksoal_id, doc));
  });
}

void BanksoalSupportRoutes(http::App& app, BanksoalSvc s, http::Middleware U, http::GuardFactory Z) {
  app.Post("/api/v1/banksoals/:id/supports", {U, Z("0010L")},
           WithBody<dto::BanksoalSupportData>(kNoRules, [s](http::Ctx& c, dto::BanksoalSupportData& req) {
             return s->AddSupport(c.Context(), c.Param("id"), req);
           }));

  // Two path parameters are needed: the bank's id and the code of the support within the request
  // for that bank.
  app.Delete("/api/v1/banksoals/:id/supports/:code", {U, Z("0010M")}, Call([s](http::Ctx& c) {
               return s->DeleteSupport(c.Context(), c.Param("id"), c.Param("code"));
             }));
}

void BanksoalBackupRoutes(http::App& app, std::shared_ptr<service::BanksoalBackupService> bak, http::Middleware U,
                          http::GuardFactory Z) {
  app.Get("/api/v1/banksoals/:id/backup", {U, Z("0010N")}, [bak](http::Ctx& c) {
    if (c.Param("id").empty()) return c.SendStatus(400);
    Answer(c, bak->Backup(c.Context(), c.Param("id")));
  });

  app.Post("/api/v1/banksoals-restore", {U, Z("0010O")},
           WithUpload("master", [bak](http::Ctx& c, const http::Multipart&, const std::string& path) {
             return bak->Restore(c.Context(seconds(300)), path);
           }),
           http::ArchiveUpload());
}

// Questions copied between banks.
void BanksoalCopyRoutes(http::App& app, BanksoalSvc s, http::Middleware U, http::GuardFactory Z) {
  // Pasting asks for 0010B, the code for creating a bank, and the transfer below for 0010C, the
  // code for updating one.
  app.Post("/api/v1/banksoals-paste", {U, Z("0010B")},
           WithBody<dto::BanksoalPasteReq>(kNoRules, [s](http::Ctx& c, dto::BanksoalPasteReq& req) {
             return s->Paste(c.Context(seconds(300)), req);
           }));

  app.Post("/api/v1/banksoals-transfer", {U, Z("0010C")},
           WithBody<dto::BanksoalTransfer>(kNoRules, [s](http::Ctx& c, dto::BanksoalTransfer& req) {
             return s->Transfer(c.Context(seconds(300)), req);
           }));
}

}  // namespace

// Paging comes from QueryPage; the three filters are passed on as received, with no check here.
dto::QueryBanksoal BanksoalQuery(const http::Ctx& c) {
  dto::QueryBanksoal q;
  q.pagination = QueryPage(c);
  q.Code = c.Query("code");
  q.AuthorID = c.Query("authorId");
  q.MatpelID = c.Query("matpelId");
  return q;
}

// In this order: the router keeps the order of registration.
void NewBanksoal(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  // The record, support and copy groups share one service object; import and backup each have
  // their own.
  BanksoalRecordRoutes(app, svc.BanksoalService, U, Z);
  BanksoalImportRoutes(app, svc.BanksoalImportService, U, Z);
  BanksoalSupportRoutes(app, svc.BanksoalService, U, Z);
  BanksoalBackupRoutes(app, svc.BanksoalBackupService, U, Z);
  BanksoalCopyRoutes(app, svc.BanksoalService, U, Z);
}

}  // namespace api
