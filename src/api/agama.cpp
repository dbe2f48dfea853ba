/*
 * Registers one guarded GET route that hands the request's context to the service's Select.
 */
#include "api/agama.hpp"

#include "api/respond.hpp"
#include "service/agama.hpp"

namespace api {

void NewAgama(http::App& app, const container::Service& svc, const http::Middleware& u) {
  auto s = svc.AgamaService;
  app.Get("/api/v1/agamas-select", {u}, Call([s](http::Ctx& c) { return s->Select(c.Context()); }));
}

}  // namespace api
