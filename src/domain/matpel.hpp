#pragma once
// A school subject (table "matpels"). Its departments and correctors are id
// lists kept as one JSON array text each: NULL when the list is empty, and a
// stored text that is NULL or not valid JSON reads as an empty list.
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct Matpel {
  std::string id;  // UUID
  std::string kode_mapel;
  std::vector<std::string> jurusan_id;      // stored as JSON text; department ids
  std::optional<std::string> agama_id;
  std::vector<std::string> correctors;      // stored as JSON text; user ids
  std::optional<std::string> nama;          // NULL reads as an empty name
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;     // written back as read
};

BOOST_DESCRIBE_STRUCT(Matpel, (), (id, kode_mapel, jurusan_id, agama_id, correctors, nama, created_at, updated_at))

}  // namespace domain
