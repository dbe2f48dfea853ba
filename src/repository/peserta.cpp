#include "repository/peserta.hpp"

#include "component/row.hpp"

namespace repository {
namespace {

class pesertaRepository final : public PesertaRepository {
 public:
  explicit pesertaRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Result<domain::Peserta> FindByToken(const domain::Context& ctx, const std::string& hash) override {
    if (hash.empty()) return domain::Peserta{};
    auto rows = pool_->Query(ctx,
                             "SELECT " + db::ColumnList<domain::Peserta>() +
                                 " FROM pesertas WHERE api_token IS NOT NULL AND api_token = $1 LIMIT 1",
                             db::P(hash));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::Peserta{};
    return db::Scan<domain::Peserta>(rows.value, 0);
  }

 private:
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<PesertaRepository> NewPesertaRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<pesertaRepository>(std::move(pool));
}

}  // namespace repository
