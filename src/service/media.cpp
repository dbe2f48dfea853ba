/*
 * Puts one file of a question bank into storage and records it as a media row. Store finds or
 * creates the directory row of the parent, writes the file under that directory's name, saves a
 * row for it and answers with the public URL. An image sent as text goes through the storage
 * helper, while a saved upload is copied by CopyUpload. The file is written before its row, so a
 * guard holds it until the row is saved.
 */
#include "service/media.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "domain/media.hpp"
#include "helper/document.hpp"
#include "helper/storage.hpp"
#include "repository/media.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace service {
namespace {

namespace fs = std::filesystem;

// A new folder is named by this prefix and a fresh ULID; that name becomes the first part of the
// stored path of each file in it.
constexpr std::string_view kFolderPrefix = "directory-media-";

class mediaService final : public MediaService {
 public:
  mediaService(container::Repository repo, container::Helper helper, config::Config cfg)
      : repo_(std::move(repo)), helper_(std::move(helper)), cfg_(std::move(cfg)) {}

  domain::Result<std::string> Store(const domain::Context& ctx, const dto::CreateMediaReq& req) override {
    auto& medias = *repo_.MediaRepository;

    // A parent without a folder is not an error here: the result is ok and the row's id is empty.
    auto folder = medias.FindByParentId(ctx, req.parent_id);
    if (!folder.ok()) return util::Logged(ctx, "[ID:201222-6-047023]", folder.err);
    if (folder.value.id.empty()) {
      domain::Media dir;
      dir.id = util::NewUUID();
      dir.name = std::string(kFolderPrefix) + util::NewULID();
      dir.is_directory = true;
      dir.parent_id = req.parent_id;
      dir.created_at = util::Now();
      if (auto err = medias.Save(ctx, dir)) return util::Logged(ctx, "[ID:1715924722]", err);
      // Read back after the insert, so the code below works on the row the repository returns and
      // not on the local copy.
      folder = medias.FindByParentId(ctx, req.parent_id);
      if (!folder.ok()) return util::Logged(ctx, "[ID:1715924926]", folder.err);
    }
    const domain::Media& dir = folder.value;

    std::string stored;
    if (!req.is_binnary) {
      auto path = helper_.StorageHelper->StoreBase64Image(ctx, dir.name, req.media);
      if (!path.ok()) return util::Logged(ctx, "[ID:201222-7-047023]", path.err);
      stored = std::move(path.value);
    } else {
      auto path = CopyUpload(ctx, dir.name, req.media);
      // Returned without logging, because CopyUpload has already logged its own failures.
      if (!path.ok()) return path.err;
      stored = std::move(path.value);
    }

    helper::StoredFile keep_or_drop(*helper_.StorageHelper, stored);
    domain::Media file;
    file.id = util::NewUUID();
    file.name = stored;
    file.is_directory = false;
    file.parent_id = dir.id;
    file.created_at = util::Now();
    if (auto err = medias.Save(ctx, file)) return util::Logged(ctx, "[ID:201222-8-047023]", err);
    // Reached only when the row is saved; the failed save above returns without it, so the file is
    // not kept without a row.
    keep_or_drop.Keep();
    return helper_.StorageHelper->GetAssetURL(stored);
  }

 private:
  // Copies the saved upload to <storage>/<folder>/<new uuid><extension> and
  // gives the storage-relative path. The name is ours; only the extension
  // comes from the upload's name.
  domain::Result<std::string> CopyUpload(const domain::Context& ctx, const std::string& folder,
                                         const std::string& upload) {
    // No dot is added when the name is joined, so the extension has to bring its own.
    std::string ext = helper::FileExtension(upload);
    std::string rel = folder + "/" + util::NewUUID() + ext;
    // Folder names are ours, but rows also come back from restored backups.
    if (!helper::InsideStorage(folder) || !helper::InsideStorage(rel)) {
      auto err = domain::Error::New("invalid storage folder");
      return util::Logged(ctx, "[ID:201117-1-461223]", err);
    }
    // The path checks above must come first: joining an absolute path with "/" would discard the
    // root altogether.
    const fs::path root = fs::path(cfg_.Storage.Path);
    const fs::path dir = root / folder;
    const fs::path target = root / rel;

    std::error_code ec;
    // A directory that already exists sets no error, so second and later uploads pass here too.
    fs::create_directories(dir, ec);
    if (ec) {
      auto err = domain::Error::New("mkdir " + dir.string() + ": " + ec.message());
      return util::Logged(ctx, "[ID:201117-1-461223]", err);
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
      auto err = domain::Error::New("open " + target.string() + ": " + std::strerror(errno));
      return util::Logged(ctx, "[ID:201000-1-277223]", err);
    }
    std::ifstream in(upload, std::ios::binary);
    if (!in) {
      auto err = domain::Error::New("open " + upload + ": " + std::strerror(errno));
      return util::Logged(ctx, "[ID:201000-1-287223]", err);
    }
    char buf[64 * 1024];
    // A short last read sets the stream's fail state but still delivers bytes, so gcount decides
    // what is written. 150000 bytes arrive as 65536, 65536 and 18928, and then the loop ends.
    while (in) {
      in.read(buf, sizeof buf);
      if (in.gcount() > 0) out.write(buf, in.gcount());
      if (!out) break;
    }
    // Closing flushes the last buffered bytes, so the check has to follow it to catch a full disk.
    // The input is tested with bad() because reaching the end of the file also sets its fail bit.
    out.close();
    if (in.bad() || !out) {
      auto err = domain::Error::New("copy " + upload + " to " + target.string() + ": failed");
      return util::Logged(ctx, "[ID:201000-2-287223]", err);
    }
    in.close();
    fs::remove(upload, ec);  // the caller's guard removes it too; nothing to report
    return rel;
  }

  container::Repository repo_;
  container::Helper helper_;
  // Read only by CopyUpload, for the root that its relative paths hang from.
  config::Config cfg_;
};

}  // namespace

// The class is local to this source file, so callers get it only through this function, as the
// interface.
std::shared_ptr<MediaService> NewMediaService(container::Repository repo, container::Helper helper,
                                              config::Config cfg) {
  return std::make_shared<mediaService>(std::move(repo), std::move(helper), std::move(cfg));
}

}  // namespace service
