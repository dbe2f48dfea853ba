#pragma once
// Time in the server: instants are system_clock time points (microseconds
// survive the database); text forms are RFC 3339 in the process's local zone.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace util {

using Time = std::chrono::system_clock::time_point;

inline Time Now() { return std::chrono::system_clock::now(); }

// RFC 3339 with fractional seconds (trailing zeros dropped) and the local
// zone offset, e.g. 2026-12-17T08:15:02.1234+07:00 or ...Z for UTC.
std::string FormatRFC3339(Time t);
// Parses RFC 3339 (with or without fractional seconds); also accepts the
// PostgreSQL text form "2026-12-17 08:15:02.123+07".
std::optional<Time> ParseRFC3339(std::string_view s);
// Local time of day "HH:MM:SS".
std::string LocalClock(Time t);

}  // namespace util
