#pragma once
// Request and answer records of the competence blueprints.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "util/validation.hpp"

namespace dto {

struct CompetenceReq {
  std::string id;  // from the route path, never from the body
  std::string code;
  std::string name;
  std::int64_t total_part = 0;

  static const std::vector<util::FieldRule<CompetenceReq>>& ValidationRules() {
    static const std::vector<util::FieldRule<CompetenceReq>> rules = {
        util::Rule("Code", &CompetenceReq::code, "required"),
        util::Rule("Name", &CompetenceReq::name, "required"),
        util::Rule("TotalPart", &CompetenceReq::total_part, "required"),
    };
    return rules;
  }
};
BOOST_DESCRIBE_STRUCT(CompetenceReq, (), (code, name, total_part))

struct CompetenceItemData {
  std::string id;
  std::string code;
  std::int64_t point = 0;
  std::int64_t wrong_point = 0;
  std::string name;
  std::string description;  // "" for NULL
  std::string competence_id;
  std::int64_t tipe_soal = 0;
  std::int64_t total_soal = 0;
  std::int64_t part = 0;
  std::int64_t index = 0;
};
BOOST_DESCRIBE_STRUCT(CompetenceItemData, (),
                      (id, code, point, wrong_point, name, description, competence_id, tipe_soal, total_soal, part,
                       index))

struct CompetenceData {
  std::string id;
  std::string code;
  std::string name;
  std::int64_t total_part = 0;
  // null in the select list, a list ([] when empty) everywhere else
  std::optional<std::vector<CompetenceItemData>> item;
};
BOOST_DESCRIBE_STRUCT(CompetenceData, (), (id, code, name, total_part, item))

}  // namespace dto
