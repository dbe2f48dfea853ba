/*
 * Binds the room list, the seating upload and the bulk update to the room service, each with a 60
 * second deadline. The list needs only a login.
 */
#include "api/room.hpp"

#include "api/respond.hpp"
#include "dto/room.hpp"
#include "service/room.hpp"

namespace api {

void NewRoom(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.RoomService;
  using std::chrono::seconds;
  app.Get("/api/v1/rooms", {U}, Call([s](http::Ctx& c) { return s->Index(c.Context(seconds(60))); }));
  app.Post("/api/v1/rooms/upload-master", {U, Z("0021L")},
           WithUpload("master", [s](http::Ctx& c, const http::Multipart& form, const std::string& path) {
             // The "id" comes from a text field of the same multipart form as the workbook.
             return s->StoreFromExcel(c.Context(seconds(60)), form.Value("id"), path);
           }),
           http::Upload());
  // An unreadable body gives 422, while one that breaks the record's rules gives 412.
  app.Patch("/api/v1/rooms", {U, Z("0021N")},
            WithBody<dto::RoomUpdateReq>(BodyRead{.unreadable = 422}, [s](http::Ctx& c, dto::RoomUpdateReq& req) {
              return s->Update(c.Context(seconds(60)), req.rooms);
            }));
}

}  // namespace api
