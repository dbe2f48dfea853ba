/*
 * Reads, pages, inserts and deletes rows of sesi_schedules. Each read adds a condition to Select
 * and goes through Many for a list or One for a single record, so errors and empty results are
 * handled in those two places. Inserts pass kConflict to the shared save helpers. Methods that
 * take a db::Tx leave the commit to the caller, while the others work through the pool.
 */
#include "repository/sesi_schedule.hpp"

#include "component/paginate.hpp"
#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

using domain::SesiSchedule;
// PostgreSQL accepts this conflict target only if a unique index covers exactly these two columns,
// so the clause and the index must change together. A row that already exists keeps its old
// values, and skipping it is not an error.
constexpr const char* kConflict = " ON CONFLICT (jadwal_id, student_id) DO NOTHING";

class sesiScheduleRepository final : public SesiScheduleRepository {
 public:
  explicit sesiScheduleRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error DeleteAllTx(db::Tx& tx) override { return tx.Exec("DELETE FROM sesi_schedules").err; }
  domain::Error DeleteById(const domain::Context& ctx, const std::string& id) override {
    return pool_->Exec(ctx, "DELETE FROM sesi_schedules WHERE id = $1", db::P(id)).err;
  }
  domain::Error DeleteByJadwal(const domain::Context& ctx, const std::string& jadwal_id) override {
    return pool_->Exec(ctx, "DELETE FROM sesi_schedules WHERE jadwal_id = $1", db::P(jadwal_id)).err;
  }
  // Same statement as DeleteByJadwal, but undone if the caller's transaction rolls back, so it can
  // be combined with SaveAllTx to replace a schedule's rows in one step.
  domain::Error DeleteByJadwalTx(db::Tx& tx, const std::string& jadwal_id) override {
    return tx.Exec("DELETE FROM sesi_schedules WHERE jadwal_id = $1", db::P(jadwal_id)).err;
  }
  domain::Result<std::vector<SesiSchedule>> Find(const domain::Context& ctx) override {
    return Many(ctx, Select(), {});
  }
  domain::Result<SesiSchedule> FindById(const domain::Context& ctx, const std::string& id) override {
    return One(ctx, Select() + " WHERE id = $1 LIMIT 1", db::P(id));
  }
  domain::Result<SesiSchedule> FindByJadwalAndStudent(const domain::Context& ctx, const std::string& jadwal_id,
                                                      const std::string& student_id) override {
    return One(ctx, Select() + " WHERE jadwal_id = $1 AND student_id = $2 LIMIT 1", db::P(jadwal_id, student_id));
  }
  domain::Result<std::vector<SesiSchedule>> FindByJadwalId(const domain::Context& ctx,
                                                           const std::string& jadwal_id) override {
    return Many(ctx, Select() + " WHERE jadwal_id = $1", db::P(jadwal_id));
  }
  // Matches any listed schedule combined with any listed student: 2 schedules and 3 students can
  // give up to 6 rows. Pairs without a row are left out, and the rows come in no set order.
  domain::Result<std::vector<SesiSchedule>> FindByStudentsAndJadwals(
      const domain::Context& ctx, const std::vector<std::string>& student_ids,
      const std::vector<std::string>& jadwal_ids) override {
    // One empty list already rules out every pair, so no query is sent.
    if (student_ids.empty() || jadwal_ids.empty()) return std::vector<SesiSchedule>{};
    return Many(ctx, Select() + " WHERE jadwal_id = ANY($1::text[]) AND student_id = ANY($2::text[])",
                {db::ArrayParam(jadwal_ids), db::ArrayParam(student_ids)});
  }
  domain::Result<dto::Pagination<SesiSchedule>> Paginate(const domain::Context& ctx,
                                                         const QuerySesiSchedule& q) override {
    auto w = dto::PageWindow::Of(q.pagination.page, q.pagination.perPage);
    // The condition's $1 and $2 follow the order of the arguments to db::P, so the two must be
    // changed together. The lambda holds ctx by reference and therefore must not outlive this
    // call.
    return db::PageQuery<SesiSchedule>(
        *pool_, ctx, Select(), "sesi_schedules", " WHERE jadwal_id = $1 AND sesi = $2", " ORDER BY created_at DESC",
        db::P(q.JadwalId, q.Sesi), w, dto::ToRule::kOffsetPlusRows,
        [&](const std::string& sql, const db::Params& p) { return Many(ctx, sql, p); });
  }
  domain::Error Save(const domain::Context& ctx, const std::vector<SesiSchedule>& rows) override {
    return SaveAllRows(*pool_, ctx, "sesi_schedules", rows, kConflict);
  }
  domain::Error SaveAllTx(db::Tx& tx, const std::vector<SesiSchedule>& rows) override {
    return SaveAllRowsTx(tx, "sesi_schedules", rows, kConflict);
  }

 private:
  // The columns are derived from the same type that the scan fills, so the query and the record
  // stay in step when the type changes.
  static std::string Select() { return "SELECT " + db::ColumnList<SesiSchedule>() + " FROM sesi_schedules"; }
  domain::Result<std::vector<SesiSchedule>> Many(const domain::Context& ctx, const std::string& sql,
                                                 const db::Params& p) {
    auto rows = pool_->Query(ctx, sql, p);
    if (!rows.ok()) return rows.err;
    return db::ScanAll<SesiSchedule>(rows.value);
  }
  // Tells a failed query from a missing row: the first returns the error, the second a default
  // record with no error. Callers have to look at the record itself to learn whether a row was
  // found.
  domain::Result<SesiSchedule> One(const domain::Context& ctx, const std::string& sql, const db::Params& p) {
    auto rows = pool_->Query(ctx, sql, p);
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return SesiSchedule{};
    return db::Scan<SesiSchedule>(rows.value, 0);
  }
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<SesiScheduleRepository> NewSesiScheduleRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<sesiScheduleRepository>(std::move(pool));
}

}  // namespace repository
