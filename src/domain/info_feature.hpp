#pragma once
// A feature's help file (table "feature_infos"), filled from outside.
#include <cstdint>
#include <string>

#include <boost/describe.hpp>

namespace domain {

struct InfoFeature {
  std::int64_t id = 0;
  std::string name;
  std::string code;     // e.g. "AA001"
  std::string content;  // storage-relative path of the file
};

BOOST_DESCRIBE_STRUCT(InfoFeature, (), (id, name, code, content))

}  // namespace domain
