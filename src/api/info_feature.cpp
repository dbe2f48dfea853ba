#include "api/info_feature.hpp"

#include "api/respond.hpp"
#include "service/info_feature.hpp"

namespace api {

void NewMatrix(http::App& app, const container::Service& svc) {
  auto s = svc.MatrixService;
  app.Get("/api/v1/matrix", {}, [s](http::Ctx& c) {
    auto r = s->Index(c.Context(std::chrono::seconds(15)));
    if (!r.ok()) return Fail(c, r.err);
    Ok(c, util::Json{{"server_time", r.value.server_time},
                     {"server_host", r.value.server_host},
                     {"zub_version", r.value.zub_version}});
  });
}

void NewInfoFeature(http::App& app, const container::Service& svc) {
  auto s = svc.InfoFeatureService;
  app.Get("/api/v1/info-features", {}, [s](http::Ctx& c) {
    auto r = s->Index(c.Context(std::chrono::seconds(10)));
    if (!r.ok()) return Fail(c, r.err);
    util::Json data = util::Json::object();
    for (const auto& [k, v] : r.value) data[k] = v;
    Ok(c, std::move(data));
  });
}

}  // namespace api
