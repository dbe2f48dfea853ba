/*
 * Carries one setting as a code and its value, both as text.
 */
#pragma once
#include <string>
#include <vector>

#include <boost/describe.hpp>

namespace dto {

struct SettingData {
  std::string code;
  std::string value;
};
BOOST_DESCRIBE_STRUCT(SettingData, (), (code, value))

}  // namespace dto
