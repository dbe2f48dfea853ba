#pragma once
// Exam devices: registration by the exam client, daily verification by an
// administrator, and the device shown for a participant.
#include <memory>
#include <string>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/device.hpp"

namespace service {

class DeviceService {
 public:
  explicit DeviceService(container::Repository repo) : repo_(std::move(repo)) {}

  // The participant's bound device registered last; every field empty when none.
  domain::Result<dto::DeviceData> Show(const domain::Context& ctx, const std::string& peserta_id);
  // Registers a device id, or refreshes a known one in place; a device bound
  // to a pupil only when `req.PesertaId` is that pupil.
  domain::Error Store(const domain::Context& ctx, const dto::DeviceReq& req);
  // Marks the device verified now.
  domain::Error Verified(const domain::Context& ctx, const std::string& device_id);

 private:
  container::Repository repo_;
};

}  // namespace service
