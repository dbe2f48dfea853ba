/*
 * Registers the seat list and seat removal, both guarded by login and code.
 */
#include "api/room_member.hpp"

#include "api/respond.hpp"
#include "dto/room.hpp"
#include "service/room.hpp"

namespace api {

// The seats are kept by the room service.
void NewRoomMember(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  using std::chrono::seconds;
  auto s = svc.RoomService;
  app.Get("/api/v1/room-members", {U, Z("0021K")}, Call([s](http::Ctx& c) {
            // Filled by position, so the order must match the record's fields: room, then event.
            dto::QueryRoomMember q{c.Query("roomId"), c.Query("eventId")};
            return s->Members(c.Context(seconds(60)), q);
          }));
  // One path value may carry several ids: "3,7" reaches the service as two.
  app.Delete("/api/v1/room-members/:id", {U, Z("0021M")},
             Call([s](http::Ctx& c) { return s->Delete(c.Context(seconds(60)), SplitIds(c.Param("id"))); }));
}

}  // namespace api
