#pragma once
// Answer records of the religions select list.
#include <string>

#include <boost/describe.hpp>

namespace dto {

struct AgamaData {
  std::string id;
  std::string kode;
  std::string nama;
};
BOOST_DESCRIBE_STRUCT(AgamaData, (), (id, kode, nama))

}  // namespace dto
