#pragma once
// A participant's session in one exam schedule (table "sesi_schedules").
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct SesiSchedule {
  std::string id;
  std::string jadwal_id;
  std::int64_t sesi = 0;
  std::string student_id;  // pesertas.id
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;  // never set
};
BOOST_DESCRIBE_STRUCT(SesiSchedule, (), (id, jadwal_id, sesi, student_id, created_at, updated_at))

}  // namespace domain
