/*
 * Converts between instants and text. Formatting goes through localtime_r, so its output follows
 * the process's time zone; parsing takes the offset from the text itself and does not depend on
 * that zone.
 */
#include "util/time.hpp"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace util {

std::string FormatRFC3339(Time t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  // duration_cast rounds toward zero, so an instant before 1970 leaves a negative rest: -0.25 s
  // gives 0 s and -250000000 ns, turned here into -1 s and 750000000 ns.
  if (nanos < 0) {
    nanos += 1000000000;
    secs -= seconds(1);
  }
  std::time_t tt = secs.count();
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (nanos) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    // Trailing zeros go, ".250000000" becoming ".25". The loop stops before the dot because nanos
    // is not zero here.
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char z[32];
    // The sign is written separately, so the division works on the magnitude: -12600 gives
    // "-03:30".
    long a = off < 0 ? -off : off;
    std::snprintf(z, sizeof z, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    out += z;
  }
  return out;
}

std::optional<Time> ParseRFC3339(std::string_view s) {
  using namespace std::chrono;
  int Y, M, D, h, m, sec, n = 0;
  std::string str(s);
  // The separator is matched but not counted, hence six fields. %n stores where the fraction or
  // offset begins.
  if (std::sscanf(str.c_str(), "%4d-%2d-%2d%*1[Tt ]%2d:%2d:%2d%n", &Y, &M, &D, &h, &m, &sec, &n) < 6 || n == 0)
    return std::nullopt;
  std::size_t i = static_cast<std::size_t>(n);
  long long nanos = 0;
  if (i < str.size() && str[i] == '.') {
    ++i;
    int digits = 0;
    while (i < str.size() && std::isdigit(static_cast<unsigned char>(str[i]))) {
      // Digits past the ninth are skipped, which truncates to nanoseconds.
      if (digits < 9) {
        nanos = nanos * 10 + (str[i] - '0');
        ++digits;
      }
      ++i;
    }
    // Scales a short fraction up: ".25" is read as 25 and becomes 250000000.
    while (digits < 9) {
      nanos *= 10;
      ++digits;
    }
  }
  long off = 0;
  if (i < str.size()) {
    char c = str[i];
    if (c == 'Z' || c == 'z') {
      off = 0;
    } else if (c == '+' || c == '-') {
      int oh = 0, om = 0;
      std::string rest = str.substr(i + 1);
      if (rest.size() >= 5 && rest[2] == ':') {
        oh = std::stoi(rest.substr(0, 2));
        om = std::stoi(rest.substr(3, 2));
      } else if (rest.size() >= 4) {
        oh = std::stoi(rest.substr(0, 2));
        om = std::stoi(rest.substr(2, 2));
      } else if (rest.size() >= 2) {
        oh = std::stoi(rest.substr(0, 2));
      } else {
        return std::nullopt;
      }
      // Seconds east of UTC, subtracted below: 07:00:00+07:00 has off = 25200 and gives 00:00:00
      // UTC.
      off = (oh * 3600L + om * 60L) * (c == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
  } else {
    // A text without an offset is refused, as it names no definite instant.
    return std::nullopt;
  }
  auto days = sys_days{year{Y} / month{static_cast<unsigned>(M)} / day{static_cast<unsigned>(D)}};
  auto tp = time_point_cast<system_clock::duration>(days + hours{h} + minutes{m} + seconds{sec} - seconds{off}) +
            duration_cast<system_clock::duration>(nanoseconds{nanos});
  return tp;
}

std::string LocalClock(Time t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // Fills the caller's own tm, where localtime would share one buffer between threads.
  localtime_r(&tt, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

}  // namespace util
