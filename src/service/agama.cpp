/*
 * Lists the religions for the client: Select reads them through the repository, logs a failed
 * read, and copies id, code and name into transfer records.
 */
#include "service/agama.hpp"

#include "repository/agama.hpp"
#include "util/log.hpp"

namespace service {

domain::Result<std::vector<dto::AgamaData>> AgamaService::Select(const domain::Context& ctx) {
  auto rows = repo_.AgamaRepository->Find(ctx);
  if (!rows.ok()) return util::Logged(ctx, "[ID:201221-1-487023]", rows.err);
  std::vector<dto::AgamaData> out;
  out.reserve(rows.value.size());
  for (auto& a : rows.value) out.push_back({a.id, a.kode, a.nama});
  return out;
}

}  // namespace service
