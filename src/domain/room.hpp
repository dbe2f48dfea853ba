#pragma once
// Exam rooms (table "rooms") and seats (table "room_members"): one pupil in
// one room for one exam event. Rooms are shared by every event.
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct Room {
  std::string id;    // UUID
  std::string code;  // as written in the upload; unique
  std::string name;
};
BOOST_DESCRIBE_STRUCT(Room, (), (id, code, name))

struct RoomMember {
  std::string id;  // UUID
  std::string event_id;
  std::string room_id;
  std::string student_id;  // pesertas.id
  std::optional<util::Time> created_at;
};
BOOST_DESCRIBE_STRUCT(RoomMember, (), (id, event_id, room_id, student_id, created_at))

}  // namespace domain
