#include "api/agama.hpp"

#include "api/respond.hpp"
#include "service/agama.hpp"
#include "util/json_record.hpp"

namespace api {

http::Handler AgamaSelect(const container::Service& svc) {
  auto s = svc.AgamaService;
  return [s](http::Ctx& c) {
    auto r = s->Select(c.Context(std::chrono::seconds(15)));
    if (!r.ok()) return Fail(c, r.err);
    Ok(c, util::ToJson(r.value));
  };
}

}  // namespace api
