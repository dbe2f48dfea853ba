#include "repository/device.hpp"

#include "component/row.hpp"

namespace repository {
namespace {

class deviceRepository final : public DeviceRepository {
 public:
  explicit deviceRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error Delete(const domain::Context& ctx, const std::string& id) override {
    return pool_->Exec(ctx, "DELETE FROM devices WHERE id = $1", db::P(id)).err;
  }

  domain::Error DeleteAll(const domain::Context& ctx) override { return pool_->Exec(ctx, "DELETE FROM devices").err; }

  domain::Result<domain::Device> FindByDeviceId(const domain::Context& ctx, const std::string& device_id) override {
    return One(ctx, " WHERE device_id = $1 LIMIT 1", db::P(device_id));
  }

  domain::Result<domain::Device> FindByPesertaId(const domain::Context& ctx, const std::string& peserta_id) override {
    return One(ctx, " WHERE peserta_id = $1 ORDER BY created_at DESC NULLS LAST LIMIT 1", db::P(peserta_id));
  }

  domain::Error Save(const domain::Context& ctx, const domain::Device& d) override {
    auto [sql, params] = db::InsertStatement("devices", d);
    return pool_->Exec(ctx, sql, params).err;
  }

  domain::Error Update(const domain::Context& ctx, const domain::Device& d) override {
    auto [sql, params] = db::UpdateStatement("devices", d);
    return pool_->Exec(ctx, sql, params).err;
  }

  domain::Error VoidByPesertaId(const domain::Context& ctx, const std::string& peserta_id) override {
    return pool_->Exec(ctx, "UPDATE devices SET peserta_id = NULL WHERE peserta_id = $1", db::P(peserta_id)).err;
  }

 domain::Result<std::optional<std::int64_t>> CountOutTx(const domain::Context& ctx, db::Tx& tx, const std::string& id,
                                                          const std::string& peserta_id) override {
    auto rows = tx.Query("UPDATE devices SET out_count = out_count + 1 WHERE id = $1 AND peserta_id = $2 RETURNING out_count",
                         db::P(id, peserta_id));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{std::stoll(rows.value.Text(0, "out_count"))};
  }

  domain::Error VoidByPesertaIdTx(const domain::Context& ctx, db::Tx& tx, const std::string& peserta_id) override {
    return tx.Exec("UPDATE devices SET peserta_id = NULL WHERE peserta_id = $1", db::P(peserta_id)).err;
  }

  domain::Error ReleaseTx(const domain::Context& ctx, db::Tx& tx, const std::string& id) override {
    return tx.Exec("UPDATE devices SET peserta_id = NULL, out_count = 0 WHERE id = $1", db::P(id)).err;
  }

 private:
  domain::Result<domain::Device> One(const domain::Context& ctx, const std::string& rest, const db::Params& params) {
    auto rows = pool_->Query(ctx, "SELECT " + db::ColumnList<domain::Device>() + " FROM devices" + rest, params);
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::Device{};
    return db::Scan<domain::Device>(rows.value, 0);
  }

  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<DeviceRepository> NewDeviceRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<deviceRepository>(std::move(pool));
}

}  // namespace repository
