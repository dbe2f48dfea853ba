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
// The same with the fraction of a second, rounded up to the microsecond,
// when there is one: "2024-03-05 07:30:00.250000". For a moment moved by a
// measured length (a resumed exam's start), which whole seconds would cut.
std::string FormatLocalMomentExact(Time t);
// "2024-03-05".
std::string FormatLocalDate(Time t);
// Reads "YYYY-MM-DD hh:mm:ss" (or "YYYY-MM-DD hh:mm", seconds 0), with an
// optional fraction of one to six digits after the seconds, as local time;
// nullopt when the text is not that form.
std::optional<Time> ParseLocalMoment(std::string_view s);
// 00:00:00 of the local day that holds t.
Time StartOfLocalDay(Time t);

// Settles the process's local zone and answers its name as a database
// session takes it, so that both read and write local texts alike. With
// `configured` (DB_TZ) the process takes that zone as its own; without it the
// process keeps the zone it was started in (TZ, else the system's). Call once
// at start, before any other thread runs: the C library reads TZ unguarded.
std::string SettleLocalZone(const std::string& configured);

// The name of a zone the process was started in, from the value of TZ (unset:
// nullopt) or else from the system's zone file (`localtime_link`, the target
// of /etc/localtime when it is a link) and /etc/timezone. "" when neither
// names it.
std::string StartedZoneName(const std::optional<std::string>& tz, const std::string& localtime_link,
                            const std::string& etc_timezone, bool localtime_exists);

}  // namespace util
