/*
 * Starts the generation of one bank's statistics within the request itself, so the caller waits
 * for the result and the deadline is 300 seconds.
 */
#include "api/soal_summary.hpp"

#include "api/respond.hpp"
#include "service/soal_summary.hpp"

namespace api {

void NewSoalSummary(http::App& app, const container::Service& svc, const http::Middleware& u,
                    const middleware::GuardFactory& z) {
  auto s = svc.SoalSummaryService;
  app.Post("/api/v1/soal-summary/:id", {u, z("0018C")},
           Call([s](http::Ctx& c) { return s->Generate(c.Context(std::chrono::seconds(300)), c.Param("id")); }));
}

}  // namespace api
