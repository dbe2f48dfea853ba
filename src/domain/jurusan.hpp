#pragma once
// A department (table "jurusans"). Codes are not unique.
#include <string>

#include <boost/describe.hpp>

namespace domain {

struct Jurusan {
  std::string id;  // UUID
  std::string kode;
  std::string nama;
};

BOOST_DESCRIBE_STRUCT(Jurusan, (), (id, kode, nama))

}  // namespace domain
