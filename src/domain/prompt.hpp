#pragma once
// One message of an AI assistant conversation (table "prompts").
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct Prompt {
  std::string id;           // ULID: ordering by id is creation order
  std::string location_id;  // system row: the location that opened the session
  std::optional<std::string> secondary_id;  // user rows: the request's location_id2
  std::string session_id;
  std::string user_id;      // empty on the model's rows
  std::string side;         // "system", "user" or "assistance"
  std::string content;
  bool hide = false;        // true on the system row
  util::Time created_at{};
};

BOOST_DESCRIBE_STRUCT(Prompt, (),
                      (id, location_id, secondary_id, session_id, user_id, side, content, hide, created_at))

}  // namespace domain
