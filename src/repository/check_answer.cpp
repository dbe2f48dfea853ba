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
