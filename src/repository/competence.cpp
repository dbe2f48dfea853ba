/*
 * Manages competences and their items, two tables served by one repository with parallel sets of
 * methods. Each read hands its query result straight to Many or One, which pass an error on or
 * turn the rows into records, so the methods themselves hold little more than SQL. Single writes
 * build their statement from the record, and list inserts go through the shared bulk helper in the
 * caller's transaction. Lookups by a list of ids return early when the list is empty.
 */
#include "repository/competence.hpp"

#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

// Takes the whole query result, error included, so that a caller can wrap the query call directly.
// No rows give an empty list, which is distinct from an error.
template <class T>
domain::Result<std::vector<T>> Many(domain::Result<db::Rows> rows) {
  if (!rows.ok()) return rows.err;
  return db::ScanAll<T>(rows.value);
}

// A missing row is no error here: the caller gets a default-made record and has to look at its id
// to know whether something was found.
template <class T>
domain::Result<T> One(domain::Result<db::Rows> rows) {
  if (!rows.ok()) return rows.err;
  if (rows.value.Empty()) return T{};
  return db::Scan<T>(rows.value, 0);
}

class competenceRepository final : public CompetenceRepository {
 public:
  explicit competenceRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  // An empty created_by means no filter, not a search for rows with an empty creator. Both
  // branches keep the same order, newest first.
  domain::Result<std::vector<domain::Competence>> Find(const domain::Context& ctx, const QueryCompetence& q) override {
    if (q.created_by.empty())
      return Many<domain::Competence>(
          pool_->Query(ctx, "SELECT " + Cols() + " FROM competences ORDER BY created_at DESC"));
    return Many<domain::Competence>(pool_->Query(
        ctx, "SELECT " + Cols() + " FROM competences WHERE created_by = $1 ORDER BY created_at DESC",
        db::P(q.created_by)));
  }
  domain::Result<domain::Competence> FindById(const domain::Context& ctx, const std::string& id) override {
    return One<domain::Competence>(
        pool_->Query(ctx, "SELECT " + Cols() + " FROM competences WHERE id = $1 LIMIT 1", db::P(id)));
  }
  // No ORDER BY is given and unknown ids are left out, so results do not line up with the ids
  // passed in.
  domain::Result<std::vector<domain::Competence>> FindByIds(const domain::Context& ctx,
                                                            const std::vector<std::string>& ids) override {
    if (ids.empty()) return std::vector<domain::Competence>{};
    return Many<domain::Competence>(
        pool_->Query(ctx, "SELECT " + Cols() + " FROM competences WHERE id = ANY($1::text[])", {db::ArrayParam(ids)}));
  }
  domain::Error Save(const domain::Context& ctx, const domain::Competence& c) override {
    auto [sql, params] = db::InsertStatement("competences", c);
    return pool_->Exec(ctx, sql, params).err;
  }
  // The statement is built from the whole record, so load the row, change it and pass it back; a
  // record filled only in part would not do.
  domain::Error Update(const domain::Context& ctx, const domain::Competence& c) override {
    auto [sql, params] = db::UpdateStatement("competences", c);
    return pool_->Exec(ctx, sql, params).err;
  }
  // The statement names only "competences". Whatever happens to items that still refer to the row
  // is up to the table definitions.
  domain::Error DeleteById(const domain::Context& ctx, const std::string& id) override {
    return pool_->Exec(ctx, "DELETE FROM competences WHERE id = $1", db::P(id)).err;
  }
  domain::Error SaveTx(const domain::Context&, db::Tx& tx, const domain::Competence& c) override {
    auto [sql, params] = db::InsertStatement("competences", c);
    return tx.Exec(sql, params).err;
  }
  // Goes through the helper that keeps a long list within the bound-parameter limit, so callers
  // need not split it themselves.
  domain::Error SaveAllTx(const domain::Context&, db::Tx& tx, const std::vector<domain::Competence>& list) override {
    return SaveAllRowsTx(tx, "competences", list);
  }
  // Runs on the transaction in spite of the suffix: the context is ignored and nothing is final
  // until the caller commits.
  domain::Error DeleteAllCtx(const domain::Context&, db::Tx& tx) override {
    return tx.Exec("DELETE FROM competences").err;
  }

  domain::Result<std::vector<domain::CompetenceItem>> FindItems(const domain::Context& ctx) override {
    return Many<domain::CompetenceItem>(
        pool_->Query(ctx, "SELECT " + ItemCols() + " FROM competence_items ORDER BY created_at DESC"));
  }
  domain::Result<domain::CompetenceItem> FindItemById(const domain::Context& ctx, const std::string& id) override {
    return One<domain::CompetenceItem>(
        pool_->Query(ctx, "SELECT " + ItemCols() + " FROM competence_items WHERE id = $1 LIMIT 1", db::P(id)));
  }
  domain::Result<std::vector<domain::CompetenceItem>> FindItemByIds(const domain::Context& ctx,
                                                                    const std::vector<std::string>& ids) override {
    if (ids.empty()) return std::vector<domain::CompetenceItem>{};
    return Many<domain::CompetenceItem>(pool_->Query(
        ctx, "SELECT " + ItemCols() + " FROM competence_items WHERE id = ANY($1::text[])", {db::ArrayParam(ids)}));
  }
  // The order runs over the whole answer, oldest first, and not per competence. If X has items
  // from times 1 and 3 and Y one from time 2, they arrive as X, Y, X, so a caller that wants them
  // by competence has to group them.
  domain::Result<std::vector<domain::CompetenceItem>> FindItemByCompetence(
      const domain::Context& ctx, const std::vector<std::string>& competence_ids) override {
    if (competence_ids.empty()) return std::vector<domain::CompetenceItem>{};
    return Many<domain::CompetenceItem>(pool_->Query(ctx,
                                                     "SELECT " + ItemCols() +
                                                         " FROM competence_items WHERE competence_id = ANY($1::text[])"
                                                         " ORDER BY created_at ASC",
                                                     {db::ArrayParam(competence_ids)}));
  }
  domain::Error SaveItem(const domain::Context& ctx, const domain::CompetenceItem& item) override {
    auto [sql, params] = db::InsertStatement("competence_items", item);
    return pool_->Exec(ctx, sql, params).err;
  }
  // Items carry the id of their competence, so where the database enforces that link the
  // competences have to be inserted earlier in the same transaction.
  domain::Error SaveItemAllTx(const domain::Context&, db::Tx& tx,
                              const std::vector<domain::CompetenceItem>& items) override {
    return SaveAllRowsTx(tx, "competence_items", items);
  }
  domain::Error UpdateItem(const domain::Context& ctx, const domain::CompetenceItem& item) override {
    auto [sql, params] = db::UpdateStatement("competence_items", item);
    return pool_->Exec(ctx, sql, params).err;
  }
  // Same statement as UpdateItem, but sent on the caller's transaction, so several item changes
  // can succeed or fail together.
  domain::Error UpdateItemTx(const domain::Context&, db::Tx& tx, const domain::CompetenceItem& item) override {
    auto [sql, params] = db::UpdateStatement("competence_items", item);
    return tx.Exec(sql, params).err;
  }
  domain::Error DeleteItemById(const domain::Context& ctx, const std::string& id) override {
    return pool_->Exec(ctx, "DELETE FROM competence_items WHERE id = $1", db::P(id)).err;
  }
  // Clears items of all competences and leaves the "competences" rows alone; emptying both tables
  // takes DeleteAllCtx as well.
  domain::Error DeleteItemAllCtx(const domain::Context&, db::Tx& tx) override {
    return tx.Exec("DELETE FROM competence_items").err;
  }

 private:
  // Both column lists are derived from the record types that Many and One scan into, so a select
  // cannot drift from its record.
  static std::string Cols() { return db::ColumnList<domain::Competence>(); }
  static std::string ItemCols() { return db::ColumnList<domain::CompetenceItem>(); }
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<CompetenceRepository> NewCompetenceRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<competenceRepository>(std::move(pool));
}

}  // namespace repository
