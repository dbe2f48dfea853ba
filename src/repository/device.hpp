#pragma once
// Exam devices (table "devices").
#include <memory>
#include <string>

#include "domain/context.hpp"
#include "domain/device.hpp"
#include "domain/error.hpp"

namespace db { class Pool; class Tx; }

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
  // Unbinds every device of the participant.
  virtual domain::Error VoidByPesertaId(const domain::Context& ctx, const std::string& peserta_id) = 0;
};

std::shared_ptr<DeviceRepository> NewDeviceRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
