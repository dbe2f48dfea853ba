/*
 * Runs the SQL for the schedules in "jadwals" and their participant lists in "jadwals_peserta",
 * with one repository class for each and no state but the shared pool. Pool reads go through Many
 * or One, which run the query, pass a failure on and scan the rows; single-statement writes on the
 * pool go through Done. The Tx methods bypass these helpers, which work on a pool or its result,
 * and use the caller's transaction directly. Caller values travel as parameters and are not pasted
 * into the SQL text.
 */
#include "repository/jadwal.hpp"

#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

// Shared by both repositories. T must be spelled out at the call, since no argument carries it,
// and it has to match the column list in the statement.
template <class T>
domain::Result<std::vector<T>> Many(db::Pool& pool, const domain::Context& ctx, const std::string& sql,
                                    const db::Params& p) {
  auto rows = pool.Query(ctx, sql, p);
  if (!rows.ok()) return rows.err;
  return db::ScanAll<T>(rows.value);
}

// Scans row 0 and ignores the rest, which is why the statements passed in end in LIMIT 1.
template <class T>
domain::Result<T> One(db::Pool& pool, const domain::Context& ctx, const std::string& sql, const db::Params& p) {
  auto rows = pool.Query(ctx, sql, p);
  if (!rows.ok()) return rows.err;
  if (rows.value.Empty()) return T{};
  return db::Scan<T>(rows.value, 0);
}

// Keeps the error and drops the row count, so an update or delete that hits no row counts as
// success.
domain::Error Done(const domain::Result<long long>& r) { return r.err; }

class jadwalRepository final : public JadwalRepository {
 public:
  explicit jadwalRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Result<std::vector<domain::Jadwal>> Find(const domain::Context& ctx, const domain::QueryJadwal& q) override {
    std::string where;
    db::Params params;
    // The value goes in first because its placeholder number is the new size of params. With just
    // created_by and end_date given, the text becomes " WHERE created_by = $1 AND tanggal <= $2";
    // with no filter it stays empty and all rows match.
    auto add = [&](const std::string& cond, const std::string& value) {
      params.push_back(value);
      where += (where.empty() ? " WHERE " : " AND ") + cond + "$" + std::to_string(params.size());
    };
    if (!q.created_by.empty()) add("created_by = ", q.created_by);
    // A negative status means "no filter"; 0 is a real value and does filter.
    if (q.status >= 0) add("status_ujian = ", std::to_string(q.status));
    // Dates are year-month-day texts, so text order is day order.
    if (!q.start_date.empty()) add("tanggal >= ", q.start_date);
    // Both bounds are inclusive: the same day as start and end gives the schedules of that day.
    if (!q.end_date.empty()) add("tanggal <= ", q.end_date);
    return Many<domain::Jadwal>(*pool_, ctx, Select() + where + " ORDER BY created_at DESC", params);
  }
  domain::Result<std::vector<domain::Jadwal>> FindActive(const domain::Context& ctx) override {
    return Many<domain::Jadwal>(*pool_, ctx, Select() + " WHERE status_ujian = $1 ORDER BY created_at DESC",
                                db::P(domain::kJadwalStatusActive));
  }
  domain::Result<domain::Jadwal> FindById(const domain::Context& ctx, const std::string& id) override {
    return One<domain::Jadwal>(*pool_, ctx, Select() + " WHERE id = $1 LIMIT 1", db::P(id));
  }
  // The answer follows the table, not the list: unknown ids are left out, an id given twice yields
  // one row, and the order of the ids is not kept.
  domain::Result<std::vector<domain::Jadwal>> FindByIds(const domain::Context& ctx,
                                                        const std::vector<std::string>& ids) override {
    if (ids.empty()) return std::vector<domain::Jadwal>{};
    return Many<domain::Jadwal>(*pool_, ctx, Select() + " WHERE id = ANY($1::text[])", {db::ArrayParam(ids)});
  }
  domain::Result<std::vector<domain::Jadwal>> FindByEventIds(const domain::Context& ctx,
                                                             const std::vector<std::string>& event_ids) override {
    if (event_ids.empty()) return std::vector<domain::Jadwal>{};
    return Many<domain::Jadwal>(*pool_, ctx, Select() + " WHERE event_id = ANY($1::text[])",
                                {db::ArrayParam(event_ids)});
  }
  // Both conditions must hold, so ids that belong to another event are silently missing from the
  // answer.
  domain::Result<std::vector<domain::Jadwal>> FindByIdsAndEventId(const domain::Context& ctx,
                                                                  const std::vector<std::string>& ids,
                                                                  const std::string& event_id) override {
    if (ids.empty()) return std::vector<domain::Jadwal>{};
    return Many<domain::Jadwal>(*pool_, ctx, Select() + " WHERE id = ANY($1::text[]) AND event_id = $2",
                                {db::ArrayParam(ids), event_id});
  }
  domain::Error Save(const domain::Context& ctx, const domain::Jadwal& j) override {
    auto [sql, p] = db::InsertStatement("jadwals", j);
    return Done(pool_->Exec(ctx, sql, p));
  }
  domain::Error Update(const domain::Context& ctx, const domain::Jadwal& j) override {
    auto [sql, p] = db::UpdateStatement("jadwals", j);
    return Done(pool_->Exec(ctx, sql, p));
  }
  domain::Error DeleteById(const domain::Context& ctx, const std::string& id) override {
    return Done(pool_->Exec(ctx, "DELETE FROM jadwals WHERE id = $1", db::P(id)));
  }
  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override { return tx.Exec("DELETE FROM jadwals").err; }
  domain::Error DeleteAll(const domain::Context& ctx) override {
    return Done(pool_->Exec(ctx, "DELETE FROM jadwals"));
  }
  // The lock lasts as long as the transaction, so the read, the change and UpdateTx must share one
  // tx. An empty record means that nothing was locked.
  domain::Result<domain::Jadwal> FindByIdForUpdateTx(db::Tx& tx, const std::string& id) override {
    auto rows = tx.Query(Select() + " WHERE id = $1 LIMIT 1 FOR UPDATE", db::P(id));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::Jadwal{};
    return db::Scan<domain::Jadwal>(rows.value, 0);
  }
  // Writes the whole record back. Start from the row read by FindByIdForUpdateTx in the same
  // transaction; an older copy would overwrite what others changed since.
  domain::Error UpdateTx(db::Tx& tx, const domain::Jadwal& j) override {
    auto [sql, p] = db::UpdateStatement("jadwals", j);
    return tx.Exec(sql, p).err;
  }

 private:
  static std::string Select() { return "SELECT " + db::ColumnList<domain::Jadwal>() + " FROM jadwals"; }
  std::shared_ptr<db::Pool> pool_;
};

class jadwalPesertaRepository final : public JadwalPesertaRepository {
 public:
  explicit jadwalPesertaRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::JadwalPeserta>& rows) override {
    // PostgreSQL accepts this conflict target only if a unique index covers exactly these two
    // columns. A pair that occurs twice within rows is also stored once and raises no error.
    return SaveAllRows(*pool_, ctx, "jadwals_peserta", rows, " ON CONFLICT (jadwal_id, peserta_id) DO NOTHING");
  }
  domain::Error DeleteByIds(const domain::Context& ctx, const std::vector<std::string>& ids) override {
    // Nothing to delete is a success and costs no query.
    if (ids.empty()) return {};
    return Done(pool_->Exec(ctx, "DELETE FROM jadwals_peserta WHERE id = ANY($1::text[])", {db::ArrayParam(ids)}));
  }
  domain::Result<std::vector<domain::JadwalPeserta>> FindByJadwalIds(
      const domain::Context& ctx, const std::vector<std::string>& jadwal_ids) override {
    if (jadwal_ids.empty()) return std::vector<domain::JadwalPeserta>{};
    return Many<domain::JadwalPeserta>(*pool_, ctx, Select() + " WHERE jadwal_id = ANY($1::text[])",
                                       {db::ArrayParam(jadwal_ids)});
  }
  domain::Result<domain::JadwalPeserta> FindByJadwalAndPeserta(const domain::Context& ctx,
                                                               const std::string& jadwal_id,
                                                               const std::string& peserta_id) override {
    // Both ids are needed to name one entry; either alone can match many rows.
    return One<domain::JadwalPeserta>(*pool_, ctx, Select() + " WHERE jadwal_id = $1 AND peserta_id = $2 LIMIT 1",
                                      db::P(jadwal_id, peserta_id));
  }
  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override { return tx.Exec("DELETE FROM jadwals_peserta").err; }
  domain::Error DeleteAll(const domain::Context& ctx) override {
    return Done(pool_->Exec(ctx, "DELETE FROM jadwals_peserta"));
  }

 private:
  static std::string Select() {
    return "SELECT " + db::ColumnList<domain::JadwalPeserta>() + " FROM jadwals_peserta";
  }
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<JadwalRepository> NewJadwalRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<jadwalRepository>(std::move(pool));
}
std::shared_ptr<JadwalPesertaRepository> NewJadwalPesertaRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<jadwalPesertaRepository>(std::move(pool));
}

}  // namespace repository
