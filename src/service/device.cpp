/*
 * Registers exam devices, marks them verified and shows the one bound to a participant. Store
 * looks the device id up first and either inserts a new row or refreshes the known one under its
 * existing row id. The repository reports an unknown device as a row with an empty id, which Store
 * takes as new and Verified as an error.
 */
#include "service/device.hpp"

#include "domain/errors.hpp"
#include "repository/device.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace service {

domain::Result<dto::DeviceData> DeviceService::Show(const domain::Context& ctx, const std::string& peserta_id) {
  auto d = repo_.DeviceRepository->FindByPesertaId(ctx, peserta_id);
  if (!d.ok()) return util::Logged(ctx, "[ID:201321-2-481023]", d.err);
  // Only these four fields are copied; a participant without a device gets the empty row's values,
  // not an error.
  dto::DeviceData out;
  out.device_os = d.value.device_os;
  out.device_name = d.value.device_name;
  out.ip_address = d.value.ip_address;
  out.peserta_id = d.value.peserta_id.value_or("");
  return out;
}

domain::Error DeviceService::Store(const domain::Context& ctx, const dto::DeviceReq& req) {
  auto found = repo_.DeviceRepository->FindByDeviceId(ctx, req.device_id);
  if (!found.ok()) return util::Logged(ctx, "[ID:201319-1-431023]", found.err);
  domain::Device d;
  // This id is kept only for a new device; the known-device branch replaces it with the stored
  // row's id.
  d.id = util::NewUUID();
  d.device_id = req.device_id;
  d.device_os = req.device_os;
  d.device_name = req.device_name;
  d.ip_address = req.IpAddress;
  d.created_at = util::Now();
  domain::Error err;
  if (found.value.id.empty()) {
    err = repo_.DeviceRepository->Save(ctx, d);
  } else {
    // A device bound to a pupil keeps how it was registered unless that
    // pupil registers it again.
    d.id = found.value.id;
    // An empty request id is passed on as no caller at all, so that it is not compared as if it
    // were a pupil's id.
    std::optional<std::string> caller;
    if (!req.PesertaId.empty()) caller = req.PesertaId;
    err = repo_.DeviceRepository->Reregister(ctx, d, caller).err;
  }
  if (err) util::Error(ctx, "[ID:201319-1-451023]", err.Text());
  return err;
}

domain::Error DeviceService::Verified(const domain::Context& ctx, const std::string& device_id) {
  auto found = repo_.DeviceRepository->FindByDeviceId(ctx, device_id);
  if (!found.ok()) return util::Logged(ctx, "[ID:200015-1-535124]", found.err);
  if (found.value.id.empty()) return domain::ErrDataNotFound;
  // The row read above is written back with only this time changed.
  found.value.last_verified_at = util::Now();
  if (auto err = repo_.DeviceRepository->Update(ctx, found.value)) {
    return util::Logged(ctx, "[ID:200015-1-555124]", err);
  }
  return {};
}

}  // namespace service
