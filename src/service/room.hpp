#pragma once
// Exam rooms and seating: the room list, renaming and recoding rooms, the
// seats of a room or event, the seating workbook of an event, seat removal.
#include <string>
#include <vector>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/room.hpp"

namespace service {

class RoomService {
 public:
  explicit RoomService(container::Repository repo) : repo_(std::move(repo)) {}
  // Every room, name ascending; [] when there is none.
  domain::Result<std::vector<dto::RoomData>> Index(const domain::Context& ctx);
  // Seats matching the filter, each with its pupil; seats of pupils that no
  // longer exist are left out.
  domain::Result<std::vector<dto::RoomMemberData>> Members(const domain::Context& ctx, const dto::QueryRoomMember& q);
  // Sheet1: B "code:name", C exam number. Rooms met for the first time are
  // created; rooms and seats are stored together or not at all.
  domain::Error StoreFromExcel(const domain::Context& ctx, const std::string& event_id, const std::string& path);
  // New codes and names of stored rooms, all written or none.
  domain::Error Update(const domain::Context& ctx, const std::vector<dto::RoomData>& rooms);
  // Seats by id; unknown ids are ignored.
  domain::Error Delete(const domain::Context& ctx, const std::vector<std::string>& ids);

 private:
  container::Repository repo_;
};

}  // namespace service
