/*
 * Interface for storing which menu codes belong to which role code, with a factory for the
 * pool-backed implementation. Methods taking a context work on their own, while those taking a
 * db::Tx become part of the caller's transaction and last only if it commits.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/role_menu.hpp"

namespace db {
// Forward declarations are enough, as Pool and Tx appear here only behind a pointer or a
// reference.
class Pool;
class Tx;
}  // namespace db

namespace repository {

class RoleMenuRepository {
 public:
  virtual ~RoleMenuRepository() = default;
  // Every grant ordered by role code (table order inside a role).
  virtual domain::Result<std::vector<domain::RoleMenu>> Find(const domain::Context& ctx) = 0;
  // Rows come in no defined order, unlike Find.
  virtual domain::Result<std::vector<domain::RoleMenu>> FindByRole(const domain::Context& ctx,
                                                                   const std::string& role) = 0;
  // Adds to the grants already stored; it does not replace them.
  virtual domain::Error Save(const domain::Context& ctx, const std::vector<domain::RoleMenu>& grants) = 0;
  virtual domain::Error Delete(const domain::Context& ctx, const std::string& role) = 0;
  // The same inside a transaction.
  virtual domain::Result<std::vector<domain::RoleMenu>> FindByRoleTx(db::Tx& tx, const std::string& role) = 0;
  virtual domain::Error SaveTx(db::Tx& tx, const std::vector<domain::RoleMenu>& grants) = 0;
  // Call it before SaveTx when replacing a role's grants, or the new rows are deleted too.
  virtual domain::Error DeleteTx(db::Tx& tx, const std::string& role) = 0;
  virtual domain::Error SaveAllTx(const domain::Context& ctx, db::Tx& tx,
                                  const std::vector<domain::RoleMenu>& grants) = 0;
  // Empties the table for all roles, not just one.
  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
};

std::shared_ptr<RoleMenuRepository> NewRoleMenuRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
