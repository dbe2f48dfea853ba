/*
 * Implements the text helpers and the request and response accessors that handlers use through
 * Ctx. Reads go one way: header lookups scan a list through IEquals, and query lookups walk the
 * raw query string anew on each call through EachQuery and UrlDecode. Answers meet in Send, which
 * SendStatus and JSON call, and which fills the response without writing to a socket.
 */
#include "http/types.hpp"

#include <cctype>

namespace http {

// The casts to unsigned char matter: std::tolower is undefined for a negative char, which bytes
// above 127 can be.
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Keeps a slash only when the last character kept is not one, so "//a///b/" becomes "/a/b/". The
// empty check must come before back().
std::string CollapseSlashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char ch : path)
    if (ch != '/' || out.empty() || out.back() != '/') out += ch;
  return out;
}

std::string_view ReasonText(int s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown Status Code";
  }
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". A percent sign without two hex
// digits after it stays as it is.
std::string UrlDecode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      // For "%4a" this is 4 * 16 + 10 = 74, the letter J.
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else if (plus_as_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first match wins. The view points into req.headers, so it must not outlive a change to that
// list.
std::string_view Ctx::Header(std::string_view name) const {
  for (const auto& [k, v] : req.headers)
    if (IEquals(k, name)) return v;
  return {};
}

namespace {
// Walks "a=1&b=2" calling f(key, value) with both decoded.
template <class F>
void EachQuery(std::string_view qs, F&& f) {
  while (!qs.empty()) {
    auto amp = qs.find('&');
    std::string_view part = qs.substr(0, amp);
    // Moves on before the empty check below, so "a=1&&b=2" cannot loop forever.
    qs = amp == std::string_view::npos ? std::string_view{} : qs.substr(amp + 1);
    if (part.empty()) continue;
    // Splits before decoding, so an encoded "%26" or "%3D" stays part of its key or value. Only
    // the first '=' splits: "a=b=c" gives "b=c".
    auto eq = part.find('=');
    std::string k = UrlDecode(part.substr(0, eq), true);
    std::string v = eq == std::string_view::npos ? std::string() : UrlDecode(part.substr(eq + 1), true);
    // A true result from f ends the walk.
    if (f(k, v)) return;
  }
}
}  // namespace

// The first match wins; a missing key and an empty value both give an empty string, which HasQuery
// tells apart.
std::string Ctx::Query(std::string_view name) const {
  std::string out;
  EachQuery(req.query_string, [&](const std::string& k, const std::string& v) {
    if (k == name) {
      out = v;
      return true;
    }
    return false;
  });
  return out;
}

bool Ctx::HasQuery(std::string_view name) const {
  bool found = false;
  EachQuery(req.query_string, [&](const std::string& k, const std::string&) { return found = (k == name); });
  return found;
}

std::string Ctx::Param(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second;
}

std::string_view Ctx::ResHeader(std::string_view name) const {
  for (const auto& [k, v] : res.headers)
    if (IEquals(k, name)) return v;
  return {};
}

// Replaces only the first match in place; further ones put there by AddHeader stay, while
// DelHeader removes them all.
void Ctx::SetHeader(std::string_view name, std::string value) {
  for (auto& [k, v] : res.headers) {
    if (IEquals(k, name)) {
      v = std::move(value);
      return;
    }
  }
  res.headers.emplace_back(std::string(name), std::move(value));
}

void Ctx::AddHeader(std::string_view name, std::string value) { res.headers.emplace_back(std::string(name), std::move(value)); }

void Ctx::DelHeader(std::string_view name) {
  std::erase_if(res.headers, [&](const auto& h) { return IEquals(h.first, name); });
}

void Ctx::SendStatus(int status) { Send(status, std::string(ReasonText(status))); }

void Ctx::Send(int status, std::string body, std::string_view content_type) {
  res.status = status;
  res.body = std::move(body);
  // Cleared so that bytes or a file set earlier do not take the place of this body.
  res.static_body = {};
  res.file_path.clear();
  SetHeader("Content-Type", std::string(content_type));
}

void Ctx::JSON(int status, std::string json) { Send(status, std::move(json), "application/json"); }

}  // namespace http
