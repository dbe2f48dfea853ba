/*
 * Registers one GET route with an empty guard list, so it answers without a login.
 */
#include "api/matrix.hpp"

#include "api/respond.hpp"
#include "service/info_feature.hpp"

namespace api {

void NewMatrix(http::App& app, const container::Service& svc) {
  auto s = svc.MatrixService;
  app.Get("/api/v1/matrix", {}, Call([s](http::Ctx& c) {
            // An error passes through Shaped untouched and becomes a 500; the lambda runs on a
            // successful value only.
            return Shaped(s->Index(c.Context()), [](const auto& m) {
              return util::Json{
                  {"server_time", m.server_time}, {"server_host", m.server_host}, {"zub_version", m.zub_version}};
            });
          }));
}

}  // namespace api
