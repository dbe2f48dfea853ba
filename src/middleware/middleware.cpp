/*
 * Wraps request handling in layers that act before or after next(), or answer themselves by not
 * calling it. Recovery catches only what is thrown inside its own next(), so it has to be the
 * outermost layer. RequestId leaves the id in c.locals, where AccessLog picks it up once the
 * response is ready. The limiter alone keeps state between requests: hit counts per address,
 * guarded by a mutex.
 */
#include "middleware/middleware.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "util/envelope.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace middleware {

bool Skip(std::string_view p) {
  // The length test comes first: without it a path shorter than the suffix would make the substr
  // position wrap around and throw.
  auto ends = [&](std::string_view s) { return p.size() >= s.size() && p.substr(p.size() - s.size()) == s; };
  return p.rfind("/wormhole", 0) == 0 || ends(".js") || ends(".css") || ends(".jpg") || ends(".png");
}

namespace {
std::string StackTrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  // The names come in one allocated block, so a single free releases them all. On failure the
  // pointer is null and every frame prints as "?".
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += names ? names[i] : "?";
    out += '\n';
  }
  std::free(names);
  return out;
}
}  // namespace

http::Middleware Recovery() {
  return [](http::Ctx& c, const http::Next& next) {
    std::string what;
    try {
      next();
      return;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown panic";
    }
    // A failure in a handler must never end the process: report it and answer 500.
    util::WriteStderr(util::NewErrResponse("panic: " + what + "\n" + StackTrace() + "\n"));
    // Headers set before the failure describe a response that is no longer sent.
    c.res.headers.clear();
    c.Send(500, what);
  };
}

http::Middleware RequestId() {
  return [](http::Ctx& c, const http::Next& next) {
    if (Skip(c.req.path)) return next();
    std::string id(c.Header("X-Request-ID"));
    if (id.empty()) id = util::NewUUID();
    c.SetHeader("X-Request-ID", id);
    // Must be stored as std::string, the exact type AccessLog casts to.
    c.locals["requestid"] = id;
    c.base.request_id = id;
    next();
  };
}

http::Middleware Cors() {
  return [](http::Ctx& c, const http::Next& next) {
    if (Skip(c.req.path)) return next();
    if (c.req.method != "OPTIONS") {
      c.SetHeader("Access-Control-Allow-Origin", "*");
      return next();
    }
    // Preflight: answered here with what the browser asked for.
    c.AddHeader("Vary", "Origin");
    c.AddHeader("Vary", "Access-Control-Request-Method");
    c.AddHeader("Vary", "Access-Control-Request-Headers");
    c.SetHeader("Access-Control-Allow-Origin", "*");
    c.SetHeader("Access-Control-Allow-Methods", "GET,POST,HEAD,PUT,DELETE,PATCH");
    auto want = c.Header("Access-Control-Request-Headers");
    if (!want.empty()) c.SetHeader("Access-Control-Allow-Headers", std::string(want));
    // next() is not called, so a preflight uses up no limiter quota and gets no access log line.
    c.res.status = 204;
    c.res.body.clear();
  };
}

http::Middleware Limiter(LimiterOptions o) {
  long long max = o.max < 1 ? 5 : o.max;
  long long secs = o.seconds < 1 ? 60 : o.seconds;
  struct Window {
    long long start = 0;  // window number
    long long prev = 0;
    long long curr = 0;
  };
  // by_ip and sweep_at are touched only under mu; sweep_at is the window number at which the next
  // clean-up is due.
  struct State {
    std::mutex mu;
    std::unordered_map<std::string, Window> by_ip;
    long long sweep_at = 0;
  };
  // Held by shared pointer so that copies of the middleware count in the same map.
  auto st = std::make_shared<State>();
  auto clock = o.clock ? o.clock : [] { return std::chrono::steady_clock::now(); };
  return [=](http::Ctx& c, const http::Next& next) {
    if (Skip(c.req.path)) return next();
    double now = std::chrono::duration<double>(clock().time_since_epoch()).count();
    // With secs = 60 and now = 135: win is 2, elapsed 15 and reset 45.
    long long win = static_cast<long long>(now / static_cast<double>(secs));
    double elapsed = now - static_cast<double>(win * secs);
    long long remaining;
    long long reset = static_cast<long long>(std::ceil(static_cast<double>(secs) - elapsed));
    bool over;
    {
      // Covers the counting only; next() runs unlocked, so requests do not wait for each other's
      // handlers.
      std::lock_guard lk(st->mu);
      // Forget addresses idle for two windows so the map does not grow forever.
      if (win >= st->sweep_at) {
        // The preceding window must stay, as its count is still needed. In window 10, entries from
        // 8 and older go, and the next sweep comes at 12.
        std::erase_if(st->by_ip, [&](const auto& kv) { return kv.second.start < win - 1; });
        st->sweep_at = win + 2;
      }
      Window& w = st->by_ip[c.ip];
      if (w.start != win) {
        // The old count carries over only from the window directly before; after a longer gap it
        // is worth nothing.
        w.prev = (w.start == win - 1) ? w.curr : 0;
        w.curr = 0;
        w.start = win;
      }
      // Sliding window: the previous window's hits weigh by how much of it
      // still overlaps the last `secs` seconds.
      double weight = (static_cast<double>(secs) - elapsed) / static_cast<double>(secs);
      // With max = 5, prev = 4, curr = 1 and 15 of 60 seconds gone: floor(4 * 0.75) + 1 = 4, so
      // the request passes with 0 remaining. The next one sees 5 and is refused.
      long long rate = static_cast<long long>(std::floor(static_cast<double>(w.prev) * weight)) + w.curr;
      over = rate >= max;
      // Refused requests are not counted, so retrying does not prolong the block.
      if (!over) ++w.curr;
      remaining = max - rate - 1;
      if (remaining < 0) remaining = 0;
    }
    if (over) {
      c.SetHeader("Retry-After", std::to_string(reset));
      c.JSON(429, util::NewErrResponse("terlalu banyak request, request lagi nanti ya"));
      return;
    }
    c.SetHeader("X-RateLimit-Limit", std::to_string(max));
    c.SetHeader("X-RateLimit-Remaining", std::to_string(remaining));
    c.SetHeader("X-RateLimit-Reset", std::to_string(reset));
    next();
  };
}

http::Middleware AccessLog() {
  return [](http::Ctx& c, const http::Next& next) {
    if (Skip(c.req.path)) return next();
    // Logged afterwards to have the final status. If a handler throws, no line is written here.
    next();
    std::string id;
    if (auto it = c.locals.find("requestid"); it != c.locals.end())
      if (auto s = std::any_cast<std::string>(&it->second)) id = *s;
    util::WriteStdout(std::to_string(::getpid()) + " " + id + " " + std::to_string(c.res.status) + " - " +
                      c.req.method + " " + c.req.path + "\n");
  };
}

}  // namespace middleware
