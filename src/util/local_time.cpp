#include "util/local_time.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace util {
namespace {

std::tm LocalTm(Time t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// The zone name in a zone file's path (".../zoneinfo/Asia/Jakarta"); "" when
// the path is not under a zoneinfo folder.
std::string AfterZoneinfo(std::string_view path) {
  constexpr std::string_view kDir = "zoneinfo/";
  auto at = path.rfind(kDir);
  return at == std::string_view::npos ? "" : std::string(path.substr(at + kDir.size()));
}

std::string FirstLineTrimmed(const std::string& s) {
  std::string line = s.substr(0, s.find('\n'));
  auto b = line.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return line.substr(b, line.find_last_not_of(" \t\r") - b + 1);
}

// A fixed offset in the POSIX form that the C library and PostgreSQL both
// read ("<+0700>-07:00", the sign west-positive): right now, though not across
// a change of summer time, which the start-up check then reports.
std::string OffsetZoneNow() {
  long off = LocalTm(Now()).tm_gmtoff;
  long a = off < 0 ? -off : off;
  char buf[48];
  std::snprintf(buf, sizeof buf, "<%c%02ld%02ld>%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, a % 3600 / 60,
                off < 0 ? '+' : '-', a / 3600, a % 3600 / 60);
  return buf;
}

}  // namespace

std::string FormatLocalMoment(Time t) {
  std::tm tm = LocalTm(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string FormatLocalMomentExact(Time t) {
  using std::chrono::microseconds;
  const auto whole = std::chrono::floor<std::chrono::seconds>(t);
  const auto fraction = std::chrono::ceil<microseconds>(t - whole).count();
  if (fraction == 0) return FormatLocalMoment(whole);
  if (fraction == 1'000'000) return FormatLocalMoment(whole + std::chrono::seconds(1));
  char buf[24];  // room for any long long, though the fraction has six digits
  std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(fraction));
  return FormatLocalMoment(whole) + buf;
}

std::string FormatLocalDate(Time t) {
  std::tm tm = LocalTm(t);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::optional<Time> ParseLocalMoment(std::string_view s) {
  // The fraction, when there is one, is read apart: sscanf would take a
  // sign or spaces inside it.
  long long micros = 0;
  const auto dot = s.find('.');
  const bool fraction = dot != std::string_view::npos;
  if (fraction) {
    const std::string_view digits = s.substr(dot + 1);
    if (digits.empty() || digits.size() > 6) return std::nullopt;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      micros = micros * 10 + (c - '0');
    }
    for (std::size_t i = digits.size(); i < 6; ++i) micros *= 10;
    s = s.substr(0, dot);
  }
  std::string str(s);
  int Y = 0, M = 0, D = 0, h = 0, m = 0, sec = 0, n = 0;
  int got = std::sscanf(str.c_str(), "%4d-%2d-%2d %2d:%2d%n:%2d%n", &Y, &M, &D, &h, &m, &n, &sec, &n);
  if (got < 5 || static_cast<std::size_t>(n) != str.size()) return std::nullopt;
  // A fraction belongs to seconds that are written.
  if (got == 5 && fraction) return std::nullopt;
  if (got == 5) sec = 0;
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60 || h < 0 || m < 0 || sec < 0)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  std::time_t tt = std::mktime(&tm);
  if (tt == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(tt) + std::chrono::microseconds(micros);
}

Time StartOfLocalDay(Time t) {
  std::tm tm = LocalTm(t);
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::string StartedZoneName(const std::optional<std::string>& tz, const std::string& localtime_link,
                            const std::string& etc_timezone, bool localtime_exists) {
  if (tz) {
    // The C library ignores a leading colon and reads an empty value as UTC.
    std::string v = tz->empty() || (*tz)[0] != ':' ? *tz : tz->substr(1);
    if (v.empty()) return "UTC";
    return v[0] == '/' ? AfterZoneinfo(v) : v;
  }
  if (!localtime_exists) return "UTC";
  if (auto name = AfterZoneinfo(localtime_link); !name.empty()) return name;
  return FirstLineTrimmed(etc_timezone);
}

std::string SettleLocalZone(const std::string& configured) {
  namespace fs = std::filesystem;
  if (!configured.empty()) {
    ::setenv("TZ", configured.c_str(), 1);
    ::tzset();
    return configured;
  }
  ::tzset();
  const char* tz = std::getenv("TZ");
  std::error_code ec;
  const fs::path system_zone = "/etc/localtime";
  std::string link = fs::read_symlink(system_zone, ec).string();
  if (!ec && AfterZoneinfo(link).empty()) link = fs::canonical(system_zone, ec).string();
  std::string etc_timezone;
  if (std::ifstream in{"/etc/timezone"}) std::getline(in, etc_timezone);
  std::string name = StartedZoneName(tz ? std::optional<std::string>(tz) : std::nullopt, link, etc_timezone,
                                     fs::exists(system_zone, ec));
  return name.empty() ? OffsetZoneNow() : name;
}

}  // namespace util
