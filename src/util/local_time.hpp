#pragma once
// The local-time texts of exam delivery: moments "YYYY-MM-DD hh:mm:ss", dates
// "YYYY-MM-DD", always in the process's local zone (the zone of DB_TZ).
#include <optional>
#include <string>
#include <string_view>

#include "util/time.hpp"

namespace util {

// "2024-03-05 07:30:00".
std::string FormatLocalMoment(Time t);
// "2024-03-05".
std::string FormatLocalDate(Time t);
// Reads "YYYY-MM-DD hh:mm:ss" (or "YYYY-MM-DD hh:mm", seconds 0) as local
// time; nullopt when the text is not that form.
std::optional<Time> ParseLocalMoment(std::string_view s);
// 00:00:00 of the local day that holds t.
Time StartOfLocalDay(Time t);

}  // namespace util
