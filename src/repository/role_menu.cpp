/*
 * Keeps the pairs of role code and menu code in table "role_menus". Most operations come in two
 * forms: one runs on the pool by itself, the other on a transaction the caller holds, so that
 * several steps take effect together. Saving only adds rows; replacing a role's pairs therefore
 * means deleting the role's rows first and inserting the new ones after, within one transaction.
 */
#include "repository/role_menu.hpp"

#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

// Shared by the reads, which append their own WHERE or ORDER BY; hence the leading space in each
// suffix.
constexpr const char* kSelect = "SELECT role_code, menu_code FROM role_menus";

class roleMenuRepository final : public RoleMenuRepository {
 public:
  explicit roleMenuRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Result<std::vector<domain::RoleMenu>> Find(const domain::Context& ctx) override {
    // The std::string wrapper is needed because two C strings cannot be joined with +. Sorting by
    // id works although id is not among the selected columns.
    auto rows = pool_->Query(ctx, std::string(kSelect) + " ORDER BY role_code ASC, id ASC");
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::RoleMenu>(rows.value);
  }
  domain::Result<std::vector<domain::RoleMenu>> FindByRole(const domain::Context& ctx,
                                                           const std::string& role) override {
    auto rows = pool_->Query(ctx, std::string(kSelect) + " WHERE role_code = $1", db::P(role));
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::RoleMenu>(rows.value);
  }
  domain::Error Save(const domain::Context& ctx, const std::vector<domain::RoleMenu>& grants) override {
    return SaveAllRows(*pool_, ctx, "role_menus", grants);
  }
  // A role without rows is no error: the DELETE matches nothing, and only the error is passed on,
  // not the number of rows removed.
  domain::Error Delete(const domain::Context& ctx, const std::string& role) override {
    return pool_->Exec(ctx, "DELETE FROM role_menus WHERE role_code = $1", db::P(role)).err;
  }
  // Reading through `tx` also sees rows this transaction has inserted or deleted but not yet
  // committed.
  domain::Result<std::vector<domain::RoleMenu>> FindByRoleTx(db::Tx& tx, const std::string& role) override {
    auto rows = tx.Query(std::string(kSelect) + " WHERE role_code = $1", db::P(role));
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::RoleMenu>(rows.value);
  }
  domain::Error SaveTx(db::Tx& tx, const std::vector<domain::RoleMenu>& grants) override {
    return SaveAllRowsTx(tx, "role_menus", grants);
  }
  domain::Error DeleteTx(db::Tx& tx, const std::string& role) override {
    return tx.Exec("DELETE FROM role_menus WHERE role_code = $1", db::P(role)).err;
  }
  // The context is left unnamed because it is not used; the work is exactly that of SaveTx.
  domain::Error SaveAllTx(const domain::Context&, db::Tx& tx, const std::vector<domain::RoleMenu>& grants) override {
    return SaveTx(tx, grants);
  }
  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override {
    return tx.Exec("DELETE FROM role_menus").err;
  }

 private:
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<RoleMenuRepository> NewRoleMenuRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<roleMenuRepository>(std::move(pool));
}

}  // namespace repository
