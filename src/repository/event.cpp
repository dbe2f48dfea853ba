/*
 * Stores and loads events by sending SQL either through the shared pool or on a transaction the
 * caller passes in. Reads start from one common SELECT and turn the rows into Event records, while
 * inserts and updates get their SQL and parameters from the record itself. Database errors are
 * handed back unchanged.
 */
#include "repository/event.hpp"

#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

using domain::Event;

class eventUjianRepository final : public EventRepository {
 public:
  explicit eventUjianRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Result<Event> FindById(const domain::Context& ctx, const std::string& id) override {
    auto rows = pool_->Query(ctx, Select() + " WHERE id = $1 LIMIT 1", db::P(id));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return Event{};
    return db::Scan<Event>(rows.value, 0);
  }
  // ANY only filters, so the ids {a, a, b} give a matching row once, and an unknown id is left out
  // without an error.
  domain::Result<std::vector<Event>> FindByIds(const domain::Context& ctx,
                                               const std::vector<std::string>& ids) override {
    if (ids.empty()) return std::vector<Event>{};
    return Many(ctx, Select() + " WHERE id = ANY($1::text[])", {db::ArrayParam(ids)});
  }
  domain::Result<std::vector<Event>> Find(const domain::Context& ctx) override {
    // PostgreSQL puts NULLs first in a descending sort, so a row without created_at would lead the
    // list.
    return Many(ctx, Select() + " ORDER BY created_at DESC", {});
  }
  domain::Error Save(const domain::Context& ctx, const Event& e) override {
    auto [sql, p] = db::InsertStatement("events", e);
    return pool_->Exec(ctx, sql, p).err;
  }
  domain::Error Update(const domain::Context& ctx, const Event& e) override {
    auto [sql, p] = db::UpdateStatement("events", e);
    return pool_->Exec(ctx, sql, p).err;
  }
  // Only the error is returned and the row count is dropped, so deleting an unknown id counts as
  // success.
  domain::Error DeleteById(const domain::Context& ctx, const std::string& id) override {
    return pool_->Exec(ctx, "DELETE FROM events WHERE id = $1", db::P(id)).err;
  }
  domain::Error DeleteAllTx(db::Tx& tx) override { return tx.Exec("DELETE FROM events").err; }
  domain::Error SaveAllTx(db::Tx& tx, const std::vector<Event>& rows) override {
    return SaveAllRowsTx(tx, "events", rows);
  }

 private:
  // The column list comes from the same type that Scan and ScanAll fill, which keeps the query and
  // the record in step.
  static std::string Select() { return "SELECT " + db::ColumnList<Event>() + " FROM events"; }
  domain::Result<std::vector<Event>> Many(const domain::Context& ctx, const std::string& sql, const db::Params& p) {
    auto rows = pool_->Query(ctx, sql, p);
    if (!rows.ok()) return rows.err;
    return db::ScanAll<Event>(rows.value);
  }
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<EventRepository> NewEventRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<eventUjianRepository>(std::move(pool));
}

}  // namespace repository
