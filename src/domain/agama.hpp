#pragma once
// A religion (table "agamas"), filled from outside and only read.
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct Agama {
  std::string id;
  std::string kode;  // the code spreadsheet imports use
  std::string nama;
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
};

BOOST_DESCRIBE_STRUCT(Agama, (), (id, kode, nama, created_at, updated_at))

}  // namespace domain
