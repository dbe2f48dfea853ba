/*
 * Writes and clears the correction log, which this class never reads back. Rows are removed for
 * one schedule and participant, for many such pairs at once, or entirely. Where an operation
 * exists in two forms, the Tx one joins the caller's transaction and the other runs on the pool by
 * itself.
 */
#include "repository/check_answer.hpp"

#include "component/db.hpp"
#include "component/row.hpp"

namespace repository {
namespace {

constexpr std::string_view kCheckAnswerTable = "check_answers";

class checkAnswerRepository final : public CheckAnswerRepository {
 public:
  explicit checkAnswerRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error Save(const domain::Context& ctx, const domain::CheckAnswer& row) override {
    auto [sql, params] = db::InsertStatement(kCheckAnswerTable, row);
    return pool_->Exec(ctx, sql, params).err;
  }

  domain::Error SaveTx(const domain::Context&, db::Tx& tx, const domain::CheckAnswer& row) override {
    auto [sql, params] = db::InsertStatement(kCheckAnswerTable, row);
    return tx.Exec(sql, params).err;
  }

  // Removes as many rows as the pair has; having none is a success too.
  domain::Error DeleteByJadwalAndPeserta(const domain::Context& ctx, const std::string& jadwal_id,
                                         const std::string& peserta_id) override {
    return pool_->Exec(ctx, "DELETE FROM check_answers WHERE jadwal_id = $1 AND peserta_id = $2",
                       db::P(jadwal_id, peserta_id))
        .err;
  }

  domain::Error DeleteByJadwalAndPesertaTx(const domain::Context&, db::Tx& tx, const std::string& jadwal_id,
                                           const std::string& peserta_id) override {
    return tx.Exec("DELETE FROM check_answers WHERE jadwal_id = $1 AND peserta_id = $2", db::P(jadwal_id, peserta_id))
        .err;
  }

  // The pairs travel as two arrays that unnest puts back together by position. For (A, 1) and (B,
  // 2) the row (A, 2) passes both ANY conditions but is kept, because the join on k finds no such
  // pair. A pair given twice does no harm.
  domain::Error DeleteByJadwalAndPesertasTx(
      const domain::Context&, db::Tx& tx, const std::vector<std::pair<std::string, std::string>>& pairs) override {
    if (pairs.empty()) return {};
    // Both lists have to grow together, since unnest would fill up a shorter one with NULL and
    // shift nothing back into place.
    std::vector<std::string> jadwal_ids, peserta_ids;
    for (const auto& [jadwal_id, peserta_id] : pairs) {
      jadwal_ids.push_back(jadwal_id);
      peserta_ids.push_back(peserta_id);
    }
    // Both lists narrow the rows by index before the pairs are matched.
    return tx
        .Exec("DELETE FROM check_answers c USING unnest($1::text[], $2::text[]) AS k(jadwal_id, peserta_id) "
              "WHERE c.jadwal_id = k.jadwal_id AND c.peserta_id = k.peserta_id "
              "AND c.jadwal_id = ANY($1::text[]) AND c.peserta_id = ANY($2::text[])",
              {db::ArrayParam(jadwal_ids), db::ArrayParam(peserta_ids)})
        .err;
  }

  // Without a WHERE clause this empties the table, yet a rollback by the caller brings the rows
  // back.
  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override {
    return tx.Exec("DELETE FROM check_answers").err;
  }
  domain::Error DeleteAll(const domain::Context& ctx) override {
    return pool_->Exec(ctx, "DELETE FROM check_answers").err;
  }

 private:
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<CheckAnswerRepository> NewCheckAnswerRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<checkAnswerRepository>(std::move(pool));
}

}  // namespace repository
