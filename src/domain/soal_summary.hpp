#pragma once
// Statistics of one question of a bank (table "soal_summaries"), computed from
// the participants' answer rows. Every generation adds a complete set of rows
// and keeps the earlier ones; readers take the newest row of each question.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct SoalSummary {
  std::string id;  // a new UUID for every row
  std::string banksoal_id;
  std::string soal_id;
  std::int64_t total_void = 0;     // answer rows not answered
  std::int64_t total_correct = 0;  // answer rows marked correct
  std::int64_t total_wrong = 0;    // answer rows not marked correct, unanswered ones included
  double avg_point = 0;
  double ds_point = 0;  // sample standard deviation; 0 below two rows
  double highest_point = 0;
  double lowest_point = 0;
  std::int64_t total_done = 0;  // answer rows of the question, answered or not
  std::optional<std::string> addons;  // always NULL when written here
  std::optional<util::Time> created_at;
};

BOOST_DESCRIBE_STRUCT(SoalSummary, (),
                      (id, banksoal_id, soal_id, total_void, total_correct, total_wrong, avg_point, ds_point,
                       highest_point, lowest_point, total_done, addons, created_at))

}  // namespace domain
