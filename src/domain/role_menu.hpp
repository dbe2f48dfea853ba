#pragma once
// One grant of a menu code to a role (table "role_menus"). The table's
// surrogate key is not part of the record.
// In backups a record's keys are its column names in PascalCase (id -> Id);
// a "json:" note marks a key that departs from that rule.
#include <string>

#include <boost/describe.hpp>

namespace domain {

struct RoleMenu {
  std::string role_code;  // json: "Role"
  std::string menu_code;  // json: "Menu"
};

BOOST_DESCRIBE_STRUCT(RoleMenu, (), (role_code, menu_code))

}  // namespace domain
