#include "api/respond.hpp"

#include <charconv>
#include <optional>

namespace api {
namespace {

std::optional<std::int64_t> Whole(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

}  // namespace

std::int64_t IntOrZero(const std::string& text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

std::string QueryOr(const http::Ctx& c, std::string_view name, const char* fallback) {
  std::string v = c.Query(name);
  return v.empty() ? std::string(fallback) : v;
}

std::int64_t QueryWhole(const http::Ctx& c, std::string_view name, std::int64_t def) {
  std::string v = c.Query(name);
  if (v.empty()) return def;
  return Whole(v).value_or(0);
}

std::int64_t QueryStatus(const http::Ctx& c, std::string_view name) { return Whole(c.Query(name)).value_or(-1); }

}  // namespace api
