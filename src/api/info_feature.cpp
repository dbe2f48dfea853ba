/*
 * Registers one GET route that has no guard and gives its service call ten seconds.
 */
#include "api/info_feature.hpp"

#include "api/respond.hpp"
#include "service/info_feature.hpp"

namespace api {

void NewInfoFeature(http::App& app, const container::Service& svc) {
  auto s = svc.InfoFeatureService;
  app.Get("/api/v1/info-features", {},
          Call([s](http::Ctx& c) { return s->Index(c.Context(std::chrono::seconds(10))); }));
}

}  // namespace api
