#pragma once
// A group of participants (table "groups"). Two levels: a top group has an
// empty parent_id (NULL or ""), a sub-group holds its top group's id there.
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct Group {
  std::string id;                        // UUID
  std::optional<std::string> parent_id;  // NULL for a top group
  std::string name;                      // may repeat, may be ""
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;

  bool IsTop() const { return !parent_id || parent_id->empty(); }
};

BOOST_DESCRIBE_STRUCT(Group, (), (id, parent_id, name, created_at, updated_at))

}  // namespace domain
