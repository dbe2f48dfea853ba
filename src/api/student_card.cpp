/*
 * Answers one page of an event's cards, with the event taken from the path, the filters from the
 * query, and a 35-second deadline.
 */
#include "api/student_card.hpp"

#include "api/respond.hpp"
#include "dto/peserta.hpp"
#include "service/student_card.hpp"

namespace api {

void NewStudentCard(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.StudentCardService;
  app.Get("/api/v1/events/:id/student-cards", {U, Z("0021F")}, Call([s](http::Ctx& c) {
            dto::QueryPeserta q;
            q.pagination = QueryPage(c);
            // Group and major are lists in the query type, so an empty parameter must add no entry
            // at all.
            if (auto g = c.Query("groupId"); !g.empty()) q.GroupId = {g};
            if (auto j = c.Query("jurusanId"); !j.empty()) q.JurusanId = {j};
            q.RoomId = c.Query("roomId");
            return s->StudentCard(c.Context(std::chrono::seconds(35)), c.Param("id"), std::move(q));
          }));
}

}  // namespace api
