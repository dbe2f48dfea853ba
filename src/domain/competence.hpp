#pragma once
// A competence blueprint (table "competences"): how a paper is put together
// from a bank. Its lines are CompetenceItem rows.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct Competence {
  std::string id;  // UUID
  std::string code;
  std::string name;
  std::int64_t total_part = 0;  // number of exam parts
  std::string created_by;       // creating administrator; only they may change it
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
};

BOOST_DESCRIBE_STRUCT(Competence, (), (id, code, name, total_part, created_by, created_at, updated_at))

}  // namespace domain
