/*
 * Lists and inserts the rows of "backups" through the pool it shares with its owner. Rows of a
 * query become records only after the query's error has been ruled out, and an insert hands back
 * just the error of its execution.
 */
#include "repository/backup.hpp"

#include "component/row.hpp"

namespace repository {
namespace {

class backupRepository final : public BackupRepository {
 public:
  explicit backupRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Result<std::vector<domain::Backup>> Find(const domain::Context& ctx) override {
    auto rows = pool_->Query(
        ctx, "SELECT " + db::ColumnList<domain::Backup>() + " FROM backups ORDER BY created_at DESC LIMIT 25", {});
    // A failed query leaves here with its own error, so an empty list means the table has no rows.
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::Backup>(rows.value);
  }
  domain::Error Save(const domain::Context& ctx, const domain::Backup& b) override {
    auto [sql, params] = db::InsertStatement("backups", b);
    return pool_->Exec(ctx, sql, params).err;
  }

 private:
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<BackupRepository> NewBackupRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<backupRepository>(std::move(pool));
}

}  // namespace repository
