/*
 * Serves setting packages without a guard, and lets callers who pass u read and change setting
 * codes. Each handler checks its input first and sends a bare 400 before the service is reached.
 */
#include "api/setting.hpp"

#include "api/respond.hpp"
#include "service/setting.hpp"

namespace api {
namespace {
constexpr std::chrono::seconds kDeadline{5};
}  // namespace

void NewSetting(http::App& app, const container::Service& svc, const config::Config& cfg, const http::Middleware& u) {
  auto s = svc.SettingService;
  // Read once at registration, so the handler keeps this value for the life of the server.
  const bool cache_exam = cfg.Server.ServerCacheInExam;

  app.Get("/api/v1/settings", {}, [s, cache_exam](http::Ctx& c) {
    auto pc = c.Query("pc");
    if (pc.empty()) return c.SendStatus(400);
    auto r = s->PackagedSetting(c.Context(kDeadline), pc);
    // Only a successful exam-site package may be cached, for 60 seconds. The header has to be set
    // before Answer writes the response.
    if (r.ok() && cache_exam && pc == service::kPackageExamSite) c.SetHeader("Cache-Control", "max-age=60");
    Answer(c, r);
  });

  app.Get("/api/v1/settings/codes", {u}, [s](http::Ctx& c) {
    auto pc = c.Query("pc");
    if (pc.empty()) return c.SendStatus(400);
    Answer(c, s->Show(c.Context(kDeadline), SplitIds(pc)));
  });

  app.Patch("/api/v1/settings", {u}, [s](http::Ctx& c) {
    auto body = TakeJson(c);
    std::vector<dto::SettingData> items;
    // The parse result is tested before the conversion, so FromJson only ever sees an array.
    if (body.is_discarded() || !body.is_array() || !util::FromJson(body, items)) return c.SendStatus(400);
    Answer(c, s->Update(c.Context(kDeadline), items));
  }, http::ImageBody(2, 2 << 20));  // the logo and the letterhead, and the texts
}

}  // namespace api
