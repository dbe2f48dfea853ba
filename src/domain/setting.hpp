#pragma once
// One run-time setting (table "settings"): one text value per code.
#include <string>

#include <boost/describe.hpp>

namespace domain {

struct Setting {
  std::string code;
  std::string value;
};

BOOST_DESCRIBE_STRUCT(Setting, (), (code, value))

}  // namespace domain
