/*
 * Stores, lists and deletes the shortcuts of a user, one pool statement per call. Columns and
 * insert parameters are derived from domain::Shortcut, so this code names just the columns it
 * filters on.
 */
#include "repository/shortcut.hpp"

#include "component/row.hpp"

namespace repository {
namespace {

class shortcutRepository final : public ShortcutRepository {
 public:
  explicit shortcutRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  // Both columns must match, so an id that belongs to another user deletes nothing. That case
  // returns no error, just like an unknown id.
  domain::Error DeleteByIdAndUserId(const domain::Context& ctx, const std::string& id, const std::string& user_id) override {
    return pool_->Exec(ctx, "DELETE FROM shortcuts WHERE id = $1 AND user_id = $2", db::P(id, user_id)).err;
  }

  domain::Result<std::vector<domain::Shortcut>> FindByUserId(const domain::Context& ctx, const std::string& user_id) override {
    auto rows = pool_->Query(ctx, "SELECT " + db::ColumnList<domain::Shortcut>() + " FROM shortcuts WHERE user_id = $1",
                             db::P(user_id));
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::Shortcut>(rows.value);
  }

  // A plain insert without a conflict clause: a row that breaks a unique constraint comes back as
  // an error and replaces nothing.
  domain::Error Save(const domain::Context& ctx, const domain::Shortcut& s) override {
    auto [sql, params] = db::InsertStatement("shortcuts", s);
    return pool_->Exec(ctx, sql, params).err;
  }

 private:
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<ShortcutRepository> NewShortcutRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<shortcutRepository>(std::move(pool));
}

}  // namespace repository
