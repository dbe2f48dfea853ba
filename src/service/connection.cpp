/*
 * Handles focus reports from exam devices and blocks the bound participant once the device's count
 * reaches the limit. Report resolves the device to a participant, tells the hub, and for a loss of
 * focus counts inside a transaction. Login cleanup and socket messages follow the commit, so they
 * never announce a block that was not stored.
 */
#include "service/connection.hpp"

#include <charconv>

#include "component/db.hpp"
#include "helper/setting_singleton.hpp"
#include "repository/device.hpp"
#include "service/auth_peserta.hpp"
#include "service/hub.hpp"
#include "util/log.hpp"

namespace service {

// Anything that is not a whole number, and any value below 1, becomes 1: "3" and "+3" give 3,
// while "", "0", "-2" and "3x" give 1.
long long FocusLimit(const std::string& setting) {
  std::string_view v = setting;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  long long n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) n = 0;
  return n < 1 ? 1 : n;
}

bool ConnectionService::AutoBlockActive(const domain::Context& ctx) const {
  return help_.SettingSingletonHelper->Get(ctx, "AUTO_BLOCK") == "Y";
}

ConnectionService::Outcome ConnectionService::Report(const domain::Context& ctx, const FocusChange& req,
                                                     const std::string* caller) {
  auto device = repo_.DeviceRepository->FindByDeviceId(ctx, req.device_id);
  if (!device.ok()) return {500, device.err};
  const std::string peserta_id = device.value.peserta_id.value_or("");
  if (peserta_id.empty()) return {};
  // The mismatch is answered with the same 200 as an unbound device, and nothing is counted.
  if (caller && *caller != peserta_id) return {};

  if (hub_) hub_->CounterLeave(peserta_id, req.is_focus);
  const long long limit = FocusLimit(help_.SettingSingletonHelper->Get(ctx, "MAX_COUNTER_OUT"));
  // Regaining focus is passed to the hub above but never counted.
  if (req.is_focus) return {};

  // The count, the block and the unbinding commit together or not at all.
  auto tx = repo_.DbRepository->Begin(ctx);
  if (!tx.ok()) return {500, {}};
  auto count = repo_.DeviceRepository->CountOutTx(ctx, tx.value, device.value.id, peserta_id);
  if (!count.ok()) return {500, {}};
  if (!count.value) return {};  // unbound meanwhile (blocked by a report just before)
  // With a limit of 3, counts 1 and 2 are just committed, and 3 goes on to the block.
  if (*count.value < limit) {
    if (tx.value.Commit()) return {500, {}};
    return {};
  }
  auto blocked = auth_->CounterBlock(ctx, tx.value, peserta_id);
  if (!blocked.ok()) return {500, {}};
  if (repo_.DeviceRepository->ReleaseTx(ctx, tx.value, device.value.id)) return {500, {}};
  if (tx.value.Commit()) return {500, {}};
  ForgetLogin(ctx, repo_, blocked.value.api_token);
  if (hub_) hub_->BlockRanger(peserta_id, blocked.value.reason);
  LoginsEnded(repo_, {peserta_id});  // after the reason, so that it reaches the socket first
  return {};
}

}  // namespace service
