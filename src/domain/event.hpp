#pragma once
// An exam event (table "events"): a named period that schedules and seats belong to.
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct Event {
  std::string id;
  std::string name;
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
};
BOOST_DESCRIBE_STRUCT(Event, (), (id, name, created_at, updated_at))

}  // namespace domain
