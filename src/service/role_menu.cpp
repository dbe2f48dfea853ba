/*
 * Keeps a cached copy of the menu grants each role has in the table. Init and Store both end in
 * Cache, so an entry has the same JSON form whichever of them wrote it. Store changes the table
 * first and the cache after the commit, holding one mutex across both steps. Index answers from
 * the table and does not touch the cache.
 */
#include "service/role_menu.hpp"

#include "component/cache.hpp"
#include "component/db.hpp"
#include "repository/role_menu.hpp"
#include "service/auth.hpp"
#include "util/log.hpp"

namespace service {

domain::Error RoleMenuService::Cache(const domain::Context& ctx, const std::string& role,
                                     const std::vector<domain::RoleMenu>& rows) {
  // Menu codes become keys, so a grant listed twice counts once: codes a, b, a give
  // {"a":true,"b":true}. A role without grants is stored as {} and still gets an entry.
  util::SortedJson obj = util::SortedJson::object();
  for (const auto& r : rows) obj[r.menu_code] = true;
  // The entry lives 24 * 360 = 8640 hours, which is 360 days, counted anew from each Init or
  // Store.
  if (auto err = repo_.CacheGeneralRepository->Set(MenuCacheKey(role), util::Dump(obj),
                                                   std::chrono::hours(24 * 360))) {
    return util::Logged(ctx, "[ID:201321-1-420023]", err);
  }
  return {};
}

domain::Error RoleMenuService::Init(const domain::Context& ctx) {
  for (const char* role : {"EVAL", "EVIL", "OPRA"}) {
    auto rows = repo_.RoleMenuRepository->FindByRole(ctx, role);
    if (!rows.ok()) return util::Logged(ctx, "[ID:201321-1-400023]", rows.err);
    if (auto err = Cache(ctx, role, rows.value)) return err;
  }
  return {};
}

domain::Result<std::vector<dto::RoleMenuData>> RoleMenuService::Index(const domain::Context& ctx) {
  auto rows = repo_.RoleMenuRepository->Find(ctx);
  if (!rows.ok()) return rows.err;
  std::vector<dto::RoleMenuData> out;
  for (const auto& r : rows.value) {
    // Only the last entry is compared, so the rows of one role must come next to each other. Rows
    // A/x, A/y, B/x give two entries; A, B, A would give A twice.
    if (out.empty() || out.back().code != r.role_code) out.push_back({r.role_code, {}});
    out.back().menus.push_back(r.menu_code);
  }
  return out;
}

domain::Error RoleMenuService::Store(const domain::Context& ctx, const dto::RoleMenuData& req) {
  std::vector<domain::RoleMenu> grants;
  for (const auto& m : req.menus) grants.push_back({req.code, m});

  // Held until the cache is written. Otherwise two stores of one role could commit in one order
  // and write the cache in the other.
  std::lock_guard lock(store_mu_);
  // One transaction: a failure leaves the old grants in the table, and the
  // cache is written only after the commit.
  auto tx = repo_.DbRepository->Begin(ctx);
  if (!tx.ok()) return util::Logged(ctx, "[ID:201321-1-390023]", tx.err);
  if (auto err = repo_.RoleMenuRepository->DeleteTx(tx.value, req.code)) {
    return util::Logged(ctx, "[ID:201321-1-390023]", err);
  }
  if (auto err = repo_.RoleMenuRepository->SaveTx(tx.value, grants)) {
    return util::Logged(ctx, "[ID:201321-1-380023]", err);
  }
  // Read inside the transaction, so it sees the delete and insert above before they are committed.
  auto rows = repo_.RoleMenuRepository->FindByRoleTx(tx.value, req.code);
  if (!rows.ok()) return util::Logged(ctx, "[ID:201321-1-400023]", rows.err);
  if (auto err = tx.value.Commit()) return util::Logged(ctx, "[ID:201321-1-400023]", err);
  // An error from here comes after the commit: the table already holds the new grants.
  return Cache(ctx, req.code, rows.value);
}

}  // namespace service
