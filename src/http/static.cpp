/*
 * Serves files for GET and HEAD as two middlewares: one answers from a table of files built into
 * the program, the other from a folder on disk as downloads. Both cut the mount prefix off the
 * request path, look up what remains, set the cache headers and then answer either 304 or 200 with
 * a content type taken from the file extension. Requests they don't handle go on to the next
 * handler. The disk variant checks the path twice, first as text and then after links are
 * resolved, because either check alone would let some paths through.
 */
#include "http/static.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <unordered_map>

#include "http/app.hpp"
#include "http/embedded.hpp"

namespace http {
namespace {

bool GetOrHead(const Ctx& c) { return c.req.method == "GET" || c.req.method == "HEAD"; }

// The mount-relative path: prefix removed, percent-escapes decoded, trailing
// slashes dropped.
std::string Relative(std::string_view path, std::string_view prefix) {
  // The prefix is cut by length alone, without comparing it, and clamped so that a path shorter
  // than the prefix gives an empty result. With prefix "/static", "/static/css/" becomes "css".
  std::string_view rest = path.substr(std::min(prefix.size(), path.size()));
  std::string p = UrlDecode(rest, false);
  while (!p.empty() && p.front() == '/') p.erase(p.begin());
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p;
}

// True when the client's copy is at least as new as mtime, in whole seconds. A missing or
// unparsable header counts as modified, so the file is sent in full.
bool NotModified(const Ctx& c, std::int64_t mtime) {
  auto ims = c.Header("If-Modified-Since");
  if (ims.empty()) return false;
  std::tm tm{};
  std::string s(ims);
  if (!strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm)) return false;
  // timegm reads the fields as UTC; mktime would shift them by the local zone.
  return timegm(&tm) >= mtime;
}

void CacheHeaders(Ctx& c, std::int64_t mtime, long long cache_seconds) {
  c.SetHeader("Cache-Control", "public, max-age=" + std::to_string(cache_seconds));
  c.SetHeader("Last-Modified", HttpDate(mtime));
}

struct Tree {
  std::unordered_map<std::string, const EmbeddedFile*> files;
  std::unordered_map<std::string, bool> dirs;
};

// Indexes the embedded files below one top folder by relative path. The map holds pointers to the
// entries, so these must stay in place as long as the tree is used.
Tree BuildTree(const std::string& tree) {
  Tree t;
  std::string root = tree + "/";
  t.dirs[""] = true;
  for (const auto& f : EmbeddedFiles()) {
    if (f.path.rfind(root, 0) != 0) continue;
    std::string rel(f.path.substr(root.size()));
    t.files[rel] = &f;
    // Each slash marks a parent folder: "a/b/c.js" adds "a" and "a/b".
    for (auto slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
      t.dirs[rel.substr(0, slash)] = true;
  }
  return t;
}

}  // namespace

std::string HttpDate(std::int64_t unix_seconds) {
  std::time_t t = unix_seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string MimeType(std::string_view path) {
  static const std::unordered_map<std::string, std::string> types = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},   {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"json", "application/json"},
      {"map", "application/json"},          {"txt", "text/plain; charset=utf-8"},
      {"png", "image/png"},                 {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},               {"gif", "image/gif"},
      {"svg", "image/svg+xml"},             {"ico", "image/x-icon"},
      {"webp", "image/webp"},               {"woff", "font/woff"},
      {"woff2", "font/woff2"},              {"ttf", "font/ttf"},
      {"mp3", "audio/mpeg"},                {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},                 {"mp4", "video/mp4"},
      {"pdf", "application/pdf"},           {"zip", "application/zip"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xml", "application/xml"},
  };
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder name, as in "v1.2/readme", and is no
  // extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

Middleware EmbeddedStatic(std::string prefix, std::string tree, long long cache_seconds) {
  // Built once at setup; copies of the handler share it and only read it.
  auto t = std::make_shared<Tree>(BuildTree(tree));
  return [t, prefix = std::move(prefix), cache_seconds](Ctx& c, const Next& next) {
    if (!GetOrHead(c)) return next();
    std::string rel = Relative(c.req.path, prefix == "/" ? "" : prefix);
    const EmbeddedFile* f = nullptr;
    if (auto it = t->files.find(rel); it != t->files.end()) {
      f = it->second;
    } else if (t->dirs.count(rel)) {
      auto idx = t->files.find(rel.empty() ? "index.html" : rel + "/index.html");
      // A known folder without an index page ends here with 403 and is not passed on.
      if (idx == t->files.end()) return c.SendStatus(403);
      f = idx->second;
      // The type is derived from rel later, and a bare folder name has no extension.
      rel = rel.empty() ? "index.html" : rel + "/index.html";
    }
    if (!f) {
      c.res.status = 404;
      return next();
    }
    // Set before the date check so that a 304 carries them too.
    CacheHeaders(c, f->mtime, cache_seconds);
    if (NotModified(c, f->mtime)) {
      c.res.status = 304;
      c.res.body.clear();
      c.res.static_body = {};
      return;
    }
    c.res.status = 200;
    c.res.body.clear();
    c.res.static_body = f->data;
    c.SetHeader("Content-Type", MimeType(rel));
  };
}

Middleware FolderDownload(std::string prefix, std::string root, std::vector<std::string> hidden, long long cache_seconds) {
  namespace fs = std::filesystem;
  return [prefix = std::move(prefix), root = std::move(root), hidden = std::move(hidden), cache_seconds](
             Ctx& c, const Next& next) {
    if (!GetOrHead(c) || root.empty()) return next();
    std::string rel = Relative(c.req.path, prefix);
    // The path is already decoded, so "%2e%2e" is seen below as "..". An embedded NUL would cut
    // the name short in the stat call.
    if (rel.empty() || rel.find('\0') != std::string::npos) return next();
    // Any ".." segment or a backslash is refused before touching the disk.
    for (auto seg : SplitPath(rel))
      if (seg == ".." || seg == ".") return next();
    if (rel.find('\\') != std::string::npos) return next();
    auto first = rel.substr(0, rel.find('/'));
    for (const auto& h : hidden)
      if (first == h) return next();
    std::error_code ec;
    fs::path base = fs::weakly_canonical(fs::path(root), ec);
    if (ec) return next();
    // Resolves links in the part that exists; a missing file gets through here and fails at stat.
    fs::path full = fs::weakly_canonical(base / rel, ec);
    if (ec) return next();
    // Links must not lead out of the storage folder, nor into a hidden folder.
    auto b = base.string(), f = full.string();
    // The slash test keeps out siblings: with base "/data/files", "/data/files2/x" shares the
    // prefix but has '2' at that position.
    if (f.size() <= b.size() || f.compare(0, b.size(), b) != 0 || f[b.size()] != '/') return next();
    std::string inside = f.substr(b.size() + 1);
    std::string top = inside.substr(0, inside.find('/'));
    // Repeated on the resolved path, since a link with a harmless name may point into a hidden
    // folder.
    for (const auto& h : hidden)
      if (top == h) return next();
    struct stat st{};
    if (::stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return next();
    CacheHeaders(c, st.st_mtime, cache_seconds);
    if (NotModified(c, st.st_mtime)) {
      c.res.status = 304;
      return;
    }
    c.res.status = 200;
    c.res.body.clear();
    c.res.static_body = {};
    c.res.file_path = f;
    c.SetHeader("Content-Type", MimeType(f));
    std::string name = full.filename().string();
    std::string safe;
    // Quotes and backslashes would break the quoted header value, as would control characters. The
    // unsigned cast keeps UTF-8 bytes from looking negative and being replaced.
    for (char ch : name) safe += (ch == '"' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20) ? '_' : ch;
    c.SetHeader("Content-Disposition", "attachment; filename=\"" + safe + "\"");
  };
}

}  // namespace http
