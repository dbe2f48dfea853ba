/*
 * Carries the input for saving a competence item and for reordering items, with field rules for
 * the first only.
 */
#pragma once
// Request records of the competence items.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "util/validation.hpp"

namespace dto {

struct CompetenceItemReq {
  std::string id;  // from the route path, never from the body
  std::string competence_id;
  std::int64_t tipe_soal = 0;
  std::int64_t total_soal = 0;
  std::string code;
  std::int64_t point = 0;
  std::int64_t part = 0;
  std::int64_t wrong_point = 0;
  std::string name;
  std::string description;

  // The list is built on the first call and shared by later ones, so the returned reference stays
  // valid until program exit. The fields wrong_point, name and description have no rule here.
  static const std::vector<util::FieldRule<CompetenceItemReq>>& ValidationRules() {
    static const std::vector<util::FieldRule<CompetenceItemReq>> rules = {
        util::Rule("CompetenceId", &CompetenceItemReq::competence_id, "required,uuid"),
        util::Rule("TipeSoal", &CompetenceItemReq::tipe_soal, "required"),
        util::Rule("TotalSoal", &CompetenceItemReq::total_soal, "required"),
        util::Rule("Code", &CompetenceItemReq::code, "required"),
        util::Rule("Point", &CompetenceItemReq::point, "required"),
        util::Rule("Part", &CompetenceItemReq::part, "required"),
    };
    return rules;
  }
};
// Leaves out id, so code that walks the described members does not see it; a new body field must
// be added here too.
BOOST_DESCRIBE_STRUCT(CompetenceItemReq, (),
                      (competence_id, tipe_soal, total_soal, code, point, part, wrong_point, name, description))

// The reorder body; not validated.
struct SwitchIndexReq {
  std::string src;
  std::string dst;
};
BOOST_DESCRIBE_STRUCT(SwitchIndexReq, (), (src, dst))

}  // namespace dto
