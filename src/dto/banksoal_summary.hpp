#pragma once
// Answer records of the bank and question statistics.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "domain/banksoal_summary.hpp"
#include "domain/soal_summary.hpp"

namespace dto {

// One question statistics row as answered; "addons" is "" for NULL and the
// row's time is left out.
struct SoalSummaryData {
  std::string id;
  std::string banksoal_id;
  std::string soal_id;
  std::int64_t total_void = 0;
  std::int64_t total_correct = 0;
  std::int64_t total_wrong = 0;
  double avg_point = 0;
  double ds_point = 0;
  double highest_point = 0;
  double lowest_point = 0;
  std::int64_t total_done = 0;
  std::string addons;

  static SoalSummaryData From(const domain::SoalSummary& s) {
    return {s.id,       s.banksoal_id,   s.soal_id,      s.total_void, s.total_correct,       s.total_wrong,
            s.avg_point, s.ds_point,     s.highest_point, s.lowest_point, s.total_done, s.addons.value_or("")};
  }
};
BOOST_DESCRIBE_STRUCT(SoalSummaryData, (),
                      (id, banksoal_id, soal_id, total_void, total_correct, total_wrong, avg_point, ds_point,
                       highest_point, lowest_point, total_done, addons))

// A bank's statistics row without its time; empty texts and zeros when the
// bank has none.
struct BanksoalSummaryDataDef {
  std::string id;
  std::string banksoal_id;
  std::int64_t total_done = 0;
  double avg_duration = 0;
  double ds_duration = 0;
  std::int64_t total_schedule = 0;
  std::int64_t lowest_duration = 0;
  std::int64_t highest_duration = 0;
  double avg_result = 0;
  double ds_result = 0;
  double lowest_result = 0;
  double highest_result = 0;
  double avg_point = 0;
  double ds_point = 0;
  double max_point = 0;
  double lowest_point = 0;
  double highest_point = 0;

  static BanksoalSummaryDataDef From(const domain::BanksoalSummary& s) {
    return {s.id,         s.banksoal_id,    s.total_done,    s.avg_duration,   s.ds_duration, s.total_schedule,
            s.lowest_duration, s.highest_duration, s.avg_result, s.ds_result, s.lowest_result, s.highest_result,
            s.avg_point,  s.ds_point,       s.max_point,     s.lowest_point,   s.highest_point};
  }
};
BOOST_DESCRIBE_STRUCT(BanksoalSummaryDataDef, (),
                      (id, banksoal_id, total_done, avg_duration, ds_duration, total_schedule, lowest_duration,
                       highest_duration, avg_result, ds_result, lowest_result, highest_result, avg_point, ds_point,
                       max_point, lowest_point, highest_point))

// A bank with its statistics: "soals" is null in lists and the bank's
// question rows (oldest generation first) when one bank is shown.
struct BanksoalSummaryData {
  std::string id;  // the bank
  std::string kode_banksoal;
  std::string matpel_id;    // "" when the bank has no subject
  std::string matpel_name;  // "" when there is no subject
  bool is_generated = false;
  BanksoalSummaryDataDef summary;
  std::optional<std::vector<SoalSummaryData>> soals;
};
BOOST_DESCRIBE_STRUCT(BanksoalSummaryData, (),
                      (id, kode_banksoal, matpel_id, matpel_name, is_generated, summary, soals))

}  // namespace dto
