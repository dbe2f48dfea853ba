/*
 * Connects the correction routes to the evaluation service. A request passes the guard u and then
 * one made by z for its menu code; the handler gathers path, query and body values into the
 * service call, and the service's result becomes the answer. The handlers share nothing but the
 * service pointer and two time limits, which they copy.
 */
#include "api/evaluation.hpp"

#include "api/respond.hpp"
#include "service/evaluation.hpp"

namespace api {
void NewEvaluation(http::App& app, const container::Service& svc, const http::Middleware& u,
                   const middleware::GuardFactory& z) {
  auto s = svc.EvaluationService;
  // Lists, storing and the AI check get 30 seconds; the two paper routes get 300.
  const auto k30 = std::chrono::seconds(30), k300 = std::chrono::seconds(300);

  app.Get("/api/v1/evaluations", {u, z("0016A")},
          Call([s, k30](http::Ctx& c) { return s->Index(c.Context(k30), QueryWhole(c, "ts", 2)); }));

  app.Get("/api/v1/evaluations/:id", {u, z("0016C")}, Call([s, k30](http::Ctx& c) {
            domain::QueryAnswer q;
            // The id comes from the path, while paging and "qt" come from the query.
            q.BkId = c.Param("id");
            const dto::PaginationReq page = QueryPage(c);
            q.page = page.page;
            q.perPage = page.perPage;
            q.Qt = QueryWhole(c, "qt", 0);
            return s->Answers(c.Context(k30), q);
          }));

  app.Post("/api/v1/evaluations", {u, z("0016B")},
           WithBody<dto::EvaluationReq>(
               [s, k30](http::Ctx& c, dto::EvaluationReq& req) { return s->Store(c.Context(k30), req); }));

  app.Get("/api/v1/evaluations/:id/ai-check", {u, z("0016B")}, [s, k30](http::Ctx& c) {
    auto id = c.Param("id");
    // An empty id ends here with a bare 400, before the service is asked.
    if (id.empty()) return c.SendStatus(400);
    Answer(c, s->AiCheck(c.Context(k30), id));
  });

  app.Post("/api/v1/evaluations/:id/answer-paper", {u, z("0016B")},
           WithUpload("master", [s, k300](http::Ctx& c, const http::Multipart&, const std::string& path) {
             // Just the stored file's path and the path id go on; other form fields are ignored.
             return s->StorePaper(c.Context(k300), c.Param("id"), path);
           }),
           http::Upload());

  app.Post("/api/v1/evaluations/:id/code-paper", {u, z("0016B")},
           WithBody<dto::EvaluationPaperCodeReq>([s, k300](http::Ctx& c, dto::EvaluationPaperCodeReq& req) {
             return s->StorePaperCode(c.Context(k300), c.Param("id"), req.code);
           }));
}

}  // namespace api
