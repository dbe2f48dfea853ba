/*
 * Turns registrations into one ordered vector of layers and answers requests by walking it. A
 * route's handler is wrapped as the last link of its guard chain, so guards and handler run
 * through the same mechanism. BodyRuleFor and Admit look up the route ahead of the full walk in
 * Handle, so all of them must agree on which route a path picks. The vector is read without a
 * lock, so registration has to be over before requests are served concurrently.
 */
#include "http/app.hpp"

namespace http {

App::App() = default;
App::~App() = default;

// The pieces are views into `path`, which must outlive them. Repeated and trailing slashes vanish:
// //a/b/ gives a and b, and / gives an empty list.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

void App::Use(Middleware mw) { Use("", std::move(mw)); }

// Trailing slashes go because Matches looks for the slash after the prefix itself; a prefix of /
// becomes empty and matches every request.
void App::Use(std::string prefix, Middleware mw) {
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  Layer l;
  l.prefix = std::move(prefix);
  l.chain.push_back(std::move(mw));
  layers_.push_back(std::move(l));
}

void App::Add(std::string method, std::string path, std::vector<Middleware> guards, Handler h, RouteOptions o) {
  Layer l;
  l.route = true;
  l.options = o;
  l.method = std::move(method);
  for (auto s : SplitPath(path)) l.segments.emplace_back(s);
  l.chain = std::move(guards);
  l.chain.push_back([h = std::move(h)](Ctx& c, const Next&) { h(c); });
  layers_.push_back(std::move(l));
}

// Writes c.params only on a full route match, so a layer that fails halfway leaves the earlier
// parameters alone.
bool App::Matches(const Layer& l, Ctx& c, const std::vector<std::string_view>& segs) const {
  if (!l.route) {
    if (l.prefix.empty()) return true;
    std::string_view p = c.req.path;
    if (p.size() < l.prefix.size() || !IEquals(p.substr(0, l.prefix.size()), l.prefix)) return false;
    // The prefix must end at a segment border: /adm covers /adm and /adm/x, but not /admin.
    return p.size() == l.prefix.size() || p[l.prefix.size()] == '/';
  }
  bool method_ok = c.req.method == l.method || (c.req.method == "HEAD" && l.method == "GET");
  if (!method_ok || segs.size() != l.segments.size()) return false;
  std::unordered_map<std::string, std::string> params;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const std::string& pat = l.segments[i];
    if (!pat.empty() && pat[0] == ':') {
      // Decoded after the split, so an encoded slash stays inside its parameter.
      params[pat.substr(1)] = UrlDecode(segs[i], false);
    } else if (!IEquals(pat, segs[i])) {
      return false;
    }
  }
  c.params = std::move(params);
  return true;
}

// Repeats the route test of Matches without a Ctx; a change to one belongs in the other.
App::BodyRule App::BodyRuleFor(std::string_view method, std::string_view path, const ServerSettings& s) const {
  const auto segs = SplitPath(path);
  for (const Layer& l : layers_) {
    if (!l.route) continue;
    bool method_ok = method == l.method || (method == "HEAD" && l.method == "GET");
    if (!method_ok || segs.size() != l.segments.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < segs.size() && match; ++i) {
      const std::string& pat = l.segments[i];
      match = (!pat.empty() && pat[0] == ':') || IEquals(pat, segs[i]);
    }
    if (!match) continue;
    BodyRule r;
    r.upload = l.options.upload;
    r.exam = l.options.exam;
    // The chain's last entry is the handler; the rest are guards.
    r.guarded = l.chain.size() > 1;
    // The first option set wins, images before an own limit. Base64 makes 4 characters of every 3
    // bytes, rounded up: one image of 10485760 bytes gives 13981016, plus 65536 of room.
    r.limit = l.options.images     ? l.options.images * ((s.image_bytes + 2) / 3 * 4) + l.options.body_limit
              : l.options.body_limit ? l.options.body_limit
              : l.options.archive  ? s.archive_limit
              : r.upload           ? s.upload_limit
              : r.guarded          ? s.body_limit
                                   : s.public_body_limit;
    return r;
  }
  return {s.public_body_limit, false, false};
}

void App::Handle(Ctx& c) const {
  const auto segs = SplitPath(c.req.path);
  // Walks layer by layer and handler by handler; `next` continues the walk.
  std::function<void(std::size_t, std::size_t)> run = [&](std::size_t li, std::size_t hi) {
    for (; li < layers_.size(); ++li, hi = 0) {
      const Layer& l = layers_[li];
      // Tested only on entering a layer; a continuation inside its chain has already matched.
      if (hi == 0 && !Matches(l, c, segs)) continue;
      if (hi >= l.chain.size()) continue;
      std::size_t nl = li, nh = hi + 1;
      if (nh >= l.chain.size()) {
        nl = li + 1;
        nh = 0;
      }
      // The continuation refers to the local `run`, so a link must call it before returning. A
      // link that does not call it ends the walk.
      l.chain[hi](c, [&run, nl, nh] { run(nl, nh); });
      return;
    }
    // Nothing answered: the server's not-found answer.
    c.Send(404, "Cannot " + c.req.method + " " + c.req.path);
  };
  run(0, 0);
}

bool App::Admit(Ctx& c) const {
  const auto segs = SplitPath(c.req.path);
  for (std::size_t li = 0; li < layers_.size(); ++li) {
    const Layer& l = layers_[li];
    if (!l.route || !Matches(l, c, segs)) continue;
    // The last of the chain is the handler: it does not run here.
    bool through = false;
    std::function<void(std::size_t)> run = [&](std::size_t i) {
      // A route without guards passes at once.
      if (i + 1 >= l.chain.size()) {
        through = true;
        return;
      }
      l.chain[i](c, [&run, i] { run(i + 1); });
    };
    run(0);
    return through;
  }
  return true;  // no route: the whole walk answers it
}

}  // namespace http
