#pragma once
// The participant cards of one exam event.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

namespace dto {

struct StudentCardData {
  std::string id;
  std::string no_ujian;
  std::string ruang;  // "(code)name" of the pupil's seat in the event, "" without one
  std::string password;
  std::string name;
  std::string ava;  // public photo URL, "" without a photo
};
BOOST_DESCRIBE_STRUCT(StudentCardData, (), (id, no_ujian, ruang, password, name, ava))

// One exam of the event that the pupil has a session in.
struct StudentCardSchedule {
  std::string id;
  std::int64_t sesi = 0;
  std::string alias;
  std::string time;  // start of that session, "" when the schedule names none
  std::string date;
};
BOOST_DESCRIBE_STRUCT(StudentCardSchedule, (), (id, sesi, alias, time, date))

struct StudentCard {
  StudentCardData student;
  std::vector<StudentCardSchedule> schedules;  // [] when none
};
BOOST_DESCRIBE_STRUCT(StudentCard, (), (student, schedules))

}  // namespace dto
