// The two bulk uploads of participants: a workbook (all rows or none) and a
// zip archive of photos named by exam number.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "collection/collection.hpp"
#include "domain/errors.hpp"
#include "helper/storage.hpp"
#include "helper/xlsx_reader.hpp"
#include "repository/agama.hpp"
#include "repository/jurusan.hpp"
#include "repository/peserta.hpp"
#include "service/auth_peserta.hpp"
#include "service/peserta.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace service {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutputFolder = "zub-output-photo";
constexpr std::uint64_t kMaxEntryBytes = 10ull << 20;     // one photo, uncompressed
constexpr std::uint64_t kMaxArchiveBytes = 500ull << 20;  // every entry together

// Column A: a decimal whole number with an optional sign; anything else is 0.
std::int64_t ParseSesi(const std::string& text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  if (neg) return v <= static_cast<std::uint64_t>(INT64_MAX) + 1 ? static_cast<std::int64_t>(0 - v) : 0;
  return v <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(v) : 0;
}

std::string Identity(const std::string& s) { return s; }

// One workbook row; the codes are resolved after every row is read.
struct Row {
  domain::Peserta peserta;
  std::string jurusan_code;  // E
  std::string agama_code;    // F
};

struct Rows {
  std::vector<Row> rows;
  std::vector<std::string> numbers, jurusan_codes, agama_codes;
};

// The rows up to the first empty one; row 1 is the header.
domain::Result<Rows> ReadRows(const std::vector<std::vector<std::string>>& cells_of) {
  Rows out;
  const auto now = util::Now();
  for (std::size_t r = 1; r < cells_of.size(); ++r) {
    const auto& cells = cells_of[r];
    if (cells.size() < 6) return domain::Error::New("Invalid format template");
    bool all_empty = true;
    for (std::size_t c = 0; c < 6; ++c) all_empty = all_empty && cells[c].empty();
    if (all_empty) break;

    Row row;
    row.peserta.id = util::NewUUID();
    row.peserta.sesi = ParseSesi(cells[0]);
    row.peserta.no_ujian = cells[1];
    row.peserta.nama = cells[2];
    row.peserta.password = cells[3];
    row.peserta.status = 1;
    row.peserta.created_at = now;
    row.peserta.antiblock = false;
    row.jurusan_code = cells[4];
    row.agama_code = cells[5];
    out.numbers.push_back(cells[1]);
    if (!cells[4].empty()) out.jurusan_codes.push_back(cells[4]);
    if (!cells[5].empty()) out.agama_codes.push_back(cells[5]);
    out.rows.push_back(std::move(row));
  }
  return out;
}

// What the rows refer to: the numbers already taken and the codes' records.
struct Stored {
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, domain::Jurusan> jurusans;
  std::unordered_map<std::string, domain::Agama> agamas;
};

domain::Result<Stored> ReadStored(const domain::Context& ctx, const container::Repository& repo, Rows& in) {
  Stored out;
  auto numbers = collection::Collection(std::move(in.numbers)).GetUniqueString(Identity);
  auto stored = repo.PesertaRepository->FindByNoUjians(ctx, numbers);
  if (!stored.ok()) return util::Logged(ctx, "[ID:201023-1-474123]", stored.err);
  for (const auto& p : stored.value) out.taken.insert(p.no_ujian);
  auto jurusan_codes = collection::Collection(std::move(in.jurusan_codes)).GetUniqueString(Identity);
  if (!jurusan_codes.empty()) {
    auto j = repo.JurusanRepository->FindByCodes(ctx, jurusan_codes);
    if (!j.ok()) return util::Logged(ctx, "[ID:201023-1-484123]", j.err);
    out.jurusans = collection::Collection(std::move(j.value)).WithKeyString(&domain::Jurusan::kode);
  }
  auto agama_codes = collection::Collection(std::move(in.agama_codes)).GetUniqueString(Identity);
  if (!agama_codes.empty()) {
    auto a = repo.AgamaRepository->FindByCodes(ctx, agama_codes);
    if (!a.ok()) return util::Logged(ctx, "[ID:201023-1-494123]", a.err);
    out.agamas = collection::Collection(std::move(a.value)).WithKeyString(&domain::Agama::kode);
  }
  return out;
}

// The participants to insert; the first row that cannot be stored refuses them all.
domain::Result<std::vector<domain::Peserta>> Resolve(std::vector<Row>& rows, const Stored& stored) {
  std::unordered_set<std::string> in_file;
  std::vector<domain::Peserta> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    const std::string& no = row.peserta.no_ujian;
    if (stored.taken.count(no)) return ErrNoUjianUsed(no);
    // One exam number is one login: a file must not hand it to two pupils.
    if (!in_file.insert(no).second) return domain::Error::New("No ujian [" + no + "] ganda di dalam file");
    auto a = row.agama_code.empty() ? stored.agamas.end() : stored.agamas.find(row.agama_code);
    if (a == stored.agamas.end()) return domain::Error::New("Agama kode [" + row.agama_code + "] tidak ditemukan");
    auto j = row.jurusan_code.empty() ? stored.jurusans.end() : stored.jurusans.find(row.jurusan_code);
    if (j == stored.jurusans.end())
      return domain::Error::New("Jurusan kode [" + row.jurusan_code + "] tidak ditemukan");
    row.peserta.agama_id = a->second.id;
    row.peserta.jurusan_id = j->second.id;
    out.push_back(std::move(row.peserta));
  }
  return out;
}

}  // namespace

domain::Error PesertaService::StoreFromExcel(const domain::Context& ctx, const std::string& path) {
  auto sheet = helper::ReadXlsxSheet(path, "Sheet1", {}, helper::RowEnd::kLastStored);
  if (!sheet.ok()) return util::Logged(ctx, "[ID:201017-1-484123]", sheet.err);
  auto rows = ReadRows(sheet.value);
  if (!rows.ok()) return rows.err;
  if (rows.value.rows.empty()) return {};
  auto stored = ReadStored(ctx, repo_, rows.value);
  if (!stored.ok()) return stored.err;
  auto out = Resolve(rows.value.rows, stored.value);
  if (!out.ok()) return out.err;

  if (auto err = repo_.PesertaRepository->SaveAll(ctx, out.value)) {
    util::Error(ctx, "[ID:201023-1-584123]", err.Text());
    // Another import took a number between the check and the insert.
    if (repository::IsDuplicateNoUjian(err)) return domain::Error::New("No ujian sudah digunakan");
    return err;
  }
  return {};
}

namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }  // read-only: never written back
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct Entry {
  zip_uint64_t index = 0;
  std::string name;  // as the archive has it
  std::string rel;   // normalised, "/"-separated, relative to the photo folder
  bool dir = false;
  std::uint64_t size = 0;
};

// The entry's name as a path below the photo folder: "/" and "\" both
// separate, "." and ".." resolve. Empty when the name is absolute or leaves
// the folder (or names the folder itself).
std::string Normalise(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return "";
  if (name.size() >= 2 && name[1] == ':') return "";  // "C:..." is absolute elsewhere
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&]() -> bool {
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
    part.clear();
    return true;
  };
  for (char ch : name) {
    if (ch == '/' || ch == '\\') {
      if (!flush()) return "";
    } else {
      part += ch;
    }
  }
  if (!flush()) return "";
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Why the bytes are not taken as a photo; nothing when they are. The photo
// is stored as sent, never decoded here, but its header must read as a PNG
// or JPEG and declare no more than any picture the server takes.
domain::Error PhotoRefusal(const std::string& bytes, const helper::ImageCaps& caps) {
  auto header = helper::ReadImageHeader(bytes);
  if (!header.ok() || header.value.kind == helper::ImageHeader::Kind::kGif)
    return domain::Error::New("not a PNG or JPEG image");
  return helper::CheckImageHeader(header.value, caps);
}

std::string ZipErr(zip_t* z) { return zip_error_strerror(zip_get_error(z)); }

// What one import wrote so far, undone unless the import reaches its end.
class Staging {
 public:
  ~Staging() {
    if (done_) return;
    std::error_code ec;
    for (const auto& t : temps_) fs::remove(t, ec);
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) ::rmdir(it->c_str());  // only when empty
  }
  void Done() { done_ = true; }

  // Makes `dir` and its missing parents (0755) below `root`; a part that
  // exists must be a real directory, never a link.
  domain::Error MakeDirs(const fs::path& root, const std::string& rel) {
    fs::path at = root;
    std::vector<std::string> parts;
    if (!rel.empty()) {
      std::string part;
      for (char ch : rel + "/") {
        if (ch == '/') {
          parts.push_back(part);
          part.clear();
        } else {
          part += ch;
        }
      }
    }
    // The photo folder itself first, then the entry's folders.
    // The storage folder itself is the deployment's, made once and kept.
    std::error_code ec;
    fs::create_directories(root.parent_path(), ec);
    if (ec) return domain::Error::New("mkdir " + root.parent_path().string() + ": " + ec.message());
    std::vector<fs::path> chain{root};
    for (const auto& p : parts) chain.push_back(chain.back() / p);
    for (const auto& d : chain) {
      struct stat st{};
      if (::lstat(d.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return domain::Error::New("mkdir " + d.string() + ": not a directory");
        continue;
      }
      if (::mkdir(d.c_str(), 0755) != 0 && errno != EEXIST)
        return domain::Error::New("mkdir " + d.string() + ": " + std::strerror(errno));
      ::chmod(d.c_str(), 0755);
      dirs_.push_back(d);
    }
    return {};
  }

  // Writes the bytes to a new hidden file beside `final_path` (0644).
  domain::Result<fs::path> WriteTemp(const fs::path& final_path, const std::string& bytes) {
    fs::path tmp = final_path.parent_path() / ("." + util::NewUUID() + ".part");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return domain::Error::New("open " + final_path.string() + ": " + std::strerror(errno));
    temps_.push_back(tmp);
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        return domain::Error::New("write " + final_path.string() + ": " + std::strerror(e));
      }
      off += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, 0644);
    if (::close(fd) != 0) return domain::Error::New("close " + final_path.string() + ": " + std::strerror(errno));
    return tmp;
  }

 private:
  std::vector<fs::path> temps_;
  std::vector<fs::path> dirs_;
  bool done_ = false;
};

// Every entry is checked before anything is written: its name stays inside
// the photo folder, it is no link, and the sizes are in bounds.
domain::Result<std::vector<Entry>> ListEntries(const domain::Context& ctx, zip_t* zip, const fs::path& root) {
  const auto invalid_path = [&]() {
    return util::Logged(ctx, "[ID:201222-1-067023]", "Invalid Path", domain::Error::New("Invalid Path"));
  };
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    Entry e;
    e.index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, e.index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      auto err = domain::Error::New("zip: " + ZipErr(zip));
      return util::Logged(ctx, "[ID:201222-3-077023]", err);
    }
    e.name = st.name;
    e.rel = Normalise(e.name);
    util::Info(ctx, "unzipping file " + (root / e.rel).string());
    if (e.rel.empty()) return invalid_path();
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    mode_t mode = 0;
    if (zip_file_get_external_attributes(zip, e.index, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX)
      mode = static_cast<mode_t>(attr >> 16);
    if (S_ISLNK(mode)) return invalid_path();
    e.dir = e.name.back() == '/' || e.name.back() == '\\' || S_ISDIR(mode);
    if (!e.dir) {
      e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
      if (e.size > kMaxEntryBytes) return domain::Error::New("Invalid Size: " + e.name + " is larger than 10 MB");
      total += e.size;
      if (total > kMaxArchiveBytes) return domain::Error::New("Invalid Size: the archive is larger than 500 MB");
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// The entry's bytes; the stated size may lie, so what inflates is counted.
domain::Result<std::string> ReadEntry(const domain::Context& ctx, zip_t* zip, const Entry& e) {
  zip_file_t* f = zip_fopen_index(zip, e.index, 0);
  if (f == nullptr) {
    auto err = domain::Error::New("zip: " + e.name + ": " + ZipErr(zip));
    return util::Logged(ctx, "[ID:201222-3-077023]", err);
  }
  std::string bytes;
  domain::Error read_err;
  char buf[65536];
  for (;;) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      read_err = domain::Error::New("zip: " + e.name + ": " + zip_error_strerror(zip_file_get_error(f)));
      break;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxEntryBytes) {
      read_err = domain::Error::New("Invalid Size: " + e.name + " is larger than 10 MB");
      break;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  zip_fclose(f);
  if (read_err) return util::Logged(ctx, "[ID:201222-4-077023]", read_err);
  return bytes;
}

// Photos written to hidden files beside their places, to move in together.
struct Staged {
  std::vector<std::pair<fs::path, fs::path>> moves;     // temp -> final
  std::unordered_map<std::string, std::string> photos;  // exam number -> storage-relative path
};

domain::Error StagePhoto(const domain::Context& ctx, Staging& staging, const fs::path& root, const Entry& e,
                         const std::string& bytes, Staged& out) {
  const fs::path final_path = root / e.rel;
  const auto slash = e.rel.rfind('/');
  if (auto err = staging.MakeDirs(root, slash == std::string::npos ? "" : e.rel.substr(0, slash))) {
    return util::Logged(ctx, "[ID:201222-1-077023]", err);
  }
  struct stat st{};
  if (::lstat(final_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    auto err = domain::Error::New("open " + final_path.string() + ": not a regular file");
    return util::Logged(ctx, "[ID:201222-2-077023]", err);
  }
  auto tmp = staging.WriteTemp(final_path, bytes);
  if (!tmp.ok()) return util::Logged(ctx, "[ID:201222-2-077023]", tmp.err);
  out.moves.emplace_back(tmp.value, final_path);

  // The key: the file name without folders and without its last extension.
  std::string key = e.rel.substr(slash == std::string::npos ? 0 : slash + 1);
  if (auto dot = key.rfind('.'); dot != std::string::npos) key.erase(dot);
  if (!key.empty()) out.photos[key] = std::string(kOutputFolder) + "/" + e.rel;  // a later entry wins
  return {};
}

}  // namespace

domain::Error PesertaService::BulkPhoto(const domain::Context& ctx, const std::string& path) {
  int code = 0;
  ZipPtr zip(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!zip) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    auto err = domain::Error::New(std::string("zip: ") + zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return util::Logged(ctx, "[ID:201222-4-057023]", err);
  }
  const fs::path root = fs::path(helper_.StorageHelper->Root()) / std::string(kOutputFolder);
  auto entries = ListEntries(ctx, zip.get(), root);
  if (!entries.ok()) return entries.err;

  // Anything that fails removes the staged photos again with the folders
  // this import made.
  Staging staging;
  Staged staged;
  for (const auto& e : entries.value) {
    if (e.dir) {
      util::Info(ctx, "[ID:201222-2-067023]Creating directory...");
      if (auto err = staging.MakeDirs(root, e.rel)) return util::Logged(ctx, "[ID:201222-1-077023]", err);
      continue;
    }
    auto bytes = ReadEntry(ctx, zip.get(), e);
    if (!bytes.ok()) return bytes.err;
    if (auto refused = PhotoRefusal(bytes.value, helper_.StorageHelper->Caps())) {
      util::Warn(ctx, "[ID:201222-5-067023] skipped " + e.name + ": " + refused.Text());
      continue;
    }
    if (auto err = StagePhoto(ctx, staging, root, e, bytes.value, staged)) return err;
  }

  // Every photo is in place: move them in archive order.
  for (const auto& [tmp, final_path] : staged.moves) {
    std::error_code ec;
    fs::rename(tmp, final_path, ec);
    if (ec) {
      auto err = domain::Error::New("rename " + final_path.string() + ": " + ec.message());
      return util::Logged(ctx, "[ID:201222-2-077023]", err);
    }
  }
  staging.Done();

  // Link the participants; one failed link does not stop the others.
  for (const auto& [key, rel] : staged.photos) {
    auto p = repo_.PesertaRepository->FindByNoUjian(ctx, key);
    if (!p.ok() || p.value.id.empty()) continue;
    auto token = repo_.PesertaRepository->SetAva(ctx, p.value.id, rel);
    if (token.ok()) ForgetLogin(ctx, repo_, token.value);
  }
  return {};
}

}  // namespace service
