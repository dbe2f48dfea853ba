#pragma once
// Menu grants per role, kept in the general cache under "x-menu-" + role so
// the guards never read the tables.
#include <mutex>
#include <vector>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/role_menu.hpp"
#include "dto/role_menu.hpp"

namespace service {

class RoleMenuService {
 public:
  explicit RoleMenuService(container::Repository repo) : repo_(std::move(repo)) {}

  // Loads the grants of "EVAL", "EVIL" and "OPRA" into the cache.
  domain::Error Init(const domain::Context& ctx);
  // One entry per role present in the table, codes in table order.
  domain::Result<std::vector<dto::RoleMenuData>> Index(const domain::Context& ctx);
  // Replaces the role's grants in one transaction, then its cache entry.
  domain::Error Store(const domain::Context& ctx, const dto::RoleMenuData& req);

 private:
  domain::Error Cache(const domain::Context& ctx, const std::string& role, const std::vector<domain::RoleMenu>& rows);
  container::Repository repo_;
  // Keeps the cache entry in step with the table when two stores meet.
  std::mutex store_mu_;
};

}  // namespace service
