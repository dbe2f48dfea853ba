#include "repository/jawaban_peserta.hpp"

#include "component/row.hpp"

namespace repository {
namespace {

class jawabanPesertaRepository final : public JawabanPesertaRepository {
 public:
  explicit jawabanPesertaRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Result<bool> ExistsByBanksoalId(const domain::Context& ctx, const std::string& banksoal_id) override {
    return Exists(ctx, "SELECT EXISTS (SELECT 1 FROM jawaban_pesertas WHERE banksoal_id = $1)", db::P(banksoal_id));
  }

  domain::Result<bool> ExistsByBanksoalIdSoalId(const domain::Context& ctx, const std::string& banksoal_id,
                                                const std::string& soal_id) override {
    return Exists(ctx, "SELECT EXISTS (SELECT 1 FROM jawaban_pesertas WHERE banksoal_id = $1 AND soal_id = $2)",
                  db::P(banksoal_id, soal_id));
  }

 private:
  domain::Result<bool> Exists(const domain::Context& ctx, const std::string& sql, const db::Params& params) {
    auto rows = pool_->Query(ctx, sql, params);
    if (!rows.ok()) return domain::Result<bool>(rows.err);
    return rows.value.Size() > 0 && rows.value.Get(0, 0) == "t";
  }
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<JawabanPesertaRepository> NewJawabanPesertaRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<jawabanPesertaRepository>(std::move(pool));
}

}  // namespace repository
