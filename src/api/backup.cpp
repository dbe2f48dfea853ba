#include "api/backup.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "api/respond.hpp"
#include "http/multipart.hpp"
#include "service/backup.hpp"
#include "util/json_record.hpp"

namespace api {
namespace {

using std::chrono::seconds;

class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

void RestoreUpload(http::Ctx& c, const std::function<domain::Error(const std::string&)>& restore) {
  auto form = http::ParseMultipart(c);
  if (!form.ok()) return c.SendStatus(400);
  const http::FormFile* file = form.value.File("master");
  if (!file) return c.SendStatus(400);
  // A large part already lies on disk in a fresh temporary file of its own.
  if (!file->path.empty()) return Answer(c, restore(file->path));
  std::string tmpl = (std::filesystem::temp_directory_path() / "qv-backup-XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return Fail(c, domain::Error::New(std::string("mkstemp: ") + std::strerror(errno)));
  TempFile saved(tmpl);
  const char* p = file->data.data();
  std::size_t left = file->data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return Fail(c, domain::Error::New("write " + saved.Path() + ": failed"));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return Fail(c, domain::Error::New("write " + saved.Path() + ": failed"));
  Answer(c, restore(saved.Path()));
}

void NewBackup(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.BackupService;
  app.Get("/api/v1/backups", {U, Z("0023A")},
          Call([s](http::Ctx& c) { return s->Index(c.Context(seconds(300))); }));
  app.Post("/api/v1/backups", {U, Z("0023A")}, [s](http::Ctx& c) {
    auto ctx = c.Context(seconds(300));
    RestoreUpload(c, [&](const std::string& path) { return s->Restore(ctx, path); });
  }, http::Upload());
  app.Get("/api/v1/backup-generate", {U, Z("0023B")},
          Call([s](http::Ctx& c) { return s->Backup(c.Context(seconds(300))); }));
  app.Get("/api/v1/delete-transaction", {U, Z("0023B")},
          Call([s](http::Ctx& c) { return s->DeleteTransaction(c.Context(seconds(300))); }));
}

}  // namespace api
