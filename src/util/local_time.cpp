#include "util/local_time.hpp"

#include <cstdio>
#include <ctime>

namespace util {
namespace {

std::tm LocalTm(Time t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

}  // namespace

std::string FormatLocalMoment(Time t) {
  std::tm tm = LocalTm(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string FormatLocalDate(Time t) {
  std::tm tm = LocalTm(t);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::optional<Time> ParseLocalMoment(std::string_view s) {
  std::string str(s);
  int Y = 0, M = 0, D = 0, h = 0, m = 0, sec = 0, n = 0;
  int got = std::sscanf(str.c_str(), "%4d-%2d-%2d %2d:%2d%n:%2d%n", &Y, &M, &D, &h, &m, &n, &sec, &n);
  if (got < 5 || static_cast<std::size_t>(n) != str.size()) return std::nullopt;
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
  return std::chrono::system_clock::from_time_t(tt);
}

Time StartOfLocalDay(Time t) {
  std::tm tm = LocalTm(t);
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace util
