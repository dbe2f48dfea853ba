#include "api/info_feature.hpp"

#include "api/respond.hpp"
#include "service/info_feature.hpp"

namespace api {

void NewMatrix(http::App& app, const container::Service& svc) {
  auto s = svc.MatrixService;
  app.Get("/api/v1/matrix", {}, Call([s](http::Ctx& c) {
            return Shaped(s->Index(c.Context(std::chrono::seconds(15))), [](const auto& m) {
              return util::Json{
                  {"server_time", m.server_time}, {"server_host", m.server_host}, {"zub_version", m.zub_version}};
            });
          }));
}

void NewInfoFeature(http::App& app, const container::Service& svc) {
  auto s = svc.InfoFeatureService;
  app.Get("/api/v1/info-features", {},
          Call([s](http::Ctx& c) { return s->Index(c.Context(std::chrono::seconds(10))); }));
}

}  // namespace api
