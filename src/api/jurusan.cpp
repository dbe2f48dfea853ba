/*
 * Maps the department routes onto one shared service. Create, delete and update each need their
 * own menu code.
 */
#include "api/jurusan.hpp"

#include "api/respond.hpp"
#include "service/jurusan.hpp"

namespace api {

void NewJurusan(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.JurusanService;
  // Open to those who pass U, without a menu code.
  app.Get("/api/v1/jurusans-select", {U}, Call([s](http::Ctx& c) { return s->Select(c.Context()); }));
  app.Post("/api/v1/jurusans", {U, Z("0006B")}, WithBody<dto::JurusanReq>([s](http::Ctx& c, dto::JurusanReq& req) {
             return s->Store(c.Context(), req);
           }));
  app.Delete("/api/v1/jurusans/:id", {U, Z("0006C")},
             Call([s](http::Ctx& c) { return s->Delete(c.Context(), c.Param("id")); }));
  app.Put("/api/v1/jurusans/:id", {U, Z("0006D")}, WithBody<dto::JurusanReq>([s](http::Ctx& c, dto::JurusanReq& req) {
            // The path id replaces one sent in the body, so the address alone decides what is
            // updated.
            req.id = c.Param("id");
            return s->Update(c.Context(), req);
          }));
}

}  // namespace api
