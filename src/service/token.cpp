/*
 * Creates exam tokens and lists the latest ones with their use counts. Generate takes the lifetime
 * from a setting and saves one token; Index reads the list, has expired tokens marked, and joins
 * the use totals by token text. Times leave the service as display texts made by FormatTokenTime.
 */
#include "service/token.hpp"

#include <charconv>
#include <ctime>
#include <map>

#include "helper/setting_singleton.hpp"
#include "repository/token.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/random.hpp"

namespace service {
namespace {

// Accepts a text just when all of it is a number: "3600" gives 3600 and "-5" gives -5, while "", "
// 60", "3600s" and a value too large for 64 bits give 0.
std::int64_t WholeNumber(const std::string& text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that does not fit without calling it an error, so the
  // end position has to be compared too.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

// Changes a to z alone and does not depend on the process locale.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

std::string FormatTokenTime(const std::optional<util::Time>& t) {
  if (!t) return "";
  std::time_t secs = std::chrono::system_clock::to_time_t(*t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // English month names whatever the process locale is.
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Seconds east of UTC. 25200 prints as +0700; -12600 gives the sign '-' and then 12600, which
  // prints as -0330. The sign is taken off first so that hours and minutes are both positive.
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d %s %02d %02d:%02d %c%02ld%02ld", tm.tm_mday, kMonths[tm.tm_mon],
                tm.tm_year % 100, tm.tm_hour, tm.tm_min, sign, off / 3600, (off % 3600) / 60);
  return buf;
}

domain::Error TokenService::Generate(const domain::Context& ctx) {
  auto seconds = WholeNumber(help_.SettingSingletonHelper->Get(ctx, "TOKEN_EXPIRED"));
  // Read once, so the expiry lies exactly the configured seconds after the creation time. With 0
  // seconds the two are equal.
  auto now = util::Now();
  domain::Token t;
  t.id = util::NewUUID();
  t.token = Upper(util::GenerateRandomString(4));
  t.status = 1;
  t.expired_at = now + std::chrono::seconds(seconds);
  t.created_at = now;
  t.updated_at = now;
  if (auto err = repo_.TokenRepository->Save(ctx, t)) return util::Logged(ctx, "[ID:201200-1-447023]", err);
  return {};
}

domain::Result<std::vector<TokenData>> TokenService::Index(const domain::Context& ctx) {
  auto last = repo_.TokenRepository->GetLast10(ctx);
  if (!last.ok()) return util::Logged(ctx, "[ID:201223-1-527023]", last.err);
  if (auto err = repo_.TokenRepository->InvalidateToken(ctx, util::Now())) {
    return util::Logged(ctx, "[ID:201200-1-347023]", err);
  }
  std::map<std::string, std::int64_t> uses;
  std::vector<std::string> texts;
  for (auto& t : last.value) texts.push_back(t.token);
  if (!texts.empty()) {
    auto totals = repo_.TokenRepository->GetTotalUse(ctx, texts);
    if (!totals.ok()) return util::Logged(ctx, "[ID:201200-1-008023]", totals.err);
    // Keyed by token text, not id; a total without a value counts as 0.
    for (auto& s : totals.value) uses[s.token] = s.total.value_or(0);
  }
  std::vector<TokenData> out;
  out.reserve(last.value.size());
  for (auto& t : last.value) {
    // A token without a total has no entry and is listed with 0 uses.
    auto it = uses.find(t.token);
    out.push_back({t.id, t.token, t.status, it == uses.end() ? 0 : it->second, FormatTokenTime(t.expired_at),
                   FormatTokenTime(t.created_at)});
  }
  return out;
}

}  // namespace service
