#pragma once
// Request and answer records of the departments.
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "util/validation.hpp"

namespace dto {

struct JurusanReq {
  std::string id;  // from the route path, never from the body
  std::string kode;
  std::string name;  // stored as "nama"

  static const std::vector<util::FieldRule<JurusanReq>>& ValidationRules() {
    static const std::vector<util::FieldRule<JurusanReq>> rules = {
        util::Rule("Kode", &JurusanReq::kode, "required"),
        util::Rule("Name", &JurusanReq::name, "required"),
    };
    return rules;
  }
};
// Only the body keys are described: the id never comes from the body.
BOOST_DESCRIBE_STRUCT(JurusanReq, (), (kode, name))

struct JurusanData {
  std::string id;
  std::string kode;
  std::string nama;
};
BOOST_DESCRIBE_STRUCT(JurusanData, (), (id, kode, nama))

}  // namespace dto
