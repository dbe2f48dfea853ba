#pragma once
// Exam devices (table "devices").
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/context.hpp"
#include "domain/device.hpp"
#include "domain/error.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class DeviceRepository {
 public:
  virtual ~DeviceRepository() = default;
  virtual domain::Error Delete(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Error DeleteAll(const domain::Context& ctx) = 0;
  // The same inside the caller's transaction (the purge).
  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
  // The first row with that device id; an empty record when none.
  virtual domain::Result<domain::Device> FindByDeviceId(const domain::Context& ctx, const std::string& device_id) = 0;
  // The participant's bound device registered last; an empty record when none.
  virtual domain::Result<domain::Device> FindByPesertaId(const domain::Context& ctx, const std::string& peserta_id) = 0;
  virtual domain::Error Save(const domain::Context& ctx, const domain::Device& d) = 0;
  virtual domain::Error Update(const domain::Context& ctx, const domain::Device& d) = 0;
  // A new registration of the known device `d.id`: operating system, name,
  // address and time from `d`, and for an unbound device a fresh count and
  // verification. A device bound to a participant other than `caller` (none:
  // to any participant) is left as it is; false then.
  virtual domain::Result<bool> Reregister(const domain::Context& ctx, const domain::Device& d,
                                          const std::optional<std::string>& caller) = 0;

  // Login, inside the caller's transaction: binds the device to the
  // participant, unless another participant who is logged in holds it.
  enum class Binding { Bound, InUse, Gone };
  virtual domain::Result<Binding> BindTx(const domain::Context& ctx, db::Tx& tx, const std::string& id,
                                         const std::string& peserta_id) = 0;

  // The focus report's writes, inside the caller's transaction.
  // Counts one loss of focus on the device row while it is still bound to the
  // participant, in one statement so that concurrent reports lose nothing;
  // gives the new count, or none when the row no longer has that binding.
  virtual domain::Result<std::optional<std::int64_t>> CountOutTx(const domain::Context& ctx, db::Tx& tx,
                                                                  const std::string& id,
                                                                  const std::string& peserta_id) = 0;
  // Unbinds every device of the participant.
  virtual domain::Error VoidByPesertaIdTx(const domain::Context& ctx, db::Tx& tx, const std::string& peserta_id) = 0;
  // Unbinds the device and sets its count back to 0.
  virtual domain::Error ReleaseTx(const domain::Context& ctx, db::Tx& tx, const std::string& id) = 0;
};

std::shared_ptr<DeviceRepository> NewDeviceRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
