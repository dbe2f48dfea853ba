#pragma once
// Request and answer records of the administrator users.
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "util/validation.hpp"

namespace dto {

struct UserReq {
  std::string id;  // from the route or the caller, never from the body
  std::string name;
  std::string email;
  std::string password;
  std::string role;

  static const std::vector<util::FieldRule<UserReq>>& ValidationRules() {
    static const std::vector<util::FieldRule<UserReq>> rules = {
        util::Rule("Name", &UserReq::name, "required"),
        util::Rule("Email", &UserReq::email, "required,email"),
        util::Rule("Password", &UserReq::password, "omitempty"),
        util::Rule("Role", &UserReq::role, "required"),
    };
    return rules;
  }
};
// Only the body keys are described: the id never comes from the body.
BOOST_DESCRIBE_STRUCT(UserReq, (), (name, email, password, role))

struct UserShort {
  std::string id;
  std::string name;
  std::string email;
};
BOOST_DESCRIBE_STRUCT(UserShort, (), (id, name, email))

struct UserDataView1 {
  std::string id;
  std::string name;
  std::string email;
  std::string role;
  std::string created_at;  // always sent as ""
};
BOOST_DESCRIBE_STRUCT(UserDataView1, (), (id, name, email, role, created_at))

struct UserDeleteReq {
  std::vector<std::string> id;
};
BOOST_DESCRIBE_STRUCT(UserDeleteReq, (), (id))

}  // namespace dto
