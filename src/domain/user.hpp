#pragma once
// An administrator account (table "users").
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct User {
  std::string id;        // UUID
  std::string name;
  std::string email;     // login name, compared exactly
  std::string password;  // bcrypt hash
  std::string role;      // "EVIL", "EVAL", "OPRA" or any other code
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
};

BOOST_DESCRIBE_STRUCT(User, (), (id, name, email, password, role, created_at, updated_at))

}  // namespace domain
