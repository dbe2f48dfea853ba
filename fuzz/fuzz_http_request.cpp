// The request path of the server before any handler: Beast's parser with the
// server's body type and limits, then the route's body rule, and the body's
// share of a small memory budget, which must come back whole. Input: raw
// bytes as a client would send them.
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "http/app.hpp"
#include "http/body_budget.hpp"
#include "http/spool_body.hpp"

namespace bhttp = boost::beast::http;

namespace {
const http::App& Routes() {
  static http::App* app = [] {
    auto* a = new http::App();
    a->Post("/api/v1/users", {}, [](http::Ctx&) {});
    a->Post("/api/v1/users-master", {}, [](http::Ctx&) {}, http::Upload());
    a->Put("/api/v1/users/:id", {}, [](http::Ctx&) {}, http::BodyLimit(1 << 10));
    return a;
  }();
  return *app;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::ServerSettings s;
  s.body_limit = 64 << 10;
  s.upload_limit = 256 << 10;
  s.spool_threshold = 4 << 10;
  auto budget = std::make_shared<http::BodyBudget>(96 << 10, 32 << 10);
  auto hold = std::make_shared<http::BodyBudget::Hold>(budget, "address fuzz", false);
  bhttp::request_parser<http::SpoolBody> p;
  p.header_limit(static_cast<std::uint32_t>(s.header_limit));
  p.body_limit(boost::none);
  boost::asio::const_buffer in(data, size);
  boost::beast::error_code ec;
  bool header_done = false;
  // Offered in pieces, as a socket delivers them.
  std::size_t piece = 1 + size % 61;
  while (!p.is_done()) {
    const std::size_t rem = in.size();
    const std::size_t offer = std::min(rem, piece);
    std::size_t used = p.put(boost::asio::const_buffer(in.data(), offer), ec);
    in += used;
    if (ec == bhttp::error::need_more) {
      ec = {};
      if (offer == rem) break;  // everything was offered: the input ends mid-request
      piece *= 2;
      continue;
    }
    if (ec) break;
    if (!header_done && p.is_header_done()) {
      header_done = true;
      const auto& h = p.get();
      std::string_view target = h.target();
      auto rule = Routes().BodyRuleFor(h.method_string(), target.substr(0, target.find('?')), s);
      if (p.content_length() && *p.content_length() > rule.limit) break;  // answered 413
      p.body_limit(rule.limit);
      if (rule.upload) p.get().body().threshold = s.spool_threshold;
      p.get().body().reserve = [hold](std::size_t k) { return hold->Use(k); };
      p.eager(true);
    }
    if (header_done) {
      if (p.get().body().file) hold->Spilled();
      hold->Settle();
      if (hold->counted() > budget->limit()) std::abort();
    }
    if (used == 0) {
      if (offer == rem) break;
      piece *= 2;
    }
  }
  if (!ec && in.size() == 0 && !p.is_done()) p.put_eof(ec);
  p.get().body().reserve = nullptr;
  hold.reset();
  if (budget->Used().all != 0 || budget->Used().without_login != 0) std::abort();  // a share was not given back
  return 0;
}
