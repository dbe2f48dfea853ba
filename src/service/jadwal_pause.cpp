// Pause, resume and duplicate of a schedule.
#include "component/db.hpp"
#include "domain/errors.hpp"
#include "domain/siswa_ujian.hpp"
#include "repository/jadwal.hpp"
#include "repository/siswa_ujian.hpp"
#include "service/jadwal.hpp"
#include "util/ids.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/random.hpp"

namespace service {

const domain::ErrorKind ErrPauseNotActive{"jadwal yang dipause wajib berstatus aktif"};
const domain::ErrorKind ErrResumeNotPaused{"jadwal yang diresume wajib berstatus paused"};

domain::Error JadwalService::Pause(const domain::Context& ctx, const std::string& id) {
  auto found = FindOwned(ctx, id, "[ID:1712060053]");
  if (!found.ok()) return found.err;
  if (found.value.status_ujian != domain::kJadwalStatusActive) return ErrPauseNotActive;
  auto j = found.value;
  j.status_ujian = domain::kJadwalStatusPaused;
  j.paused_at = util::Now();
  if (auto err = repo_.JadwalRepository->Update(ctx, j)) return util::Logged(ctx, "[ID:1712060263]", err);
  return {};
}

domain::Error JadwalService::Resume(const domain::Context& ctx, const std::string& id) {
  // Ownership and existence first, outside the transaction.
  auto owned = FindOwned(ctx, id, "[ID:1712060577]");
  if (!owned.ok()) return owned.err;
  if (owned.value.status_ujian != domain::kJadwalStatusPaused) return ErrResumeNotPaused;
  // A paused schedule is offered to nobody, so its sessions do not change
  // until it is resumed; they are read before the transaction so that it
  // holds a single connection.
  auto sessions = repo_.SiswaUjianRepository->FindByJadwalId(ctx, id);
  if (!sessions.ok()) return util::Logged(ctx, "[ID:1712125472]", sessions.err);

  auto tx = repo_.DbRepository->Begin(ctx);
  if (!tx.ok()) return util::Logged(ctx, "[ID:1712060577]", tx.err);
  // The row stays locked until commit and its status is checked again, so
  // two resumes cannot both shift the sessions.
  auto found = repo_.JadwalRepository->FindByIdForUpdateTx(tx.value, id);
  if (!found.ok()) return util::Logged(ctx, "[ID:1712060577]", found.err);
  if (found.value.id.empty()) return domain::ErrDataNotFound;
  if (found.value.status_ujian != domain::kJadwalStatusPaused) return ErrResumeNotPaused;

  // In microseconds, as the database keeps instants: the pause given back is
  // then exactly the one between the stored instants.
  const util::Time resumed = std::chrono::floor<std::chrono::microseconds>(util::Now());
  const std::optional<util::Time> paused = found.value.paused_at;
  auto j = found.value;
  j.status_ujian = domain::kJadwalStatusActive;
  j.paused_at.reset();
  j.tanggal = util::FormatLocalDate(resumed);
  j.updated_at = resumed;
  if (auto err = repo_.JadwalRepository->UpdateTx(tx.value, j)) return util::Logged(ctx, "[ID:1712125360]", err);

  if (!paused) {
    // Set to paused through the status switch: there is no paused time to give back.
    util::Warn(ctx, "[ID:1712125360] resume without pause instant, sessions not shifted: [" + id + "]");
  } else {
    for (auto s : sessions.value) {
      if (s.status_ujian == domain::kSiswaUjianFinished) continue;
      s.created_at = resumed;
      s.updated_at = util::Now();
      auto start = util::ParseLocalMoment(s.mulai_ujian_shadow.value_or(""));
      if (!start) {
        // No timing base to move; the session is still carried to the resume day.
        util::Error(ctx, "[idd]", "shadow start unreadable: [" + s.id + "] " + s.mulai_ujian_shadow.value_or(""));
      } else {
        // With its fraction of a second: whole seconds would cut a little off
        // every pause, and a pupil paused often would lose seconds.
        s.mulai_ujian_shadow = util::FormatLocalMomentExact(domain::ResumedStart(*start, *paused, resumed));
      }
      util::Info(ctx, "[ID:1712126239] adjusting point student-examination: [" + s.id + "]");
      if (auto err = repo_.SiswaUjianRepository->UpdateTx(tx.value, s)) {
        return util::Logged(ctx, "[ID:1712125472]", err);
      }
    }
  }
  if (auto err = tx.value.Commit()) return util::Logged(ctx, "[ID:1712125360]", err);
  return {};
}

domain::Error JadwalService::Duplicate(const domain::Context& ctx, const dto::DuplicateJadwalReq& req) {
  auto found = FindOwned(ctx, req.id, "[ID:201121-1-505223]");
  if (!found.ok()) return found.err;
  const auto& src = found.value;
  auto now = util::Now();
  domain::Jadwal j;
  j.id = util::NewUUID();
  j.alias = "[" + util::GenerateRandomString(3) + "]" + src.alias;
  j.tanggal = util::FormatLocalDate(now + std::chrono::hours(25));
  j.banksoal_id = src.banksoal_id;
  j.mulai = src.mulai;
  j.lama = src.lama;
  j.min_test = src.min_test;
  j.transition_time = src.transition_time;
  j.event_id = src.event_id;
  j.setting = src.setting;
  j.mulai_sesi = src.mulai_sesi;
  j.view_result = src.view_result;
  j.participant = std::string(domain::kParticipantSpecific);
  j.sesi = 1;
  j.status_ujian = domain::kJadwalStatusNew;
  j.created_by = domain::GetUserValueInterface(ctx).id;
  j.created_at = j.updated_at = now;
  if (auto err = repo_.JadwalRepository->Save(ctx, j)) return util::Logged(ctx, "[ID:201121-1-575223]", err);
  participantAppend(ctx, req.inquiry_key, j.id);
  return {};
}

}  // namespace service
