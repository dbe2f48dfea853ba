#pragma once
// Request and answer records of the exam events.
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "dto/jadwal.hpp"
#include "util/validation.hpp"

namespace dto {

struct EventUjianReq {
  std::string id;  // from the route on rename, never from the body
  std::string name;

  static const std::vector<util::FieldRule<EventUjianReq>>& ValidationRules() {
    static const std::vector<util::FieldRule<EventUjianReq>> rules = {
        util::Rule("Name", &EventUjianReq::name, "required"),
    };
    return rules;
  }
};
BOOST_DESCRIBE_STRUCT(EventUjianReq, (), (name))

struct EventUjianData {
  std::string id;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(EventUjianData, (), (id, name))

struct EventUjianView1 {
  std::string id;
  std::string name;
  std::vector<JadwalShort> schedules;
};
BOOST_DESCRIBE_STRUCT(EventUjianView1, (), (id, name, schedules))

}  // namespace dto
