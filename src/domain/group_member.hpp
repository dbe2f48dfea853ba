#pragma once
// One membership of a participant in a group (table "group_members").
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct GroupMember {
  std::string id;          // UUID
  std::string group_id;    // top group or sub-group
  std::string student_id;  // pesertas.id
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;  // never set
};

BOOST_DESCRIBE_STRUCT(GroupMember, (), (id, group_id, student_id, created_at, updated_at))

}  // namespace domain
