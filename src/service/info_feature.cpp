/*
 * Answers two small lookups: stored feature rows become a map from code to asset URL, and a status
 * call reports the host name, local clock and version of the running program.
 */
#include "service/info_feature.hpp"

#include <unistd.h>

#include "helper/storage.hpp"
#include "repository/info_feature.hpp"
#include "util/banner.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace service {

domain::Result<std::map<std::string, std::string>> InfoFeatureService::Index(const domain::Context& ctx) {
  auto rows = repo_.InfoFeatureRepository->FindAll(ctx);
  if (!rows.ok()) return util::Logged(ctx, "[ID:1709214183]", rows.err);
  std::map<std::string, std::string> out;
  for (const auto& r : rows.value) out[r.code] = helper_.StorageHelper->GetAssetURL(r.content);
  return out;
}

domain::Result<MatrixData> MatrixService::Index(const domain::Context&) {
  MatrixData d;
  char host[256] = {};
  // One byte of the zeroed buffer is held back, so even a cut name ends in a null; on failure
  // server_host stays empty.
  if (::gethostname(host, sizeof host - 1) == 0) d.server_host = host;
  d.server_time = util::LocalClock(util::Now());
  d.zub_version = util::kVersion;
  return d;
}

}  // namespace service
