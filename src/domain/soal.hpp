#pragma once
// One question of a question bank (table "soals").
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct Soal {
  std::string id;
  std::string banksoal_id;
  std::optional<std::string> competence_item_id;
  std::int64_t tipe_soal = 0;  // 1 to 16, see domain/tipe_soal.hpp
  bool case_sensitive = false;
  // Question HTML with "{{.BaseURL}}" in place of the asset base URL, or the
  // raw/JSON text some types store (domain/soal_form.hpp).
  std::string pertanyaan;
  std::int64_t layout = 0;
  bool absolute_eval = false;
  std::int64_t sequence = 0;
  bool paper_answer = false;
  // JSON object of strings: "REF_ESAY", "DIRECTION_AUDIO", "LISTENING_AUDIO".
  std::optional<std::string> supports;
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
};

BOOST_DESCRIBE_STRUCT(Soal, (),
                      (id, banksoal_id, competence_item_id, tipe_soal, case_sensitive, pertanyaan, layout,
                       absolute_eval, sequence, paper_answer, supports, created_at, updated_at))

}  // namespace domain
