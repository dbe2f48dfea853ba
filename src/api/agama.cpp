#include "api/agama.hpp"

#include "api/respond.hpp"
#include "service/agama.hpp"

namespace api {

http::Handler AgamaSelect(const container::Service& svc) {
  auto s = svc.AgamaService;
  return Call([s](http::Ctx& c) { return s->Select(c.Context(std::chrono::seconds(15))); });
}

}  // namespace api
