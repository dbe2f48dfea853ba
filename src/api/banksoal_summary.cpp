/*
 * Registers the bank statistics routes. The list takes its filters and paging from BanksoalQuery,
 * so it stays in step with the bank list; the other routes take the bank's id from the path.
 */
#include "api/banksoal_summary.hpp"

#include <chrono>

#include "api/banksoal.hpp"
#include "api/respond.hpp"
#include "service/banksoal_summary.hpp"

namespace api {

void NewBanksoalSummary(http::App& app, const container::Service& svc, const http::Middleware& u,
                        const middleware::GuardFactory& z) {
  using std::chrono::seconds;
  auto s = svc.BanksoalSummaryService;

  app.Get("/api/v1/banksoal-summary", {u, z("0018A")},
          Call([s](http::Ctx& c) { return s->Index(c.Context(), BanksoalQuery(c)); }));

  app.Get("/api/v1/banksoal-summary/:id", {u, z("0018B")},
          Call([s](http::Ctx& c) { return s->Show(c.Context(), c.Param("id")); }));

  // Generating gets 300 seconds and the workbook 60; the two plain reads use the default.
  app.Post("/api/v1/banksoal-summary/:id", {u, z("0018C")},
           Call([s](http::Ctx& c) { return s->Generate(c.Context(seconds(300)), c.Param("id")); }));

  app.Get("/api/v1/banksoal-summary/:id/excel", {u, z("0018B")},
          Call([s](http::Ctx& c) { return s->Excel(c.Context(seconds(60)), c.Param("id")); }));
}

}  // namespace api
