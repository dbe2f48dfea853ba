#pragma once
// What the four question-document readers share: the imported question record,
// the reader operation, the storing of pictures into a bank's media folder and
// the HTML fragments the front ends style.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"

namespace helper {

// One question as read from a document table (or an image name). Plain texts;
// `Ops` holds [label, option HTML] pairs in row order.
struct Soul {
  std::string Ts;
  std::string Kd;
  std::string Qs;
  std::string Kj;
  std::string Abs;
  std::vector<std::pair<std::string, std::string>> Ops;
};

struct SoulResult {
  std::vector<Soul> souls;
  std::vector<std::string> images;  // storage-relative paths of stored pictures
};

// `GetSoul`: source is a file path (a document id for Google Docs), base the
// storage folder, target the bank's media folder name. On failure nothing the
// reading stored stays on disk.
class DocumentReader {
 public:
  virtual ~DocumentReader() = default;
  virtual domain::Result<SoulResult> GetSoul(const std::string& source, const std::string& base,
                                             const std::string& target) = 0;
};

using WordProcessingHelper = DocumentReader;
using GodocProcessingHelper = DocumentReader;
using HTMLProcessingHelper = DocumentReader;
using ZIPProcessingHelper = DocumentReader;

// Limits on what an uploaded archive may unpack to: a few kilobytes of zip
// can claim gigabytes.
inline constexpr std::size_t kMaxArchiveEntries = 10'000;
inline constexpr unsigned long long kMaxEntryBytes = 20ull << 20;     // one picture or page
inline constexpr unsigned long long kMaxArchiveBytes = 200ull << 20;  // all stored pictures together
inline constexpr unsigned long long kMaxDocumentPartBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxDocumentImagePixels = 64ull << 20;  // width x height declared by the picture

// How deep a reader follows nesting in a document (a table in a cell, a
// link or field around a run, a wrapper around a cell's content): far more
// than an editor writes. A deeper document is refused whole, before its
// depth can exhaust the stack.
inline constexpr int kMaxNesting = 64;
extern const domain::ErrorKind ErrNestingTooDeep;

// Pictures written by one reading. Names are fresh ULIDs; files are created
// 0644 (folders 0755), never through an existing link. Unless Keep() is
// called, every file written is removed when the store goes away, so a reading
// that fails leaves nothing behind. Pictures are stored as sent; their header
// may declare at most kMaxDocumentImagePixels, and pixels of at most
// `max_decoded` bytes at their own depth (the server's decode budget).
class ImageStore {
 public:
  ImageStore(std::string base, std::string target, std::uint64_t max_decoded);
  ~ImageStore();
  ImageStore(const ImageStore&) = delete;
  ImageStore& operator=(const ImageStore&) = delete;

  // Checks the content against the extension (".png", ".jpg", ".jpeg",
  // ".gif", ".svg"): a body that is not that kind of picture, or one larger
  // than the caps, gives an empty path and a logged line, not a failure.
  // A file that cannot be written is a failure.
  domain::Result<std::string> Store(std::string_view ext, std::string_view content, std::string_view origin);
  void Keep() { keep_ = true; }
  const std::vector<std::string>& Stored() const { return stored_; }

 private:
  std::string base_, target_;
  std::uint64_t max_decoded_;
  std::vector<std::string> stored_;
  unsigned long long total_ = 0;
  bool keep_ = false;
};

// The extension of a file name: from the last "." after the last "/" or "\",
// dot included; "" when none.
std::string FileExtension(std::string_view name);
// The picture kind by content: ".png", ".jpg", ".gif" or ".svg"; "" otherwise.
std::string SniffImage(std::string_view content);
// Removes stored pictures (storage-relative paths) from the storage folder.
void RemoveStored(const std::string& base, const std::vector<std::string>& paths);

// "{{.BaseURL}}/wormhole/<path>"
std::string AssetLink(std::string_view stored);
// Text as HTML character data: & < > " ' written as references.
std::string EscapeHtml(std::string_view text);

inline constexpr std::string_view kListOpen = "<ul class='space-y-1'>";
inline constexpr std::string_view kListClose = "</ul>";
inline constexpr std::string_view kItemOpen = "<li class='flex items-center'>";
inline constexpr std::string_view kItemClose = "</li>";
inline constexpr std::string_view kBulletMarker = "<div class='w-4'>&#x2022;</div><div>";
std::string NumberMarker(long n);  // "<div class='w-4'>n. </div><div>"

// Zip archive access shared by the three archive readers.
class ZipArchive {
 public:
  static domain::Result<std::unique_ptr<ZipArchive>> Open(const std::string& path);
  ~ZipArchive();
  std::size_t Size() const;
  std::string Name(std::size_t i) const;
  bool IsDirectory(std::size_t i) const;
  // The whole entry, refused past `cap` bytes.
  domain::Result<std::string> Read(std::size_t i, unsigned long long cap) const;

 private:
  explicit ZipArchive(void* z) : z_(z) {}
  void* z_;
};

// Reads picture entry `i` (`name`, extension `ext`) of `zip` into `store`
// (see ImageStore::Store); a failed read or write is logged under `read_log`
// or `store_log` and returned.
domain::Result<std::string> StoreZipImage(const domain::Context& ctx, const ZipArchive& zip, std::size_t i,
                                          const std::string& name, std::string_view ext, ImageStore& store,
                                          std::string_view read_log, std::string_view store_log);

}  // namespace helper
