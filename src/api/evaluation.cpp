#include "api/evaluation.hpp"

#include <charconv>

#include "api/respond.hpp"
#include "http/multipart.hpp"
#include "service/evaluation.hpp"

namespace api {
namespace {

// A whole number from the query: the default when absent or empty, 0 when
// the value is not a number.
std::int64_t QueryInt(const http::Ctx& c, std::string_view name, std::int64_t def) {
  std::string v = c.Query(name);
  if (v.empty()) return def;
  std::string_view s = v;
  if (s[0] == '+') s.remove_prefix(1);
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return out;
}

}  // namespace

void NewEvaluation(http::App& app, const container::Service& svc, const http::Middleware& u,
                   const middleware::GuardFactory& z) {
  auto s = svc.EvaluationService;
  const auto k30 = std::chrono::seconds(30), k300 = std::chrono::seconds(300);

  app.Get("/api/v1/evaluations", {u, z("0016A")},
          Call([s, k30](http::Ctx& c) { return s->Index(c.Context(k30), QueryInt(c, "ts", 2)); }));

  app.Get("/api/v1/evaluations/:id", {u, z("0016C")}, Call([s, k30](http::Ctx& c) {
            domain::QueryAnswer q;
            q.BkId = c.Param("id");
            q.page = QueryInt(c, "page", 1);
            q.perPage = QueryInt(c, "perPage", dto::kDefaultPerPage);
            q.Qt = QueryInt(c, "qt", 0);
            return s->Answers(c.Context(k30), q);
          }));

  app.Post("/api/v1/evaluations", {u, z("0016B")},
           WithBody<dto::EvaluationReq>(
               [s, k30](http::Ctx& c, dto::EvaluationReq& req) { return s->Store(c.Context(k30), req); }));

  app.Get("/api/v1/evaluations/:id/ai-check", {u, z("0016B")}, [s, k30](http::Ctx& c) {
    auto id = c.Param("id");
    if (id.empty()) return c.SendStatus(400);
    Answer(c, s->AiCheck(c.Context(k30), id));
  });

  app.Post("/api/v1/evaluations/:id/answer-paper", {u, z("0016B")}, [s, k300](http::Ctx& c) {
    auto form = http::ParseMultipart(c);
    if (!form.ok()) return c.SendStatus(400);
    const http::FormFile* file = form.value.File("master");
    if (!file) return c.SendStatus(400);
    auto saved = http::SaveUploadedFile(*file);
    if (!saved.ok()) return Fail(c, saved.err);
    http::TempFile tmp(saved.value);
    Answer(c, s->StorePaper(c.Context(k300), c.Param("id"), tmp.Path()));
  }, http::Upload());

  app.Post("/api/v1/evaluations/:id/code-paper", {u, z("0016B")},
           WithBody<dto::EvaluationPaperCodeReq>([s, k300](http::Ctx& c, dto::EvaluationPaperCodeReq& req) {
             return s->StorePaperCode(c.Context(k300), c.Param("id"), req.code);
           }));
}

}  // namespace api
