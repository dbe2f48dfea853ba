#include "api/banksoal.hpp"

#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <boost/url/parse.hpp>

#include "api/respond.hpp"
#include "dto/banksoal.hpp"
#include "http/multipart.hpp"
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

// A fresh private folder holding one upload under the last part of the
// client's file name (the reader is chosen by that name); both go when this
// goes out of scope.
class UploadFolder {
 public:
  UploadFolder(std::string dir, const std::string& name) : dir_(std::move(dir)), path_(dir_ + "/" + name) {}
  UploadFolder(const UploadFolder&) = delete;
  UploadFolder& operator=(const UploadFolder&) = delete;
  ~UploadFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string dir_, path_;
};

domain::Result<std::unique_ptr<UploadFolder>> SaveUnderClientName(const http::FormFile& f) {
  std::string name = f.filename;
  auto sep = name.find_last_of("/\\");
  if (sep != std::string::npos) name = name.substr(sep + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) name = "upload";
  std::string tmpl = (std::filesystem::temp_directory_path() / "qv-upload-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return domain::Error::New(std::string("mkdtemp: ") + std::strerror(errno));
  auto folder = std::make_unique<UploadFolder>(tmpl, name);
  if (!f.path.empty()) {
    // A large part already waits on disk: copy it rather than its empty `data`.
    std::error_code ec;
    std::filesystem::copy_file(f.path, folder->Path(), std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return domain::Error::New("write " + folder->Path() + ": " + ec.message());
    return folder;
  }
  std::ofstream out(folder->Path(), std::ios::binary | std::ios::trunc);
  out.write(f.data.data(), static_cast<std::streamsize>(f.data.size()));
  out.close();
  if (!out) return domain::Error::New("write " + folder->Path() + ": failed");
  return folder;
}

// The document id of "doc_id": a bare id, or the fourth path part of a
// document address.
std::string DocumentId(const std::string& raw) {
  auto u = boost::urls::parse_uri_reference(raw);
  if (!u) return raw;
  std::string path = u->encoded_path().decode();
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto pos = path.find('/', start);
    parts.push_back(path.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return parts.size() > 3 ? parts[3] : parts[0];
}

}  // namespace

void NewBanksoal(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.BanksoalService;
  auto imp = svc.BanksoalImportService;

  app.Get("/api/v1/banksoals-select", {U}, [s](http::Ctx& c) {
    auto r = s->Select(c.Context(seconds(15)));
    if (!r.ok()) return Fail(c, r.err);
    Ok(c, util::ToJson(r.value));
  });

  app.Get("/api/v1/banksoals", {U, Z("0010A")}, [s](http::Ctx& c) {
    dto::QueryBanksoal q;
    q.pagination.page = IntOrZero(QueryOr(c, "page", "1"));
    q.pagination.perPage = IntOrZero(QueryOr(c, "perPage", "35"));
    q.Code = c.Query("code");
    q.AuthorID = c.Query("authorId");
    q.MatpelID = c.Query("matpelId");
    Answer(c, s->Index(c.Context(seconds(15)), q));
  });

  app.Post("/api/v1/banksoals", {U, Z("0010B")},
           WithBody<dto::BanksoalCreateReq>([s](http::Ctx& c, dto::BanksoalCreateReq& req) {
             return s->Save(c.Context(seconds(15)), req);
           }));

  // The path's id replaces the body's once the body has passed its rules.
  app.Put("/api/v1/banksoals/:id", {U, Z("0010C")},
          WithBody<dto::BanksoalCreateReq>([s](http::Ctx& c, dto::BanksoalCreateReq& req) {
            req.id = c.Param("id");
            return s->Update(c.Context(seconds(15)), req);
          }));

  app.Delete("/api/v1/banksoals/:id", {U, Z("0010D")}, [s](http::Ctx& c) {
    std::string id = c.Param("id");
    if (id.empty()) return c.SendStatus(400);
    Answer(c, s->Delete(c.Context(seconds(15)), id));
  });

  app.Post("/api/v1/banksoals/:id/duplicate", {U, Z("0010F")}, [s](http::Ctx& c) {
    std::string id = c.Param("id");
    if (id.empty()) return c.SendStatus(400);
    Answer(c, s->Duplicate(c.Context(seconds(15)), id));
  });

  app.Post("/api/v1/banksoals/:id/locked", {U, Z("0010G")},
           WithBody<dto::BaksoalLockReq>([s](http::Ctx& c, dto::BaksoalLockReq& req) {
             return s->Locked(c.Context(seconds(15)), c.Param("id"), req.secret);
           }));

  app.Post("/api/v1/banksoals/:id/unlocked", {U, Z("0010G")},
           WithBody<dto::BaksoalLockReq>([s](http::Ctx& c, dto::BaksoalLockReq& req) {
             return s->Unlocked(c.Context(seconds(15)), c.Param("id"), req.secret);
           }));

  app.Get("/api/v1/banksoals/:id", {U}, Call([s](http::Ctx& c) { return s->Show(c.Context(seconds(15)), c.Param("id")); }));

  app.Get("/api/v1/banksoals/:id/preview", {U},
          Call([s](http::Ctx& c) { return s->Preview(c.Context(seconds(15)), c.Param("id")); }));

  app.Post("/api/v1/banksoals/:id/upload", {U, Z("0010K")}, [imp](http::Ctx& c) {
    auto form = http::ParseMultipart(c);
    if (!form.ok()) return c.SendStatus(400);
    const http::FormFile* file = form.value.File("master");
    if (!file) return c.SendStatus(400);
    auto saved = SaveUnderClientName(*file);
    if (!saved.ok()) return Fail(c, saved.err);
    Answer(c, imp->Upload(c.Context(seconds(300)), c.Param("id"), saved.value->Path()));
  }, http::Upload());

  app.Post("/api/v1/banksoals-insert-google", {U, Z("0010K")}, [imp](http::Ctx& c) {
    dto::BanksoalGoogleInsertReq req;
    if (!ReadBody(c, kNoRules, req)) return;
    std::string doc = DocumentId(req.doc_id);
    if (doc.empty()) return Fail(c, 500, "document-id invalid, please insert valid one");
    Answer(c, imp->GoogleInsert(c.Context(seconds(300)), req.banksoal_id, doc));
  });

  app.Post("/api/v1/banksoals/:id/supports", {U, Z("0010L")},
           WithBody<dto::BanksoalSupportData>(kNoRules, [s](http::Ctx& c, dto::BanksoalSupportData& req) {
             return s->AddSupport(c.Context(seconds(15)), c.Param("id"), req);
           }));

  app.Delete("/api/v1/banksoals/:id/supports/:code", {U, Z("0010M")}, Call([s](http::Ctx& c) {
               return s->DeleteSupport(c.Context(seconds(15)), c.Param("id"), c.Param("code"));
             }));

  auto bak = svc.BanksoalBackupService;
  app.Get("/api/v1/banksoals/:id/backup", {U, Z("0010N")}, [bak](http::Ctx& c) {
    if (c.Param("id").empty()) return c.SendStatus(400);
    Answer(c, bak->Backup(c.Context(seconds(15)), c.Param("id")));
  });

  app.Post("/api/v1/banksoals-restore", {U, Z("0010O")},
           WithUpload("master", [bak](http::Ctx& c, const http::Multipart&, const std::string& path) {
             return bak->Restore(c.Context(seconds(300)), path);
           }),
           http::ArchiveUpload());

  app.Post("/api/v1/banksoals-paste", {U, Z("0010B")},
           WithBody<dto::BanksoalPasteReq>(kNoRules, [s](http::Ctx& c, dto::BanksoalPasteReq& req) {
             return s->Paste(c.Context(seconds(300)), req);
           }));

  app.Post("/api/v1/banksoals-transfer", {U, Z("0010C")},
           WithBody<dto::BanksoalTransfer>(kNoRules, [s](http::Ctx& c, dto::BanksoalTransfer& req) {
             return s->Transfer(c.Context(seconds(300)), req);
           }));
}

}  // namespace api
