#pragma once
// Date and time texts in the server's local zone (the zone of DB_TZ), as
// schedules and exam sessions store them: moments "YYYY-MM-DD HH:MM:SS",
// dates "YYYY-MM-DD".
#include <optional>
#include <string>
#include <string_view>

#include "util/time.hpp"

namespace util {

// "YYYY-MM-DD".
std::string LocalDate(Time t);
// "YYYY-MM-DD HH:MM:SS".
std::string LocalDateTime(Time t);
// Reads "YYYY-MM-DD HH:MM:SS" as a local time; nullopt for any other text.
std::optional<Time> ParseLocalDateTime(std::string_view text);

// The same texts under the names exam delivery uses.
inline std::string FormatLocalMoment(Time t) { return LocalDateTime(t); }
inline std::string FormatLocalDate(Time t) { return LocalDate(t); }
// As ParseLocalDateTime, and also "YYYY-MM-DD HH:MM" (seconds 0), the form a
// schedule's date and start time make.
std::optional<Time> ParseLocalMoment(std::string_view s);
// 00:00:00 of the local day that holds t.
Time StartOfLocalDay(Time t);

}  // namespace util
