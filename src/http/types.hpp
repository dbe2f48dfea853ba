#pragma once
// The HTTP layer's request, response and per-request context. No Beast here:
// handlers and middleware include only this.
#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/context.hpp"
#include "domain/reply_stream.hpp"
#include "http/websocket.hpp"

namespace http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;        // upper case
  std::string target;        // as sent: path and query
  std::string path;          // raw path, without the query
  std::string query_string;  // without '?'
  HeaderList headers;
  std::string body;
  // An upload body past the spool threshold is on disk instead of in `body`:
  // its path, removed when the last holder of `body_file_owner` lets go.
  std::string body_file;
  std::shared_ptr<const void> body_file_owner;
  // The body's share of the server's memory budget, given back with the request.
  std::shared_ptr<const void> body_hold;
  std::string peer_addr;     // address of the connection's peer
  bool keep_alive = true;
  int version = 11;          // 10 for HTTP/1.0, 11 for HTTP/1.1
  bool upgrade = false;      // a websocket upgrade request
};

struct Response {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::string_view static_body;  // used when body is empty: bytes that outlive the response
  std::string file_path;         // when set, the file is streamed as the body
  bool close = false;
  // When set, the status and headers go out with a chunked body, and this is
  // handed the body's writer on the worker pool; the response ends (and the
  // connection closes) when the writer's End is called or the writer is dropped.
  std::function<void(std::shared_ptr<domain::ReplyStream>)> stream;
  // On an upgrade request: when set, the server completes the websocket
  // handshake instead of answering, and hands this the connection.
  std::function<void(std::shared_ptr<WsConn>)> websocket;
  WsLimits websocket_limits;
  // When set, the answer goes out this long after the handler gave it, the
  // connection holding only a timer meanwhile: a caller refused for asking
  // too often waits its turn there instead of asking again at once.
  std::chrono::milliseconds delay{0};
};

std::string_view ReasonText(int status);
std::string UrlDecode(std::string_view s, bool plus_as_space);
bool IEquals(std::string_view a, std::string_view b);
// The path with each run of slashes as one.
std::string CollapseSlashes(std::string_view path);

class Ctx {
 public:
  Request req;
  Response res;
  std::unordered_map<std::string, std::string> params;  // ":name" path values
  std::map<std::string, std::any> locals;
  std::string ip;         // the client's address (peer, or the proxy header)
  domain::Context base;   // request id and identities, no deadline

  std::string_view Method() const { return req.method; }
  std::string_view Path() const { return req.path; }
  std::string_view Header(std::string_view name) const;
  std::string Query(std::string_view name) const;
  bool HasQuery(std::string_view name) const;
  std::string Param(std::string_view name) const;

  std::string_view ResHeader(std::string_view name) const;
  void SetHeader(std::string_view name, std::string value);  // replaces
  void AddHeader(std::string_view name, std::string value);
  void DelHeader(std::string_view name);

  // A bare status answer: the body is the status's reason text.
  void SendStatus(int status);
  void Send(int status, std::string body, std::string_view content_type = "text/plain; charset=utf-8");
  void JSON(int status, std::string json);

  // The service context for this request with a deadline.
  domain::Context Context(std::chrono::milliseconds deadline) const { return base.WithTimeout(deadline); }
  domain::Context Context() const { return Context(std::chrono::seconds(15)); }
};

using Next = std::function<void()>;
using Middleware = std::function<void(Ctx&, const Next&)>;
using Handler = std::function<void(Ctx&)>;
// Gives the guard for one menu code (the menu-authorization guard factory).
using GuardFactory = std::function<Middleware(const std::string& menu_code)>;

}  // namespace http
