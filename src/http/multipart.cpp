/*
 * Splits a multipart/form-data body into plain fields and files, and can put a file part under a
 * temporary path for later use. ParseMultipart walks the body from one boundary line to the next,
 * over bytes held in memory or mapped from the spooled file, and uses HeaderParams both for the
 * boundary and for each part's disposition. What it returns is copied out of that view: small
 * parts into strings, large files through WriteTemp into files that shared owners unlink.
 * SaveUploadedFile then gives such a file a name that does not depend on the parsed record.
 */
#include "http/multipart.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "util/ids.hpp"

namespace http {
namespace {

// The cast to unsigned char matters: tolower is undefined for negative char values, which bytes
// past 0x7f may be.
std::string Lower(std::string_view s) {
  std::string o(s);
  for (auto& ch : o) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return o;
}

// A temporary file removed with its last owner.
struct OwnedFile {
  std::string path;
  ~OwnedFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// A read-only view of a spooled body.
class Mapped {
 public:
  // The descriptor can be closed at once because a mapping stays valid without it.
  explicit Mapped(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = p;
        size_ = static_cast<std::size_t>(st.st_size);
      }
    } else if (::fstat(fd, &st) == 0) {
      // mmap refuses a length of zero, so an empty file is noted here and ok() still holds, with
      // an empty view.
      ok_empty_ = true;
    }
    ::close(fd);
  }
  ~Mapped() {
    if (data_) ::munmap(data_, size_);
  }
  // A copy would unmap the same range twice.
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  bool ok() const { return data_ != nullptr || ok_empty_; }
  std::string_view view() const { return data_ ? std::string_view(static_cast<const char*>(data_), size_) : std::string_view(); }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_empty_ = false;
};

domain::Result<std::shared_ptr<OwnedFile>> WriteTemp(std::string_view bytes) {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  // mkstemp replaces the X's in place, so the real name is in tmpl only after the call.
  std::string tmpl = (ec ? std::string("/tmp") : dir.string()) + "/upload-part-XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return domain::Error::New("create temporary file: " + std::string(std::strerror(errno)));
  // The owner takes the path before the first write, so the error return below also unlinks the
  // half-written file.
  auto owned = std::make_shared<OwnedFile>();
  owned->path = tmpl;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ::close(fd);
      return domain::Error::New("write temporary file: " + std::string(std::strerror(w < 0 ? errno : EIO)));
    }
    // A write may take fewer bytes than asked: 60 of 100 leaves 40 for the next turn.
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  ::close(fd);
  return owned;
}

}  // namespace

std::string Multipart::Value(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

// The pointer leads into `files`, so it is good only while this Multipart lives and that vector is
// unchanged.
const FormFile* Multipart::File(const std::string& name) const {
  for (const auto& f : files)
    if (f.field == name) return &f;
  return nullptr;
}

std::map<std::string, std::string> HeaderParams(std::string_view v) {
  std::map<std::string, std::string> out;
  auto space = [](char ch) { return ch == ' ' || ch == '\t'; };
  // The first element is the value itself ("form-data", "multipart/form-data").
  std::size_t i = v.find(';');
  // Each turn starts with i on a ';'. From `form-data; name="a;b"; filename=x.txt` the turns give
  // name = a;b and filename = x.txt.
  while (i != std::string_view::npos && i < v.size()) {
    ++i;  // past ';'
    while (i < v.size() && space(v[i])) ++i;
    std::size_t name_start = i;
    while (i < v.size() && v[i] != '=' && v[i] != ';') ++i;
    std::string_view name = v.substr(name_start, i - name_start);
    while (!name.empty() && space(name.back())) name.remove_suffix(1);
    // i stays on the ';', where the next turn expects it.
    if (i >= v.size() || v[i] == ';') continue;  // a parameter without a value
    ++i;  // past '='
    while (i < v.size() && space(v[i])) ++i;
    std::string value;
    if (i < v.size() && v[i] == '"') {
      // Quoted: to the closing quote, backslash escapes honoured; ';' inside belongs to the value.
      for (++i; i < v.size() && v[i] != '"'; ++i) {
        // The escaped character is taken as it is, so \" adds a quote instead of ending the value.
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        value += v[i];
      }
      if (i < v.size()) ++i;  // past the closing quote
      while (i < v.size() && v[i] != ';') ++i;
    } else {
      std::size_t vs = i;
      while (i < v.size() && v[i] != ';') ++i;
      std::string_view raw = v.substr(vs, i - vs);
      while (!raw.empty() && space(raw.back())) raw.remove_suffix(1);
      value = std::string(raw);
    }
    if (!name.empty()) out.emplace(Lower(name), std::move(value));
  }
  return out;
}

domain::Result<Multipart> ParseMultipart(const Ctx& c, std::size_t spool_threshold) {
  auto type = c.Header("Content-Type");
  // 19 is the length of "multipart/form-data": the comparison leaves out the parameters that
  // follow it.
  if (Lower(type.substr(0, std::min<std::size_t>(type.size(), 19))) != "multipart/form-data")
    return domain::Error::New("request Content-Type is not multipart/form-data");
  auto type_params = HeaderParams(type);
  std::string boundary = type_params.count("boundary") ? type_params["boundary"] : "";
  if (boundary.empty()) return domain::Error::New("multipart boundary is missing");
  if (boundary.size() > 200) return domain::Error::New("multipart boundary is too long");
  // Declared outside the if because `body` looks into the mapping until the function returns.
  std::optional<Mapped> mapped;
  std::string_view body = c.req.body;
  if (!c.req.body_file.empty()) {
    mapped.emplace(c.req.body_file);
    if (!mapped->ok()) return domain::Error::New("cannot read the uploaded body");
    body = mapped->view();
  }
  const std::string delim = "--" + boundary;
  // The line break before a boundary belongs to the delimiter: "abc\r\n--B" holds the content
  // "abc", without a trailing CRLF.
  const std::string next_delim = "\r\n" + delim;
  // The searcher keeps iterators into next_delim, which must outlive it unchanged; its table is
  // built once and serves each part.
  const std::boyer_moore_horspool_searcher find_delim(next_delim.begin(), next_delim.end());
  Multipart mp;
  // The first boundary may open the body with no CRLF before it, so the shorter form is sought;
  // whatever precedes it is skipped.
  std::size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return domain::Error::New("multipart body has no parts");
  for (;;) {
    // pos is at the "--" of a boundary whenever a turn begins. As the whole delimiter was found
    // there, pos stays within the body and substr cannot throw.
    pos += delim.size();
    if (body.substr(pos, 2) == "--") break;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return domain::Error::New("malformed multipart body");
    pos += 2;
    auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return domain::Error::New("malformed multipart part headers");
    std::string_view head(body.data() + pos, head_end - pos);
    std::size_t content_start = head_end + 4;
    auto hit = std::search(body.begin() + static_cast<std::ptrdiff_t>(content_start), body.end(), find_delim);
    // A part needs a boundary after it, so a truncated body is an error as a whole; files already
    // spooled go away with mp.
    if (hit == body.end()) return domain::Error::New("unexpected end of multipart body");
    std::size_t next = static_cast<std::size_t>(hit - body.begin());

    std::string disposition, ctype;
    std::size_t hp = 0;
    while (hp < head.size()) {
      auto eol = head.find("\r\n", hp);
      std::string_view line = head.substr(hp, eol == std::string_view::npos ? std::string_view::npos : eol - hp);
      // The last header line has no CRLF of its own, since head stops before the blank line.
      hp = eol == std::string_view::npos ? head.size() : eol + 2;
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name = Lower(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (name == "content-disposition") disposition = std::string(value);
      if (name == "content-type") ctype = std::string(value);
    }
    auto params = HeaderParams(disposition);
    std::string field = params.count("name") ? params["name"] : "";
    std::string_view content = body.substr(content_start, next - content_start);
    // A file is a part with a filename parameter; a field merely named
    // "filename" is a plain field.
    auto fname = params.find("filename");
    auto fname_ext = params.find("filename*");
    if (fname != params.end() || fname_ext != params.end()) {
      FormFile f;
      f.field = field;
      if (fname != params.end()) {
        f.filename = fname->second;
      } else {
        // RFC 5987: charset'language'percent-encoded
        std::string_view ext = fname_ext->second;
        // For UTF-8''a%20b.txt the quotes are at 5 and 6, so a%20b.txt is decoded. The charset is
        // not looked at, and without two quotes the whole value is decoded.
        auto q = ext.find('\'');
        auto q2 = q == std::string_view::npos ? q : ext.find('\'', q + 1);
        f.filename = UrlDecode(q2 == std::string_view::npos ? ext : ext.substr(q2 + 1), false);
      }
      f.content_type = ctype;
      // Content of exactly the threshold still stays in memory.
      if (content.size() > spool_threshold) {
        auto owned = WriteTemp(content);
        if (!owned.ok()) return owned.err;
        f.path = owned.value->path;
        // Copies of the record share this owner, so the file lasts as long as any of them.
        f.path_owner = owned.value;
      } else {
        f.data = std::string(content);
      }
      mp.files.push_back(std::move(f));
    } else {
      if (content.size() > spool_threshold) return domain::Error::New("multipart field is too large");
      mp.values.emplace(field, std::string(content));
    }
    // next is at the CRLF before the boundary; two further is its "--", where the loop expects
    // pos.
    pos = next + 2;
  }
  return mp;
}

std::uint64_t FormFile::Size() const {
  // An empty path means the bytes are in `data`. A spooled file whose size cannot be read counts
  // as 0, with no error.
  if (path.empty()) return data.size();
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

domain::Result<std::string> SaveUploadedFile(const FormFile& f) {
  namespace fs = std::filesystem;
  // Only the extension of the client's name is kept, and only if it is plain.
  std::string ext;
  auto dot = f.filename.rfind('.');
  if (dot != std::string::npos) {
    std::string e = f.filename.substr(dot + 1);
    // One to ten letters or digits: "a.tar.gz" gives ".gz", while "../../x" gives none, as "/x"
    // holds a slash. No separator from the client reaches the path.
    bool plain = !e.empty() && e.size() <= 10;
    for (char ch : e) plain = plain && std::isalnum(static_cast<unsigned char>(ch));
    if (plain) ext = "." + e;
  }
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  fs::path path = dir / ("upload-" + util::NewULID() + ext);
  // A hard link remains when the record's owner unlinks its own name, so the saved path outlives
  // the upload. Until then both names may share the same bytes.
  if (!f.path.empty()) {
    // Already on disk: a second name for it, or a copy across file systems.
    fs::create_hard_link(f.path, path, ec);
    if (ec) fs::copy_file(f.path, path, ec);
    if (ec) {
      fs::remove(path, ec);
      return domain::Error::New("save upload: " + ec.message());
    }
    return path.string();
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return domain::Error::New("open " + path.string() + ": " + std::strerror(errno));
  out.write(f.data.data(), static_cast<std::streamsize>(f.data.size()));
  // Closing flushes what is still buffered, so a full disk may show only now; the check has to
  // come after it.
  out.close();
  if (!out) {
    fs::remove(path, ec);
    return domain::Error::New("write " + path.string() + ": failed");
  }
  return path.string();
}

TempFile::~TempFile() {
  if (path_.empty()) return;
  // With an error code remove does not throw on failure, which a destructor must not do; a file
  // already gone is no error.
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

}  // namespace http
