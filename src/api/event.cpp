/*
 * Maps the exam event routes onto one shared event service. Each lambda keeps its own copy of the
 * service pointer, so the handlers outlive this call.
 */
#include "api/event.hpp"

#include "api/respond.hpp"
#include "service/event.hpp"

namespace api {

void NewEventUjian(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.EventService;
  // The pick list needs U alone, with no menu code.
  app.Get("/api/v1/events-select", {U}, Call([s](http::Ctx& c) { return s->Select(c.Context()); }));
  app.Get("/api/v1/events", {U, Z("0021A")}, Call([s](http::Ctx& c) { return s->Index(c.Context()); }));
  app.Post("/api/v1/events", {U, Z("0021B")}, WithBody<dto::EventUjianReq>([s](http::Ctx& c, dto::EventUjianReq& req) {
             return s->Store(c.Context(), req);
           }));
  app.Put("/api/v1/events/:id", {U, Z("0021C")},
          WithBody<dto::EventUjianReq>([s](http::Ctx& c, dto::EventUjianReq& req) {
            // The path decides which event is updated: this overwrites an id sent in the body.
            req.id = c.Param("id");
            return s->Update(c.Context(), req);
          }));
  app.Delete("/api/v1/events/:id", {U, Z("0021D")},
             Call([s](http::Ctx& c) { return s->Delete(c.Context(), c.Param("id")); }));
}

}  // namespace api
