#pragma once
// One administrator login (table "personal_access_tokens"). Only the hash of
// the token is ever stored. The table's surrogate key is not part of the record.
// In backups a record's keys are its column names in PascalCase (id -> Id);
// a "json:" note marks a key that departs from that rule.
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct AccessToken {
  std::string tokenable_type;  // always "User"; json: "Type"
  std::string tokenable_id;    // users.id
  std::string name;            // always "Personal Access Token"
  std::string token;           // lowercase hex SHA-256 of the login token
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
};

BOOST_DESCRIBE_STRUCT(AccessToken, (), (tokenable_type, tokenable_id, name, token, created_at, updated_at))

}  // namespace domain
