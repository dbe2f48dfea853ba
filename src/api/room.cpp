#include "api/room.hpp"

#include "api/respond.hpp"
#include "api/upload.hpp"
#include "dto/room.hpp"
#include "service/room.hpp"

namespace api {
namespace {

using std::chrono::seconds;

std::vector<std::string> SplitIds(const std::string& joined) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto comma = joined.find(',', start);
    out.push_back(joined.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

}  // namespace

void NewRoom(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.RoomService;
  app.Get("/api/v1/rooms", {U}, Call([s](http::Ctx& c) { return s->Index(c.Context(seconds(60))); }));
  app.Post("/api/v1/rooms/upload-master", {U, Z("0021L")}, [s](http::Ctx& c) {
    WithUpload(c, "master", [&](const http::Multipart& form, const std::string& path) {
      return s->StoreFromExcel(c.Context(seconds(60)), form.Value("id"), path);
    });
  });
  app.Patch("/api/v1/rooms", {U, Z("0021N")}, [s](http::Ctx& c) {
    dto::RoomUpdateReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(422);
    Answer(c, s->Update(c.Context(seconds(60)), req.rooms));
  });
}

void NewRoomMember(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.RoomService;
  app.Get("/api/v1/room-members", {U, Z("0021K")}, Call([s](http::Ctx& c) {
            dto::QueryRoomMember q{c.Query("roomId"), c.Query("eventId")};
            return s->Members(c.Context(seconds(60)), q);
          }));
  app.Delete("/api/v1/room-members/:id", {U, Z("0021M")},
             Call([s](http::Ctx& c) { return s->Delete(c.Context(seconds(60)), SplitIds(c.Param("id"))); }));
}

}  // namespace api
