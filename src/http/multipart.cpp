#include "http/multipart.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "util/ids.hpp"

namespace http {
namespace {

std::string Lower(std::string_view s) {
  std::string o(s);
  for (auto& ch : o) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return o;
}

// The value of `key` in a header like `form-data; name="x"; filename="y"`.
std::string HeaderParam(std::string_view header, std::string_view key) {
  std::size_t i = 0;
  while (i < header.size()) {
    auto semi = header.find(';', i);
    std::string_view part = header.substr(i, semi == std::string_view::npos ? std::string_view::npos : semi - i);
    i = semi == std::string_view::npos ? header.size() : semi + 1;
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    auto eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (Lower(part.substr(0, eq)) != Lower(key)) continue;
    std::string_view v = part.substr(eq + 1);
    if (v.size() >= 2 && v.front() == '"') {
      // Quoted: read to the closing quote, honouring backslash escapes; a
      // semicolon inside the quotes belongs to the value.
      std::string out;
      std::size_t k = 1;
      std::string_view rest = header.substr(static_cast<std::size_t>(v.data() - header.data()));
      for (; k < rest.size() && rest[k] != '"'; ++k) {
        if (rest[k] == '\\' && k + 1 < rest.size()) ++k;
        out += rest[k];
      }
      return out;
    }
    return std::string(v);
  }
  return "";
}

}  // namespace

std::string Multipart::Value(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

const FormFile* Multipart::File(const std::string& name) const {
  for (const auto& f : files)
    if (f.field == name) return &f;
  return nullptr;
}

domain::Result<Multipart> ParseMultipart(const Ctx& c) {
  auto type = c.Header("Content-Type");
  if (Lower(type.substr(0, std::min<std::size_t>(type.size(), 19))) != "multipart/form-data")
    return domain::Error::New("request Content-Type is not multipart/form-data");
  std::string boundary = HeaderParam(type, "boundary");
  if (boundary.empty()) return domain::Error::New("multipart boundary is missing");
  const std::string& body = c.req.body;
  const std::string delim = "--" + boundary;
  Multipart mp;
  std::size_t pos = body.find(delim);
  if (pos == std::string::npos) return domain::Error::New("multipart body has no parts");
  for (;;) {
    pos += delim.size();
    if (body.compare(pos, 2, "--") == 0) break;  // closing delimiter
    if (body.compare(pos, 2, "\r\n") != 0) return domain::Error::New("malformed multipart body");
    pos += 2;
    auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) return domain::Error::New("malformed multipart part headers");
    std::string_view head(body.data() + pos, head_end - pos);
    std::size_t content_start = head_end + 4;
    auto next = body.find("\r\n" + delim, content_start);
    if (next == std::string::npos) return domain::Error::New("unexpected end of multipart body");

    std::string disposition, ctype;
    std::size_t hp = 0;
    while (hp < head.size()) {
      auto eol = head.find("\r\n", hp);
      std::string_view line = head.substr(hp, eol == std::string_view::npos ? std::string_view::npos : eol - hp);
      hp = eol == std::string_view::npos ? head.size() : eol + 2;
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name = Lower(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (name == "content-disposition") disposition = std::string(value);
      if (name == "content-type") ctype = std::string(value);
    }
    std::string field = HeaderParam(disposition, "name");
    std::string content = body.substr(content_start, next - content_start);
    if (disposition.find("filename") != std::string::npos) {
      mp.files.push_back({field, HeaderParam(disposition, "filename"), ctype, std::move(content)});
    } else {
      mp.values.emplace(field, std::move(content));
    }
    pos = next + 2;
  }
  return mp;
}

domain::Result<std::string> SaveUploadedFile(const FormFile& f) {
  namespace fs = std::filesystem;
  // Only the extension of the client's name is kept, and only if it is plain.
  std::string ext;
  auto dot = f.filename.rfind('.');
  if (dot != std::string::npos) {
    std::string e = f.filename.substr(dot + 1);
    bool plain = !e.empty() && e.size() <= 10;
    for (char ch : e) plain = plain && std::isalnum(static_cast<unsigned char>(ch));
    if (plain) ext = "." + e;
  }
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  fs::path path = dir / ("upload-" + util::NewULID() + ext);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return domain::Error::New("open " + path.string() + ": " + std::strerror(errno));
  out.write(f.data.data(), static_cast<std::streamsize>(f.data.size()));
  out.close();
  if (!out) {
    fs::remove(path, ec);
    return domain::Error::New("write " + path.string() + ": failed");
  }
  return path.string();
}

TempFile::~TempFile() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

}  // namespace http
