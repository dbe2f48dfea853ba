#pragma once
// Seats in exam rooms (table "room_members"): one pupil in one room for one
// exam event. List operations given an empty list send no statement.
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/room.hpp"
#include "dto/room.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class RoomMemberRepository {
 public:
  virtual ~RoomMemberRepository() = default;
  virtual domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::RoomMember>& rows) = 0;
  virtual domain::Error SaveAllTx(db::Tx& tx, const std::vector<domain::RoomMember>& rows) = 0;
  // Seats of the room and/or the event, each filter when not empty; no order.
  virtual domain::Result<std::vector<domain::RoomMember>> Find(const domain::Context& ctx,
                                                               const dto::QueryRoomMember& q) = 0;
  virtual domain::Result<std::vector<domain::RoomMember>> FindByEventAndStudentIds(
      const domain::Context& ctx, const std::string& event_id, const std::vector<std::string>& student_ids) = 0;
  virtual domain::Error DeleteByIds(const domain::Context& ctx, const std::vector<std::string>& ids) = 0;
  virtual domain::Error DeleteAllTx(db::Tx& tx) = 0;
};

std::shared_ptr<RoomMemberRepository> NewRoomMemberRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
