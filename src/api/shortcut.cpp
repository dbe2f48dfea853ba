/*
 * Registers the list, create and delete routes of the shortcuts, each behind U and its own
 * permission code, and hands the work to one shared service.
 */
#include "api/shortcut.hpp"

#include "api/respond.hpp"
#include "service/shortcut.hpp"

namespace api {

void NewShortcut(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.ShortcutService;
  app.Get("/api/v1/shortcuts", {U, Z("0025A")}, Call([s](http::Ctx& c) { return s->Index(c.Context()); }));
  // A body that cannot be read is answered with 422 here, through the BodyRead override, and the
  // route takes an image-sized body.
  app.Post("/api/v1/shortcuts", {U, Z("0025B")},
           WithBody<service::ShortcutRequest>(BodyRead{.unreadable = 422},
                                              [s](http::Ctx& c, service::ShortcutRequest& req) {
                                                return s->Create(c.Context(), req);
                                              }),
           http::ImageBody());  // the shortcut's icon
  app.Delete("/api/v1/shortcuts/:id", {U, Z("0025C")},
             Call([s](http::Ctx& c) { return s->Delete(c.Context(), c.Param("id")); }));
}

}  // namespace api
