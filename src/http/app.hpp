#pragma once
// The HTTP application: one ordered stack of middleware, mounts and routes.
// A request walks the stack in registration order; each layer whose prefix or
// route matches runs, and `next()` moves on to the next matching layer.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/types.hpp"

namespace http {

struct ServerSettings {
  std::string host;
  std::string port;
  bool behind_proxy = false;
  std::string proxy_header;    // client address header, when behind_proxy
  std::size_t write_buffer = 4096;
  int io_threads = 0;          // 0: one per core
  int workers = 0;             // 0: a pool sized for blocking database calls
  std::size_t header_limit = 32 << 10;    // request line and header fields (431 past it)
  std::size_t body_limit = 2 << 20;       // bodies of logged-in routes without their own limit (413 past it)
  std::size_t upload_limit = 256 << 20;   // bodies of upload routes without their own limit
  std::size_t archive_limit = 16ull << 30;  // bodies of archive routes (ArchiveUpload), the restores
  std::size_t image_bytes = 10 << 20;       // one image of ImageBody routes, decoded
  // Upload bodies past this are read into a temporary file, so that a client
  // that has not yet passed a guard holds little memory (file parts past
  // 16 MiB then stay on disk too: see ParseMultipart).
  std::size_t spool_threshold = 1 << 20;
  int read_timeout = 30;                  // seconds without progress while reading a request
  int write_timeout = 60;                 // seconds without progress while writing an answer
  std::size_t max_connections = 20000;    // open connections in all
  std::size_t max_connections_per_ip = 1000;  // from one peer address; 0: no cap
  std::size_t public_body_limit = 64 << 10;   // bodies of routes without guards, and of unknown paths
  std::size_t body_memory_limit = 256 << 20;  // request bodies held in memory at once (503 past it)
  std::size_t body_caller_limit = 32 << 20;   // of that, one caller's bodies beyond its first (http/body_budget.hpp)
  std::size_t header_memory_limit = 32 << 20;  // headers and read buffers of all connections past their first 8 KiB each (503 past it)
  int request_timeout = 60;                   // seconds for a request's header and body in all (uploads: the header)
};

// How much body a route takes. A route registered without options takes up to
// the server's body limit (SERVER_BODY_LIMIT), kept in memory; one without
// guards (reachable without a login) up to the public limit
// (SERVER_PUBLIC_BODY_LIMIT) unless it names its own. An upload route
// takes up to the upload limit (SERVER_UPLOAD_LIMIT) or its own; an archive
// route (whole-system archives: the restores) up to the archive limit
// (SERVER_RESTORE_LIMIT). Upload bodies are spooled to a temporary file past
// 1 MiB (Request::body_file, removed with the request), which ParseMultipart
// reads, keeping file parts past 16 MiB on disk. A body past the limit is
// answered 413 before it is read, and an upload body that the temporary
// folder's disk cannot hold (with the file taken out of it) 507. A handler of
// an upload route reads its body through ParseMultipart, never Request::body.
//
//   app.Post("/api/v1/things-master", {u, z("0007B")}, handler, http::Upload());
//   app.Post("/api/v1/backups", {u}, handler, http::ArchiveUpload());
//   app.Post("/api/v1/big-json", {u}, handler, http::BodyLimit(32 << 20));
//
// A route that takes images as base64 data URLs inside JSON names how many
// (ImageBody): each may be STORAGE_IMAGE_MAX_BYTES once decoded, plus `room`
// for the rest of the record. A pupil's exam routes take an answer of at
// most 64 KiB, with room for its JSON escapes (ExamBody), and their bodies
// may use the reserve of the bodies' memory budget (http/body_budget.hpp).
struct RouteOptions {
  std::size_t body_limit = 0;  // 0: the server's limit for the route's kind
  bool upload = false;
  bool archive = false;        // the archive limit instead of the upload limit
  std::size_t images = 0;      // base64 images of the largest size, with body_limit as room
  bool exam = false;           // a pupil's exam route
};
inline constexpr std::size_t kExamBodyLimit = 128 << 10;
inline RouteOptions Upload(std::size_t limit = 0) { return {limit, true, false}; }
inline RouteOptions ArchiveUpload() { return {0, true, true}; }
inline RouteOptions BodyLimit(std::size_t limit) { return {limit, false, false}; }
inline RouteOptions ExamBody() { return {kExamBodyLimit, false, false, 0, true}; }
inline RouteOptions ImageBody(std::size_t images = 1, std::size_t room = 64 << 10) { return {room, false, false, images}; }

// Takes over a websocket upgrade for one path; given the raw request and the
// socket handle wrapper, it owns the connection from then on.
class WebSocketUpgrade;

class App {
 public:
  App();
  ~App();

  void Use(Middleware mw);                           // every request
  void Use(std::string prefix, Middleware mw);       // requests under prefix
  void Add(std::string method, std::string path, std::vector<Middleware> guards, Handler h, RouteOptions o = {});
  void Get(std::string path, std::vector<Middleware> guards, Handler h) { Add("GET", std::move(path), std::move(guards), std::move(h)); }
  void Post(std::string path, std::vector<Middleware> guards, Handler h, RouteOptions o = {}) { Add("POST", std::move(path), std::move(guards), std::move(h), o); }
  void Put(std::string path, std::vector<Middleware> guards, Handler h, RouteOptions o = {}) { Add("PUT", std::move(path), std::move(guards), std::move(h), o); }
  void Delete(std::string path, std::vector<Middleware> guards, Handler h) { Add("DELETE", std::move(path), std::move(guards), std::move(h)); }
  void Patch(std::string path, std::vector<Middleware> guards, Handler h, RouteOptions o = {}) { Add("PATCH", std::move(path), std::move(guards), std::move(h), o); }

  // The body a request may carry, decided from its method and path before the
  // body is read: the first route that matches, as routing would pick it.
  struct BodyRule {
    std::size_t limit = 0;
    bool upload = false;   // spool past the threshold
    bool guarded = false;  // the route has guards, which run before a body is read (Admit)
    bool exam = false;     // a pupil's exam route (ExamBody)
  };
  BodyRule BodyRuleFor(std::string_view method, std::string_view path, const ServerSettings& s) const;

  // Runs one request through the stack. Never throws.
  void Handle(Ctx& c) const;
  // Runs only the guards of the route the request's header names, before its
  // body is read; false when one of them answered (the answer is in `c`).
  // A body that did not come with its header waits for this, so that nobody
  // makes the server hold a body without passing the route's login and menu
  // checks. Handle then runs the guards again with the whole request: a login
  // that ended while the body was on its way is refused then.
  bool Admit(Ctx& c) const;

  // Serves until the process ends; returns the error text when listening fails.
  std::string Listen(const ServerSettings& s);

 private:
  struct Layer {
    bool route = false;
    std::string method;                 // routes: "GET" also answers HEAD
    std::vector<std::string> segments;  // routes: pattern split at "/"
    std::string prefix;                 // middleware: "" or "/adm"
    std::vector<Middleware> chain;
    RouteOptions options;               // routes: body limit
  };
  bool Matches(const Layer& l, Ctx& c, const std::vector<std::string_view>& segs) const;
  std::vector<Layer> layers_;
};

// Splits a raw path into its non-empty segments.
std::vector<std::string_view> SplitPath(std::string_view path);

}  // namespace http
