/*
 * Reads and writes the "medias" table, where rows are looked up by their parent. Statements are
 * generated from the record type and the one table name, and the three readers share the SELECT
 * built at the end of the class. Save and the readers use the pool, while the Tx methods use the
 * caller's transaction and do not commit.
 */
#include "repository/media.hpp"

#include "component/db.hpp"
#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

constexpr std::string_view kMediaTable = "medias";

class mediaRepository final : public MediaRepository {
 public:
  explicit mediaRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error Save(const domain::Context& ctx, const domain::Media& media) override {
    auto [sql, params] = db::InsertStatement(kMediaTable, media);
    return pool_->Exec(ctx, sql, params).err;
  }

  domain::Error SaveTx(const domain::Context&, db::Tx& tx, const domain::Media& media) override {
    auto [sql, params] = db::InsertStatement(kMediaTable, media);
    return tx.Exec(sql, params).err;
  }

  domain::Error SaveAllTx(const domain::Context&, db::Tx& tx, const std::vector<domain::Media>& medias) override {
    return SaveAllRowsTx(tx, kMediaTable, medias);
  }

  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override {
    // There is no WHERE clause, so the table is emptied; a rollback by the caller brings the rows
    // back.
    return tx.Exec("DELETE FROM " + db::Ident(kMediaTable)).err;
  }

  domain::Result<domain::Media> FindByParentId(const domain::Context& ctx, const std::string& parent_id) override {
    auto rows = pool_->Query(ctx, Select() + " WHERE parent_id = $1 LIMIT 1", db::P(parent_id));
    if (!rows.ok()) return rows.err;
    // No child row is a success with a default record.
    if (rows.value.Empty()) return domain::Media{};
    return db::Scan<domain::Media>(rows.value, 0);
  }

  domain::Result<std::vector<domain::Media>> FindByParentIds(const domain::Context& ctx,
                                                             const std::vector<std::string>& parent_ids) override {
    // An empty list skips the query. Otherwise children of different parents arrive mixed, and a
    // parent without children has no entry, so callers must group the rows themselves.
    if (parent_ids.empty()) return std::vector<domain::Media>{};
    auto rows = pool_->Query(ctx, Select() + " WHERE parent_id = ANY($1::text[])", {db::ArrayParam(parent_ids)});
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::Media>(rows.value);
  }

  domain::Result<std::vector<domain::Media>> Find(const domain::Context& ctx) override {
    auto rows = pool_->Query(ctx, Select());
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::Media>(rows.value);
  }

 private:
  static std::string Select() { return "SELECT " + db::ColumnList<domain::Media>() + " FROM " + db::Ident(kMediaTable); }

  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<MediaRepository> NewMediaRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<mediaRepository>(std::move(pool));
}

}  // namespace repository
