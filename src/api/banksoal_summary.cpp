#include "api/banksoal_summary.hpp"

#include <charconv>
#include <chrono>

#include "api/respond.hpp"
#include "service/banksoal_summary.hpp"
#include "service/soal_summary.hpp"

namespace api {
namespace {

using std::chrono::seconds;

}  // namespace

void NewBanksoalSummary(http::App& app, const container::Service& svc, const http::Middleware& u,
                        const middleware::GuardFactory& z) {
  auto s = svc.BanksoalSummaryService;

  app.Get("/api/v1/banksoal-summary", {u, z("0018A")}, Call([s](http::Ctx& c) {
            dto::QueryBanksoal q;
            q.pagination.page = IntOrZero(QueryOr(c, "page", "1"));
            q.pagination.perPage = IntOrZero(QueryOr(c, "perPage", "35"));
            q.Code = c.Query("code");
            q.AuthorID = c.Query("authorId");
            q.MatpelID = c.Query("matpelId");
            return s->Index(c.Context(seconds(15)), q);
          }));

  app.Get("/api/v1/banksoal-summary/:id", {u, z("0018B")},
          Call([s](http::Ctx& c) { return s->Show(c.Context(seconds(15)), c.Param("id")); }));

  app.Post("/api/v1/banksoal-summary/:id", {u, z("0018C")},
           Call([s](http::Ctx& c) { return s->Generate(c.Context(seconds(300)), c.Param("id")); }));

  app.Get("/api/v1/banksoal-summary/:id/excel", {u, z("0018B")},
          Call([s](http::Ctx& c) { return s->Excel(c.Context(seconds(60)), c.Param("id")); }));
}

void NewSoalSummary(http::App& app, const container::Service& svc, const http::Middleware& u,
                    const middleware::GuardFactory& z) {
  auto s = svc.SoalSummaryService;
  app.Post("/api/v1/soal-summary/:id", {u, z("0018C")},
           Call([s](http::Ctx& c) { return s->Generate(c.Context(seconds(300)), c.Param("id")); }));
}

}  // namespace api
