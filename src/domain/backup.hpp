#pragma once
// One full backup (table "backups").
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct Backup {
  std::int64_t id = 0;  // microseconds since 1970: exact in JavaScript numbers
  std::string filename;  // archive path relative to the storage folder
  std::string version;
  std::string detail;  // JSON of the row counts
  std::string generated_date;  // local "YYYY-MM-DD hh:mm:ss"
  std::string bak_type;
  std::string status;
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
};
BOOST_DESCRIBE_STRUCT(Backup, (),
                      (id, filename, version, detail, generated_date, bak_type, status, created_at, updated_at))

}  // namespace domain
