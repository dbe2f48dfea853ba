#pragma once
// Date and time texts in the server's local zone, as schedules and exam
// sessions store them.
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

}  // namespace util
