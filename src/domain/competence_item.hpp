#pragma once
// One line of a competence blueprint (table "competence_items").
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct CompetenceItem {
  std::string id;  // UUID
  std::string competence_id;
  std::int64_t tipe_soal = 0;   // question type 1 to 16; 0 for an unknown upload code
  std::int64_t total_soal = 0;  // questions of this line on one paper
  std::string code;
  std::int64_t point = 0;        // for a right answer
  std::int64_t wrong_point = 0;  // for a wrong answer
  std::string name;
  std::int64_t part = 0;   // exam part, from 1
  std::int64_t index = 0;  // position in the blueprint; neither unique nor gapless
  std::optional<std::string> description;  // written non-null, possibly empty
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
};

BOOST_DESCRIBE_STRUCT(CompetenceItem, (),
                      (id, competence_id, tipe_soal, total_soal, code, point, wrong_point, name, part, index,
                       description, created_at, updated_at))

}  // namespace domain
