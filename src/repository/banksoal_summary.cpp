/*
 * Computes a bank's statistics from its sessions and results and stores them as a row of
 * "banksoal_summaries". A regeneration inside one transaction takes the lock first, then computes
 * the aggregate, looks up the stored row, and inserts or updates depending on whether one was
 * found. The stored row and the aggregate are both read into the same record type, and the plain
 * lookups use the pool instead of a transaction.
 */
#include "repository/banksoal_summary.hpp"

#include "component/db.hpp"
#include "component/row.hpp"

namespace repository {
namespace {

constexpr std::string_view kBanksoalSummaryTable = "banksoal_summaries";

// Sample standard deviations are NULL below two values, and every aggregate
// is NULL over no rows: all of them read as 0.
constexpr const char* kSummarySql = R"(
SELECT s.total_done, s.total_schedule,
       d.avg_duration, d.ds_duration, d.lowest_duration, d.highest_duration,
       r.avg_result, r.ds_result, r.lowest_result, r.highest_result,
       r.avg_point, r.ds_point, r.max_point, r.lowest_point, r.highest_point
FROM (SELECT count(*) AS total_done, count(DISTINCT jadwal_id) AS total_schedule
      FROM siswa_ujians WHERE banksoal_id = $1) s
CROSS JOIN (
  SELECT COALESCE(avg(w), 0)::float8 AS avg_duration,
         COALESCE(stddev(w), 0)::float8 AS ds_duration,
         COALESCE(min(w), 0) AS lowest_duration,
         COALESCE(max(w), 0) AS highest_duration
  FROM (SELECT j.lama - u.sisa_waktu AS w
        FROM siswa_ujians u JOIN jadwals j ON j.id = u.jadwal_id
        WHERE u.banksoal_id = $1) t) d
CROSS JOIN (
  SELECT COALESCE(avg(check_point), 0)::float8 AS avg_result,
         COALESCE(stddev(check_point), 0)::float8 AS ds_result,
         COALESCE(min(check_point), 0)::float8 AS lowest_result,
         COALESCE(max(check_point), 0)::float8 AS highest_result,
         COALESCE(avg(p), 0)::float8 AS avg_point,
         COALESCE(stddev(p), 0)::float8 AS ds_point,
         COALESCE(avg(check_point_max), 0)::float8 AS max_point,
         COALESCE(min(p), 0)::float8 AS lowest_point,
         COALESCE(max(p), 0)::float8 AS highest_point
  FROM (SELECT check_point, check_point_max, check_point_manual + check_point_auto AS p
        FROM hasil_ujians WHERE banksoal_id = $1) h) r
)";

class banksoalSummaryRepository final : public BanksoalSummaryRepository {
 public:
  explicit banksoalSummaryRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error SaveTx(const domain::Context&, db::Tx& tx, const domain::BanksoalSummary& s) override {
    auto [sql, params] = db::InsertStatement(kBanksoalSummaryTable, s);
    return tx.Exec(sql, params).err;
  }

  // The row is found by the record's id. A record fresh from GetSummaryTx carries none, so the
  // caller fills in the id and the bank before passing it here.
  domain::Error UpdateTx(const domain::Context&, db::Tx& tx, const domain::BanksoalSummary& s) override {
    auto [sql, params] = db::UpdateStatement(kBanksoalSummaryTable, s);
    return tx.Exec(sql, params).err;
  }

  domain::Result<domain::BanksoalSummary> FindByBanksoalId(const domain::Context& ctx,
                                                           const std::string& banksoal_id) override {
    auto rows = pool_->Query(ctx, Select() + " WHERE banksoal_id = $1 LIMIT 1", db::P(banksoal_id));
    if (!rows.ok()) return rows.err;
    return First(rows.value);
  }

  // Runs on the caller's transaction, so it also sees a row that the same transaction has written
  // but not yet committed.
  domain::Result<domain::BanksoalSummary> FindByBanksoalIdTx(const domain::Context&, db::Tx& tx,
                                                             const std::string& banksoal_id) override {
    auto rows = tx.Query(Select() + " WHERE banksoal_id = $1 LIMIT 1", db::P(banksoal_id));
    if (!rows.ok()) return rows.err;
    return First(rows.value);
  }

  // Banks without statistics have no entry in the answer, so match the records by their bank id,
  // not by position.
  domain::Result<std::vector<domain::BanksoalSummary>> FindByBanksoalIds(
      const domain::Context& ctx, const std::vector<std::string>& banksoal_ids) override {
    if (banksoal_ids.empty()) return std::vector<domain::BanksoalSummary>{};
    auto rows = pool_->Query(ctx, Select() + " WHERE banksoal_id = ANY($1::text[])", {db::ArrayParam(banksoal_ids)});
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::BanksoalSummary>(rows.value);
  }

  // An advisory lock needs no row, which is why it also works before the first insert. It holds
  // back only those who ask for the same lock, so a writer has to call this before its lookup;
  // otherwise two of them could both find no row and both insert. The first key sets these locks
  // apart from other uses, and the second stands for the bank. Two banks whose ids hash alike
  // merely wait for each other.
  domain::Error LockTx(const domain::Context&, db::Tx& tx, const std::string& banksoal_id) override {
    return tx.Exec("SELECT pg_advisory_xact_lock(hashtext('banksoal-summary'), hashtext($1))", db::P(banksoal_id))
        .err;
  }

  // Each of the three subqueries aggregates without GROUP BY and so gives exactly one row, which
  // lets the cross joins yield one row without multiplying sessions by results. A session's
  // working time is "lama" minus "sisa_waktu": 90 - 30 gives 60, and with a second session of 40
  // the average is 50, the lowest 40 and the highest 60. A session whose schedule is gone still
  // counts in total_done but not in the durations.
  domain::Result<domain::BanksoalSummary> GetSummaryTx(const domain::Context&, db::Tx& tx,
                                                       const std::string& banksoal_id) override {
    auto rows = tx.Query(kSummarySql, db::P(banksoal_id));
    if (!rows.ok()) return rows.err;
    return First(rows.value);
  }

 private:
  static std::string Select() {
    return "SELECT " + db::ColumnList<domain::BanksoalSummary>() + " FROM " + db::Ident(kBanksoalSummaryTable);
  }

  static domain::BanksoalSummary First(const db::Rows& rows) {
    return rows.Empty() ? domain::BanksoalSummary{} : db::Scan<domain::BanksoalSummary>(rows, 0);
  }

  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<BanksoalSummaryRepository> NewBanksoalSummaryRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<banksoalSummaryRepository>(std::move(pool));
}

}  // namespace repository
