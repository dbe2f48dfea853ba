/*
 * Keeps groups, which form a tree through parent_id, in one table. Each method builds its SQL and
 * runs it on the pool, or on the caller's transaction in the Tx variants, which neither commit nor
 * roll back. Reads go through two private helpers, one for lists and one for single rows, so error
 * handling and the empty record are decided in one place.
 */
#include "repository/group.hpp"

#include "component/db.hpp"
#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

// The bare name, for the helpers that build statements. The handwritten SQL spells the table out
// with its quotes, so a rename has to touch both.
constexpr std::string_view kGroupTable = "groups";

class groupRepository final : public GroupRepository {
 public:
  explicit groupRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override { return tx.Exec("DELETE FROM \"groups\"").err; }

  // The early return gives a default Error, which means success. Ids that match no row are ignored
  // too, since the count isn't reported.
  domain::Error DeleteByIds(const domain::Context& ctx, const std::vector<std::string>& ids) override {
    if (ids.empty()) return {};
    return pool_->Exec(ctx, "DELETE FROM \"groups\" WHERE id = ANY($1::text[])", {db::ArrayParam(ids)}).err;
  }

  domain::Error DeleteByIdsTx(const domain::Context&, db::Tx& tx, const std::vector<std::string>& ids) override {
    if (ids.empty()) return {};
    return tx.Exec("DELETE FROM \"groups\" WHERE id = ANY($1::text[])", {db::ArrayParam(ids)}).err;
  }

  // Matches direct children only. With A above B and B above C, calling this for A selects B but
  // not C, so a caller that wants the whole subtree has to collect the deeper ids itself.
  domain::Error DeleteByParentId(const domain::Context& ctx, const std::string& parent_id) override {
    return pool_->Exec(ctx, "DELETE FROM \"groups\" WHERE parent_id = $1", db::P(parent_id)).err;
  }

  domain::Error DeleteByParentIdTx(const domain::Context&, db::Tx& tx, const std::string& parent_id) override {
    return tx.Exec("DELETE FROM \"groups\" WHERE parent_id = $1", db::P(parent_id)).err;
  }

  domain::Result<std::vector<domain::Group>> Find(const domain::Context& ctx) override {
    // The id settles ties, so groups created at the same moment keep the same order from one call
    // to the next.
    return List(ctx, Select() + " ORDER BY created_at ASC, id ASC", {});
  }

  domain::Result<domain::Group> FindById(const domain::Context& ctx, const std::string& id) override {
    return One(ctx, Select() + " WHERE id = $1 LIMIT 1", db::P(id));
  }

  domain::Result<std::vector<domain::Group>> FindByIds(const domain::Context& ctx,
                                                       const std::vector<std::string>& ids) override {
    if (ids.empty()) return std::vector<domain::Group>{};
    return List(ctx, Select() + " WHERE id = ANY($1::text[])", {db::ArrayParam(ids)});
  }

  domain::Result<domain::Group> FindByName(const domain::Context& ctx, const std::string& name) override {
    return One(ctx, Select() + " WHERE name = $1 LIMIT 1", db::P(name));
  }

  domain::Result<std::vector<domain::Group>> FindByParentId(const domain::Context& ctx,
                                                            const std::string& parent_id) override {
    return List(ctx, Select() + " WHERE parent_id = $1", db::P(parent_id));
  }

  // Opens on the pool, so it can't be part of a caller's larger transaction; SaveAllTx is the one
  // to use there.
  domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::Group>& list) override {
    return SaveAllRows(*pool_, ctx, kGroupTable, list);
  }

  domain::Error SaveAllTx(const domain::Context&, db::Tx& tx, const std::vector<domain::Group>& list) override {
    return SaveAllRowsTx(tx, kGroupTable, list);
  }

  // An id that no longer exists changes nothing and still returns success, because only the error
  // is passed on.
  domain::Error Update(const domain::Context& ctx, const domain::Group& g) override {
    auto [sql, params] = db::UpdateStatement(kGroupTable, g);
    return pool_->Exec(ctx, sql, params).err;
  }

 private:
  static std::string Select() { return "SELECT " + db::ColumnList<domain::Group>() + " FROM \"groups\""; }

  domain::Result<std::vector<domain::Group>> List(const domain::Context& ctx, const std::string& sql,
                                                  const db::Params& params) {
    auto rows = pool_->Query(ctx, sql, params);
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::Group>(rows.value);
  }

  // The emptiness check has to come before Scan, which reads row 0. Callers tell "not found" from
  // a failure by the empty record with no error.
  domain::Result<domain::Group> One(const domain::Context& ctx, const std::string& sql, const db::Params& params) {
    auto rows = pool_->Query(ctx, sql, params);
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::Group{};
    return db::Scan<domain::Group>(rows.value, 0);
  }

  // Shared ownership keeps the pool alive for as long as this repository exists.
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<GroupRepository> NewGroupRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<groupRepository>(std::move(pool));
}

}  // namespace repository
