/*
 * Lists the menus as code and title, in the repository's order, and passes a read error on
 * unlogged.
 */
#include "service/menu.hpp"

#include "repository/menu.hpp"

namespace service {

domain::Result<std::vector<dto::MenuData>> MenuService::Index(const domain::Context& ctx) {
  auto rows = repo_.MenuRepository->Find(ctx);
  if (!rows.ok()) return rows.err;
  std::vector<dto::MenuData> out;
  for (const auto& m : rows.value) out.push_back({m.code, m.title});
  return out;
}

}  // namespace service
