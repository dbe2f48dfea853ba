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
};

// Takes over a websocket upgrade for one path; given the raw request and the
// socket handle wrapper, it owns the connection from then on.
class WebSocketUpgrade;

class App {
 public:
  App();
  ~App();

  void Use(Middleware mw);                           // every request
  void Use(std::string prefix, Middleware mw);       // requests under prefix
  void Add(std::string method, std::string path, std::vector<Middleware> guards, Handler h);
  void Get(std::string path, std::vector<Middleware> guards, Handler h) { Add("GET", std::move(path), std::move(guards), std::move(h)); }
  void Post(std::string path, std::vector<Middleware> guards, Handler h) { Add("POST", std::move(path), std::move(guards), std::move(h)); }
  void Put(std::string path, std::vector<Middleware> guards, Handler h) { Add("PUT", std::move(path), std::move(guards), std::move(h)); }
  void Delete(std::string path, std::vector<Middleware> guards, Handler h) { Add("DELETE", std::move(path), std::move(guards), std::move(h)); }
  void Patch(std::string path, std::vector<Middleware> guards, Handler h) { Add("PATCH", std::move(path), std::move(guards), std::move(h)); }

  // Runs one request through the stack. Never throws.
  void Handle(Ctx& c) const;

  // Serves until the process ends; returns the error text when listening fails.
  std::string Listen(const ServerSettings& s);

 private:
  struct Layer {
    bool route = false;
    std::string method;                 // routes: "GET" also answers HEAD
    std::vector<std::string> segments;  // routes: pattern split at "/"
    std::string prefix;                 // middleware: "" or "/adm"
    std::vector<Middleware> chain;
  };
  bool Matches(const Layer& l, Ctx& c, const std::vector<std::string_view>& segs) const;
  std::vector<Layer> layers_;
};

// Splits a raw path into its non-empty segments.
std::vector<std::string_view> SplitPath(std::string_view path);

}  // namespace http
