#pragma once
// Statistics of a question bank (table "banksoal_summaries"): how many exam
// sessions ran on it and on how many schedules, how long participants worked
// and how results and points spread. One row per bank, a snapshot rewritten
// by each generation.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct BanksoalSummary {
  std::string id;  // UUID, given at the first generation and kept by later ones
  std::string banksoal_id;
  std::int64_t total_done = 0;  // sessions of the bank, in whatever state
  double avg_duration = 0;      // working time (schedule "lama" - "sisa_waktu"), seconds
  double ds_duration = 0;       // sample standard deviation; 0 below two values
  std::int64_t total_schedule = 0;  // distinct schedules among the sessions
  std::int64_t lowest_duration = 0;
  std::int64_t highest_duration = 0;
  double avg_result = 0;  // over the bank's results: "check_point" (a percentage)
  double ds_result = 0;
  double lowest_result = 0;
  double highest_result = 0;
  double avg_point = 0;  // points: "check_point_auto" + "check_point_manual"
  double ds_point = 0;
  double max_point = 0;  // mean of "check_point_max"
  double lowest_point = 0;
  double highest_point = 0;
  std::optional<util::Time> created_at;  // the latest generation
};

BOOST_DESCRIBE_STRUCT(BanksoalSummary, (),
                      (id, banksoal_id, total_done, avg_duration, ds_duration, total_schedule, lowest_duration,
                       highest_duration, avg_result, ds_result, lowest_result, highest_result, avg_point, ds_point,
                       max_point, lowest_point, highest_point, created_at))

}  // namespace domain
