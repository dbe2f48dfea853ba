/*
 * Registers the full-backup routes, each behind U and a guard made by Z: 0023A for listing and
 * restoring, 0023B for generating a backup and deleting transactions. The service calls get a
 * context of 300 seconds.
 */
#include "api/backup.hpp"

#include "api/respond.hpp"
#include "service/backup.hpp"

namespace api {

void NewBackup(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  using std::chrono::seconds;
  auto s = svc.BackupService;
  app.Get("/api/v1/backups", {U, Z("0023A")},
          Call([s](http::Ctx& c) { return s->Index(c.Context(seconds(300))); }));
  // The form's other parts are ignored: Restore works from the path of the "master" upload.
  app.Post("/api/v1/backups", {U, Z("0023A")},
           WithUpload("master", [s](http::Ctx& c, const http::Multipart&, const std::string& path) {
             return s->Restore(c.Context(seconds(300)), path);
           }),
           http::ArchiveUpload());
  app.Get("/api/v1/backup-generate", {U, Z("0023B")},
          Call([s](http::Ctx& c) { return s->Backup(c.Context(seconds(300))); }));
  app.Get("/api/v1/delete-transaction", {U, Z("0023B")},
          Call([s](http::Ctx& c) { return s->DeleteTransaction(c.Context(seconds(300))); }));
}

}  // namespace api
