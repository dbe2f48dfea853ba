#include "repository/siswa_ujian.hpp"

#include "component/row.hpp"

namespace repository {
namespace {

using domain::SiswaUjian;

class siswaUjianRepository final : public SiswaUjianRepository {
 public:
  explicit siswaUjianRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error Save(const domain::Context& ctx, const SiswaUjian& s) override {
    auto [sql, p] = db::InsertStatement("siswa_ujians", s);
    return pool_->Exec(ctx, sql, p).err;
  }
  domain::Error Update(const domain::Context& ctx, const SiswaUjian& s) override {
    auto [sql, p] = db::UpdateStatement("siswa_ujians", s);
    return pool_->Exec(ctx, sql, p).err;
  }
  domain::Result<SiswaUjian> FindById(const domain::Context& ctx, const std::string& id) override {
    auto rows = pool_->Query(ctx, Select() + " WHERE id = $1 LIMIT 1", db::P(id));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return SiswaUjian{};
    return db::Scan<SiswaUjian>(rows.value, 0);
  }
  domain::Result<std::vector<SiswaUjian>> FindByJadwalId(const domain::Context& ctx,
                                                         const std::string& jadwal_id) override {
    auto rows = pool_->Query(ctx, Select() + " WHERE jadwal_id = $1", db::P(jadwal_id));
    if (!rows.ok()) return rows.err;
    return db::ScanAll<SiswaUjian>(rows.value);
  }
  domain::Error UpdateTx(db::Tx& tx, const SiswaUjian& s) override {
    auto [sql, p] = db::UpdateStatement("siswa_ujians", s);
    return tx.Exec(sql, p).err;
  }

 private:
  static std::string Select() { return "SELECT " + db::ColumnList<SiswaUjian>() + " FROM siswa_ujians"; }
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<SiswaUjianRepository> NewSiswaUjianRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<siswaUjianRepository>(std::move(pool));
}

}  // namespace repository
