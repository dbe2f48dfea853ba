#pragma once
// The correction log (table "check_answers"): one row per manual correction
// of an answer. Rows are only inserted; regeneration and the purge delete them.
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct CheckAnswer {
  std::string id;  // UUID
  std::string banksoal_id;
  std::string peserta_id;
  std::string jawab_id;  // the corrected "jawaban_pesertas" row
  std::string jadwal_id;
  std::string corrected_by;  // the administrator's user id
  double point = 0;          // fraction times weight
  std::optional<std::string> ai_opinion;  // the answer's opinion at the time (null stays null)
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
};

BOOST_DESCRIBE_STRUCT(CheckAnswer, (),
                      (id, banksoal_id, peserta_id, jawab_id, jadwal_id, corrected_by, point, ai_opinion, created_at,
                       updated_at))

}  // namespace domain
