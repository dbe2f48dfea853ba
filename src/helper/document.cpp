/*
 * Stores pictures from question documents in the storage folder, reads zip entries under size caps
 * and builds small HTML fragments. A zipped picture goes from StoreZipImage through
 * ZipArchive::Read to ImageStore::Store, which compares content with extension, applies the limits
 * and writes a new file. The store remembers each path it creates and deletes those files when
 * destroyed, so a reading must call Keep once it has succeeded. A body that is not the expected
 * picture yields an empty path, while I/O trouble and exceeded byte caps come back as errors.
 */
#include "helper/document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <pugixml.hpp>

#include "domain/context.hpp"
#include "helper/image.hpp"
#include "helper/storage.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace helper {

// The 64 in the text is typed by hand and has to follow kMaxNesting.
const domain::ErrorKind ErrNestingTooDeep{
    "Dokumen tidak dapat dibaca: tabel atau elemen di dalamnya bersarang lebih dari 64 tingkat"};

namespace {

namespace fs = std::filesystem;

// Takes errno as it stands, so call it before anything else can overwrite it.
domain::Error Errno(const std::string& what) { return domain::Error::New(what + ": " + std::strerror(errno)); }

// Makes each missing folder of `rel` under `base` with 0755; an existing link
// on the way is refused.
domain::Error MakeFolders(const std::string& base, const std::string& rel) {
  // The base folder itself is not created; without it the first mkdir fails. Empty parts are
  // skipped, so "a//b" makes a and then a/b.
  std::string path = base;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t slash = rel.find('/', start);
    std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) {
      path += "/" + part;
      if (::mkdir(path.c_str(), 0755) != 0) {
        if (errno != EEXIST) return Errno("mkdir " + path);
        struct stat st {};
        // lstat looks at the entry itself; stat would follow a link to a folder and let it pass.
        if (::lstat(path.c_str(), &st) != 0) return Errno("stat " + path);
        if (!S_ISDIR(st.st_mode)) return domain::Error::New("mkdir " + path + ": not a folder");
      }
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return {};
}

bool LooksLikeSvg(std::string_view content) {
  pugi::xml_document doc;
  auto res = doc.load_buffer(content.data(), content.size(), pugi::parse_default);
  if (!res) return false;
  pugi::xml_node root = doc.document_element();
  std::string_view name = root.name();
  auto colon = name.find(':');
  // Drops a namespace prefix, so a root written as svg:svg counts too.
  if (colon != std::string_view::npos) name = name.substr(colon + 1);
  return name == "svg";
}

}  // namespace

// The dot is sought only after the last separator: "a.b/c" gives "", "x.tar.gz" gives ".gz".
// Letter case is kept.
std::string FileExtension(std::string_view name) {
  auto sep = name.find_last_of("/\\");
  std::string_view base = sep == std::string_view::npos ? name : name.substr(sep + 1);
  auto dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(base.substr(dot));
}

std::string SniffImage(std::string_view c) {
  auto starts = [&](std::string_view p) { return c.substr(0, p.size()) == p; };
  if (starts("\x89PNG\r\n\x1a\n")) return ".png";
  if (starts("\xff\xd8\xff")) return ".jpg";
  if (starts("GIF87a") || starts("GIF89a")) return ".gif";
  // Comes last because it parses the whole content as XML, while the checks above compare a few
  // leading bytes.
  if (LooksLikeSvg(c)) return ".svg";
  return "";
}

void RemoveStored(const std::string& base, const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    if (!InsideStorage(p)) continue;
    std::error_code ec;
    // Errors go to ec and are dropped, so a file already gone does not stop the loop or throw out
    // of the ImageStore destructor that calls this.
    fs::remove(fs::path(base) / p, ec);
  }
}

std::string AssetLink(std::string_view stored) { return "{{.BaseURL}}/wormhole/" + std::string(stored); }

// Works on raw text only: input that is already escaped is escaped again, "&lt;" becoming
// "&amp;lt;".
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
  return out;
}

// The second div is left open; whoever appends the item text has to close it.
std::string NumberMarker(long n) { return "<div class='w-4'>" + std::to_string(n) + ". </div><div>"; }

ImageStore::ImageStore(std::string base, std::string target, std::uint64_t max_decoded)
    : base_(std::move(base)), target_(std::move(target)), max_decoded_(max_decoded) {}

ImageStore::~ImageStore() {
  if (!keep_) RemoveStored(base_, stored_);
}

domain::Result<std::string> ImageStore::Store(std::string_view ext, std::string_view content,
                                              std::string_view origin) {
  auto ctx = domain::Context::Background();
  std::string kind = SniffImage(content);
  // The comparison is exact, so ext must be lower case with its dot. Only JPEG has two accepted
  // spellings.
  bool fits = !kind.empty() && (kind == ext || (kind == ".jpg" && ext == ".jpeg"));
  if (fits && kind != ".svg") {
    auto header = ReadImageHeader(content);
    // The pixel limit is 64 * 1024 * 1024 = 67,108,864, so a declared 10000 x 10000 picture is
    // left out however few bytes it has.
    fits = header.ok() && !CheckImageHeader(header.value, {kMaxDocumentImagePixels, max_decoded_});
  }
  if (!fits) {
    util::Warn(ctx, "[ID:1765950001] not a picture, left out: " + std::string(origin));
    return std::string();
  }
  // Unlike a mismatch, this fails the call: 20 MiB for one picture, 200 MiB for all those of this
  // store.
  if (content.size() > kMaxEntryBytes || total_ + content.size() > kMaxArchiveBytes)
    return domain::Error::New("picture too large: " + std::string(origin));
  if (!InsideStorage(target_)) return domain::Error::New("invalid storage folder");
  if (auto err = MakeFolders(base_, target_)) return err;

  std::string rel = target_ + "/" + util::NewULID() + std::string(ext);
  std::string full = base_ + "/" + rel;
  // O_EXCL makes an existing name an error instead of overwriting it.
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Errno("open " + full);
  // Recorded before the first byte is written, so a half-written file is also removed by the
  // destructor.
  stored_.push_back(rel);
  std::size_t off = 0;
  while (off < content.size()) {
    // write may take fewer bytes than asked; off advances by what was taken and the loop sends the
    // rest.
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Built before close, which could change errno.
      auto err = Errno("write " + full);
      ::close(fd);
      return err;
    }
    off += static_cast<std::size_t>(n);
  }
  // close can still report a failed write, so its result counts. Only a fully written picture adds
  // to total_.
  if (::close(fd) != 0) return Errno("close " + full);
  total_ += content.size();
  return rel;
}

domain::Result<std::unique_ptr<ZipArchive>> ZipArchive::Open(const std::string& path) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return domain::Error::New("zip: " + text);
  }
  auto a = std::unique_ptr<ZipArchive>(new ZipArchive(z));
  // The archive is already owned by a, so this return closes it too. Exactly 10,000 entries still
  // pass.
  if (a->Size() > kMaxArchiveEntries) return domain::Error::New("zip: too many entries");
  return a;
}

// Discarding closes the archive without writing changes, and frees the handle taken over in Open.
ZipArchive::~ZipArchive() { zip_discard(static_cast<zip_t*>(z_)); }

std::size_t ZipArchive::Size() const {
  zip_int64_t n = zip_get_num_entries(static_cast<zip_t*>(z_), 0);
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

std::string ZipArchive::Name(std::size_t i) const {
  const char* n = zip_get_name(static_cast<zip_t*>(z_), i, ZIP_FL_ENC_GUESS);
  return n ? n : "";
}

bool ZipArchive::IsDirectory(std::size_t i) const {
  std::string n = Name(i);
  return !n.empty() && n.back() == '/';
}

domain::Result<std::string> ZipArchive::Read(std::size_t i, unsigned long long cap) const {
  zip_t* z = static_cast<zip_t*>(z_);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, i, 0, &st) != 0) return domain::Error::New(std::string("zip: ") + zip_strerror(z));
  // Refuses by the declared size before unpacking anything. That size may be missing, so the loop
  // below also counts the bytes really unpacked.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > cap) return domain::Error::New("zip: entry too large: " + Name(i));
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (!f) return domain::Error::New(std::string("zip: ") + zip_strerror(z));
  std::string out;
  char buf[64 * 1024];
  while (true) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      // The text belongs to f and must be copied before f is closed.
      std::string text = zip_file_strerror(f);
      zip_fclose(f);
      return domain::Error::New("zip: " + text);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after each block, so out exceeds cap by at most one buffer of 65,536 bytes.
    if (out.size() > cap) {
      zip_fclose(f);
      return domain::Error::New("zip: entry too large: " + Name(i));
    }
  }
  zip_fclose(f);
  return out;
}

// Success may carry an empty path, meaning the entry was no acceptable picture; callers have to
// test the value as well as ok().
domain::Result<std::string> StoreZipImage(const domain::Context& ctx, const ZipArchive& zip, std::size_t i,
                                          const std::string& name, std::string_view ext, ImageStore& store,
                                          std::string_view read_log, std::string_view store_log) {
  auto content = zip.Read(i, kMaxEntryBytes);
  if (!content.ok()) return util::Logged(ctx, read_log, content.err);
  auto stored = store.Store(ext, content.value, name);
  if (!stored.ok()) util::Error(ctx, store_log, stored.err.Text());
  return stored;
}

}  // namespace helper
