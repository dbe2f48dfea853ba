#include "api/shortcut.hpp"

#include "api/respond.hpp"
#include "service/shortcut.hpp"
#include "util/json_record.hpp"

namespace api {

void NewShortcut(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.ShortcutService;
  app.Get("/api/v1/shortcuts", {U, Z("0025A")}, [s](http::Ctx& c) {
    auto r = s->Index(c.Context(std::chrono::seconds(15)));
    if (!r.ok()) return Fail(c, r.err);
    util::Json list = util::Json::array();
    for (const auto& d : r.value) list.push_back(util::ToJson(d));
    Ok(c, std::move(list));
  });
  app.Post("/api/v1/shortcuts", {U, Z("0025B")}, [s](http::Ctx& c) {
    service::ShortcutRequest req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(422);
    if (auto err = s->Create(c.Context(std::chrono::seconds(15)), req)) return Fail(c, err);
    Ok(c, "");
  });
  app.Delete("/api/v1/shortcuts/:id", {U, Z("0025C")}, [s](http::Ctx& c) {
    if (auto err = s->Delete(c.Context(std::chrono::seconds(15)), c.Param("id"))) return Fail(c, err);
    Ok(c, "");
  });
}

}  // namespace api
