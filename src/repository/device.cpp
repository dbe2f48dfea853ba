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

  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override { return tx.Exec("DELETE FROM devices").err; }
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

  domain::Result<bool> Reregister(const domain::Context& ctx, const domain::Device& d,
                                  const std::optional<std::string>& caller) override {
    // The count and the verification of a device in use stay: a registration
    // must not clear the count before the automatic block, nor un-verify a
    // pupil's device on exam day.
    auto n = pool_->Exec(
        ctx,
        "UPDATE devices SET device_os = $2, device_name = $3, ip_address = $4, created_at = $5, "
        "out_count = CASE WHEN coalesce(peserta_id, '') = '' THEN 0 ELSE out_count END, "
        "last_verified_at = CASE WHEN coalesce(peserta_id, '') = '' THEN NULL ELSE last_verified_at END "
        "WHERE id = $1 AND (coalesce(peserta_id, '') = '' OR peserta_id = $6)",
        db::P(d.id, d.device_os, d.device_name, d.ip_address, d.created_at, caller));
    if (!n.ok()) return n.err;
    return n.value > 0;
  }

  domain::Result<Binding> BindTx(const domain::Context&, db::Tx& tx, const std::string& id,
                                 const std::string& peserta_id) override {
    // A pupil logging in again on its own device takes no lock on it, so a
    // block of that pupil, which unbinds its devices, never waits for this
    // login while the login waits for the block.
    auto holder = Holder(tx, id, "");
    if (!holder.ok()) return holder.err;
    if (!holder.value) return Binding::Gone;
    if (*holder.value == peserta_id) return Binding::Bound;
    // A free device (the usual first login) is bound at once, unless another
    // login took it since the read.
    if (holder.value->empty()) {
      auto n = tx.Exec("UPDATE devices SET peserta_id = $2 WHERE id = $1 AND coalesce(peserta_id, '') = ''",
                       db::P(id, peserta_id));
      if (!n.ok()) return n.err;
      if (n.value > 0) return Binding::Bound;
    }
    holder = Holder(tx, id, " FOR UPDATE");
    if (!holder.ok()) return holder.err;
    if (!holder.value) return Binding::Gone;
    if (*holder.value == peserta_id) return Binding::Bound;
    if (!holder.value->empty()) {
      // Read after the lock, so a login of the holder that bound the device
      // has committed its token too.
      auto live = tx.Query("SELECT 1 FROM pesertas WHERE id = $1 AND coalesce(api_token, '') <> ''",
                           db::P(*holder.value));
      if (!live.ok()) return live.err;
      if (!live.value.Empty()) return Binding::InUse;
    }
    auto n = tx.Exec("UPDATE devices SET peserta_id = $2 WHERE id = $1", db::P(id, peserta_id));
    if (!n.ok()) return n.err;
    return Binding::Bound;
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
  // The participant the device is bound to ("" when none); none when there is no such device.
  static domain::Result<std::optional<std::string>> Holder(db::Tx& tx, const std::string& id, const char* lock) {
    auto rows = tx.Query(std::string("SELECT coalesce(peserta_id, '') FROM devices WHERE id = $1") + lock, db::P(id));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return std::optional<std::string>{};
    return std::optional<std::string>{std::string(rows.value.Get(0, 0))};
  }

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
