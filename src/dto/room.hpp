#pragma once
// Request and answer records of the exam rooms and their seats.
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "domain/identity.hpp"

namespace dto {

// One room in the room list and in the room update body.
struct RoomData {
  std::string id;
  std::string code;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(RoomData, (), (id, code, name))

// {"rooms": [RoomData]}
struct RoomUpdateReq {
  std::vector<RoomData> rooms;
};
BOOST_DESCRIBE_STRUCT(RoomUpdateReq, (), (rooms))

// The seat filter; an empty text means any.
struct QueryRoomMember {
  std::string RoomId;
  std::string EventId;
};

// One seat with its pupil ("peserta": id, name and exam number; "ava" is
// always "" and "status" 0 here).
struct RoomMemberData {
  std::string id;
  std::string room_id;
  std::string event_id;
  domain::PesertaData peserta;
};
BOOST_DESCRIBE_STRUCT(RoomMemberData, (), (id, room_id, event_id, peserta))

}  // namespace dto
