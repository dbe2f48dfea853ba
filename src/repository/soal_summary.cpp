/*
 * Computes per-question statistics from the answer rows of a bank, stores them and reads the
 * stored ones back. The computing, storing and locking run in the caller's transaction, while
 * FindByBanksoalId reads through the pool and so does not see rows that transaction has yet to
 * commit.
 */
#include "repository/soal_summary.hpp"

#include "component/db.hpp"
#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

constexpr std::string_view kSoalSummaryTable = "soal_summaries";

// A deviation over one row is NULL and reads as 0.
constexpr const char* kSummary01Sql = R"(
SELECT soal_id,
       count(*) AS total_done,
       count(*) FILTER (WHERE NOT answered) AS total_void,
       count(*) FILTER (WHERE iscorrect) AS total_correct,
       count(*) FILTER (WHERE NOT iscorrect) AS total_wrong,
       COALESCE(max(point), 0)::float8 AS highest_point,
       COALESCE(min(point), 0)::float8 AS lowest_point,
       COALESCE(avg(point), 0)::float8 AS avg_point,
       COALESCE(stddev(point), 0)::float8 AS ds_point
FROM jawaban_pesertas
WHERE banksoal_id = $1
GROUP BY soal_id
ORDER BY soal_id
)";

class soalSummaryRepository final : public SoalSummaryRepository {
 public:
  explicit soalSummaryRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Result<std::vector<domain::SoalSummary>> GetSummary01Tx(const domain::Context&, db::Tx& tx,
                                                                  const std::string& banksoal_id) override {
    // Void and wrong are counted apart and can overlap: of ten answers with six correct and four
    // wrong, one of the wrong ones left unanswered, the record holds done 10, void 1, correct 6
    // and wrong 4. A NULL iscorrect counts as neither correct nor wrong.
    auto rows = tx.Query(kSummary01Sql, db::P(banksoal_id));
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::SoalSummary>(rows.value);
  }

  domain::Error SaveAllTx(const domain::Context&, db::Tx& tx, const std::vector<domain::SoalSummary>& rows) override {
    // Records from GetSummary01Tx carry no bank id, so it has to be set before they come here, or
    // FindByBanksoalId will not find them.
    return SaveAllRowsTx(tx, kSoalSummaryTable, rows);
  }

  domain::Result<std::vector<domain::SoalSummary>> FindByBanksoalId(const domain::Context& ctx,
                                                                    const std::string& banksoal_id) override {
    auto rows = pool_->Query(ctx,
                             "SELECT " + db::ColumnList<domain::SoalSummary>() + " FROM " + db::Ident(kSoalSummaryTable) +
                                 " WHERE banksoal_id = $1 ORDER BY created_at, id",
                             db::P(banksoal_id));
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::SoalSummary>(rows.value);
  }

  domain::Error LockTx(const domain::Context&, db::Tx& tx, const std::string& banksoal_id) override {
    // The first key sets these locks apart from other uses of advisory locks, the second stands
    // for the bank. Banks whose ids hash alike merely wait for each other. The lock has to be
    // taken before GetSummary01Tx in the same transaction, or two generations can compute side by
    // side.
    return tx.Exec("SELECT pg_advisory_xact_lock(hashtext('soal-summary'), hashtext($1))", db::P(banksoal_id)).err;
  }

 private:
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<SoalSummaryRepository> NewSoalSummaryRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<soalSummaryRepository>(std::move(pool));
}

}  // namespace repository
