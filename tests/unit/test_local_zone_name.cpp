/*
 * Checks how a zone name is chosen from the TZ variable, the system zone link, the text of
 * /etc/timezone and whether a system zone file exists. All four are passed in as plain values, so
 * the result does not depend on the machine running the test.
 */
#include <gtest/gtest.h>

#include "util/local_time.hpp"

namespace unit_local_zone_name {

// The zone a process was started in, named as a database session takes it.
TEST(LocalZoneName, FromTzOrTheSystemZone) {
  // An unset TZ (nullopt) falls through to the system's sources, while an empty one settles the
  // answer as UTC.
  struct Case {
    const char* name;
    std::optional<std::string> tz;
    std::string link, etc_timezone;
    bool localtime_exists;
    std::string want;
  };
  // TZ wins over the link, and the link over /etc/timezone, from which the first line is taken
  // with its blanks trimmed. Paths are cut after "zoneinfo/"; a path without it yields an empty
  // name.
  const std::vector<Case> cases = {
      {"a zone name in TZ", "Asia/Jakarta", "/usr/share/zoneinfo/Etc/UTC", "", true, "Asia/Jakarta"},
      {"TZ with the leading colon", ":Asia/Makassar", "", "", true, "Asia/Makassar"},
      {"TZ naming a zone file", ":/usr/share/zoneinfo/America/Sao_Paulo", "", "", true, "America/Sao_Paulo"},
      {"a POSIX rule in TZ", "<+07>-7", "", "", true, "<+07>-7"},
      {"an empty TZ is UTC", "", "/usr/share/zoneinfo/Asia/Jakarta", "", true, "UTC"},
      {"TZ naming a file outside zoneinfo", "/opt/zones/local", "", "", true, ""},
      {"the system zone's link", std::nullopt, "/usr/share/zoneinfo/Asia/Jayapura", "Etc/UTC\n", true,
       "Asia/Jayapura"},
      {"a relative link", std::nullopt, "../usr/share/zoneinfo/Europe/Berlin", "", true, "Europe/Berlin"},
      {"a copied zone file: /etc/timezone", std::nullopt, "", " Asia/Pontianak \nrest", true, "Asia/Pontianak"},
      {"no system zone file is UTC", std::nullopt, "", "Asia/Jakarta", false, "UTC"},
      {"nothing names it", std::nullopt, "", "", true, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(util::StartedZoneName(c.tz, c.link, c.etc_timezone, c.localtime_exists), c.want) << c.name;
}

}  // namespace unit_local_zone_name
