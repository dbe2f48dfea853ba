/*
 * Covers the everyday life of a schedule: listing, creating, changing, deleting and handing it to
 * another user. Operations on an existing schedule start at FindOwned, which applies the ownership
 * rule; the changing ones then alter a copy and write it back. Store and Update share
 * ApplyJadwalReq, so a request is mapped to stored fields in one way. Repository failures are
 * logged under a tag that marks the failing step and are passed on to the caller.
 */
#include "service/jadwal.hpp"

#include "component/cache.hpp"
#include "domain/errors.hpp"
#include "repository/jadwal.hpp"
#include "repository/user.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace service {
JadwalService::JadwalService(container::Repository repo, container::Helper help)
    : repo_(std::move(repo)),
      help_(std::move(help)),
      inquiries_(std::make_shared<component::ShardedCache>(std::chrono::hours(24))) {}

// Touches just the fields a request may set. Id, status, session, owner and timestamps are left to
// the caller, which is what lets Update run it over a stored row.
void ApplyJadwalReq(domain::Jadwal& j, const dto::CreateJadwalReq& req) {
  j.banksoal_id = domain::JsonTextList(req.banksoal_id);
  // An empty list is stored as no value rather than as an empty JSON list; event_id below follows
  // the same rule.
  j.group_ids = req.group_id.empty() ? std::nullopt : std::optional<std::string>(domain::JsonTextList(req.group_id));
  j.alias = req.alias;
  j.tanggal = req.tanggal;
  j.mulai = req.waktu;
  // The request gives minutes and the row keeps seconds: 90 becomes 5400. SessionOfToday adds the
  // stored value as seconds, so the unit must not change on one side alone.
  j.lama = req.lama * 60;
  j.min_test = req.min_test;
  j.transition_time = req.transition_time;
  j.event_id = req.event_id.empty() ? std::nullopt : std::optional<std::string>(req.event_id);
  j.setting = domain::JadwalSettingText(req.setting);
  // An absent list is stored as the JSON text null, which keeps it distinct from a list that was
  // sent.
  j.mulai_sesi = req.mulai_sesi ? domain::JsonTextList(*req.mulai_sesi) : "null";
  j.view_result = req.view_result;
  j.participant = req.participant;
}

domain::Result<domain::Jadwal> JadwalService::FindOwned(const domain::Context& ctx, const std::string& id,
                                                        const char* loc) {
  auto found = repo_.JadwalRepository->FindById(ctx, id);
  if (!found.ok()) return util::Logged(ctx, loc, found.err);
  // A missing row comes back as a success with an empty id, so ok() alone does not prove that the
  // schedule exists.
  if (found.value.id.empty()) return domain::ErrDataNotFound;
  auto me = domain::GetUserValueInterface(ctx);
  if (me.role == kRoleEval && found.value.created_by != me.id) return domain::ErrDataNotFound;
  return found.value;
}

domain::Result<std::vector<dto::JadwalShort>> JadwalService::Select(const domain::Context& ctx) {
  domain::QueryJadwal q;
  auto me = domain::GetUserValueInterface(ctx);
  // The ownership rule is put into the query here, as no single row passes through FindOwned. For
  // other roles the filter keeps its default.
  if (me.role == kRoleEval) q.created_by = me.id;
  auto rows = repo_.JadwalRepository->Find(ctx, q);
  if (!rows.ok()) return util::Logged(ctx, "[ID:201222-1-007023]", rows.err);
  std::vector<dto::JadwalShort> out;
  out.reserve(rows.value.size());
  for (auto& j : rows.value) out.push_back({j.id, j.alias, j.tanggal});
  return out;
}

domain::Error JadwalService::Store(const domain::Context& ctx, const dto::CreateJadwalReq& req) {
  domain::Jadwal j;
  j.id = util::NewUUID();
  ApplyJadwalReq(j, req);
  j.status_ujian = domain::kJadwalStatusNew;
  j.sesi = 1;
  j.created_by = domain::GetUserValueInterface(ctx).id;
  j.created_at = j.updated_at = util::Now();
  if (auto err = repo_.JadwalRepository->Save(ctx, j)) return util::Logged(ctx, "[ID:201100-1-094223]", err);
  // Runs after Save, once the schedule that the participant rows refer to is stored. The append
  // returns nothing, so Store succeeds even when the inquiry key is unknown and no one gets
  // listed.
  if (j.participant == domain::kParticipantSpecific) participantAppend(ctx, req.inquiry_key, j.id);
  return {};
}

domain::Error JadwalService::Update(const domain::Context& ctx, const dto::CreateJadwalReq& req) {
  auto found = FindOwned(ctx, req.id, "[ID:201109-1-341123]");
  if (!found.ok()) return found.err;
  auto j = found.value;
  // Works on the stored copy, so fields outside the request survive the write. The inquiry key is
  // not read here; participantAppend is called from Store and Duplicate.
  ApplyJadwalReq(j, req);
  j.updated_at = util::Now();
  if (auto err = repo_.JadwalRepository->Update(ctx, j)) return util::Logged(ctx, "[ID:201109-1-391123]", err);
  return {};
}

domain::Error JadwalService::Status(const domain::Context& ctx, const std::string& id, std::int64_t status) {
  auto found = FindOwned(ctx, id, "[ID:201222-6-007023]");
  if (!found.ok()) return found.err;
  auto j = found.value;
  // Only the number changes. Setting paused this way records no pause instant, and Resume then
  // reactivates the schedule without shifting its sessions.
  j.status_ujian = status;
  if (auto err = repo_.JadwalRepository->Update(ctx, j)) return util::Logged(ctx, "[ID:201222-7-007023]", err);
  return {};
}

domain::Error JadwalService::Sesi(const domain::Context& ctx, const std::string& id, std::int64_t sesi) {
  auto found = FindOwned(ctx, id, "[ID:201014-1-453123]");
  if (!found.ok()) return found.err;
  auto j = found.value;
  j.sesi = sesi;
  if (auto err = repo_.JadwalRepository->Update(ctx, j)) return util::Logged(ctx, "[ID:201014-2-453123]", err);
  return {};
}

domain::Error JadwalService::Delete(const domain::Context& ctx, const std::string& id) {
  auto found = FindOwned(ctx, id, "[ID:201108-1-531123]");
  if (!found.ok()) return found.err;
  if (auto err = repo_.JadwalRepository->DeleteById(ctx, found.value.id)) {
    return util::Logged(ctx, "[ID:201109-1-121123]", err);
  }
  return {};
}

domain::Error JadwalService::Transfer(const domain::Context& ctx, const dto::JadwalTransferReq& req) {
  auto found = FindOwned(ctx, req.id, "[ID:1732945852]");
  if (!found.ok()) return found.err;
  auto me = domain::GetUserValueInterface(ctx);
  // FindOwned has already turned away an EVAL caller who is not the owner. This second check
  // covers the remaining roles: they can read another's schedule, but without EVIL they get
  // ErrPermission when they try to transfer it.
  if (me.role != kRoleEvil && found.value.created_by != me.id) {
    return util::Logged(ctx, "[ID:1732945896]", "user not author of jadwal", domain::ErrPermission);
  }
  // A schedule owned by nobody could never be changed again by its owner.
  auto target = repo_.UserRepository->FindById(ctx, req.target);
  if (!target.ok()) return util::Logged(ctx, "[ID:1732945852]", target.err);
  if (target.value.id.empty()) return domain::ErrUserNotFound;
  auto j = found.value;
  j.created_by = target.value.id;
  if (auto err = repo_.JadwalRepository->Update(ctx, j)) return util::Logged(ctx, "[ID:1732945948]", err);
  return {};
}

}  // namespace service
