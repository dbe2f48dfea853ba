#pragma once
// Backup files: the enciphered text (".zub": base64 of a 16-byte IV and the
// AES-CFB128 cipher text of the JSON document) and the zip archive beside it
// whose first entry "backup.zub" holds that text, followed by stored files.
//
// Writing streams: the document is handed in piece by piece and enciphered
// on the way to disk; stored files are copied into the archive one at a time.
//
// Reading checks the whole archive before anything is written: names that
// climb out, are absolute or are links refuse the archive; so do a document
// declaring more than its cap and files declaring more than the disk has
// room for. Then every entry is read through (its checksum verified, and no
// entry may hold more than it declares), the document deciphered and parsed
// as it is read. Only then are files extracted, into a staging folder, and
// moved into the storage folder once the caller's tables are committed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.hpp"
#include "util/json.hpp"

namespace helper {

// Base64(iv | AES-CFB128(plain)) written to a file as the plain text comes in.
class BackupTextWriter {
 public:
  virtual ~BackupTextWriter() = default;
  virtual domain::Error Write(std::string_view plain) = 0;
};

// Fills the document through the writer.
using BackupDocumentFn = std::function<domain::Error(BackupTextWriter&)>;

// The storage-relative path of the written archive ("zub-backup/<name>.zip").
// Full backup: the whole storage folder, entries named from its parent folder.
domain::Result<std::string> StoreBackup(const std::string& storage_root, const std::string& key,
                                        const BackupDocumentFn& doc);
// One bank: the named media folders (relative to the storage folder).
domain::Result<std::string> StoreBanksoalBackup(const std::string& storage_root, const std::string& key,
                                                const std::string& kode_banksoal, const BackupDocumentFn& doc,
                                                const std::vector<std::string>& folders);

// Whether a storage-relative path is left out of backups.
bool ExcludedFromBackup(std::string_view rel);

// The text of a backup document is read up to this size: a few kilobytes of
// zip can claim gigabytes, and the parsed document is held in memory. A
// school's master data is a small part of it.
inline constexpr std::uint64_t kMaxBackupDocumentBytes = 256ull << 20;

// One stored file of a checked archive.
struct BackupFileEntry {
  std::int64_t index = 0;          // in the zip
  std::vector<std::string> parts;  // path components, as the restore uses them
  std::uint32_t mode = 0644;
  std::uint64_t size = 0;          // as the archive declares it; never more is written
};

struct CheckedBackup {
  util::Json document;                 // parsed, deciphered document
  std::vector<BackupFileEntry> files;  // in archive order
};

enum class EntryNames { Full, Bank };

// Reads and checks the archive whole; nothing is written. Full: the first
// name component (the storage folder's own name) is dropped. `room`: the
// bytes the files may take on the disk they go to (FreeDiskBytes of the
// storage folder; none when that is unknown).
domain::Result<CheckedBackup> CheckBackupArchive(const std::string& zip_path, const std::string& key,
                                                 EntryNames names, std::optional<std::uint64_t> room);
// The same on an archive held in memory (the fuzz target), nothing to write.
domain::Result<CheckedBackup> CheckBackupArchiveBytes(std::string_view bytes, const std::string& key,
                                                      EntryNames names);

// Extracted files waiting in a fresh folder inside the storage folder; the
// folder goes when this goes unless MoveIn() moved everything.
class StagedFiles {
 public:
  StagedFiles(std::string root, std::string dir) : root_(std::move(root)), dir_(std::move(dir)) {}
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;
  ~StagedFiles();
  // Adds a staged file under its storage-relative target.
  void Add(std::string staged, std::string target) { files_.emplace_back(std::move(staged), std::move(target)); }
  // Moves every staged file to its target (replacing what is there).
  domain::Error MoveIn();
  const std::string& Dir() const { return dir_; }

 private:
  std::string root_, dir_;
  std::vector<std::pair<std::string, std::string>> files_;
};

// Extracts the checked files; `target` maps an entry to its storage-relative
// path ("" leaves the entry out).
domain::Result<std::unique_ptr<StagedFiles>> StageBackupFiles(
    const std::string& zip_path, const std::string& storage_root, const std::vector<BackupFileEntry>& files,
    const std::function<std::string(const BackupFileEntry&)>& target);

}  // namespace helper
