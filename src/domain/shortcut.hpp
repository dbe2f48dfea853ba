#pragma once
// An administrator's own link to a page of the admin application
// (table "shortcuts").
#include <optional>
#include <string>

#include <boost/describe.hpp>

namespace domain {

struct Shortcut {
  std::string id;       // ULID, so ids sort in creation order
  std::string user_id;  // the owning administrator
  std::string name;
  std::string destination;          // opaque to the server
  std::optional<std::string> icon;  // storage-relative path of the icon image
};

BOOST_DESCRIBE_STRUCT(Shortcut, (), (id, user_id, name, destination, icon))

}  // namespace domain
