/*
 * Takes a pupil through an exam: Store enrols, Index reports today's session and whether it can
 * start, Start sets the clock running, NextPart and ReleaseTransition handle the parts, and Finish
 * hands over to the evaluation. Start depends on an earlier Index call, which leaves the session
 * id in the cache once the start time has passed. The later steps look up the pupil's active
 * session in the database instead. Store and Finish each take a lock per pupil, and the
 * conditional writes cover changes made between reading and writing.
 */
#include "service/siswa_ujian_peserta.hpp"

#include <cstdio>

#include "component/cache.hpp"
#include "domain/errors.hpp"
#include "helper/evaluate.hpp"
#include "helper/token.hpp"
#include "repository/banksoal.hpp"
#include "repository/competence.hpp"
#include "repository/group.hpp"
#include "repository/group_member.hpp"
#include "repository/jadwal.hpp"
#include "repository/matpel.hpp"
#include "repository/peserta.hpp"
#include "repository/sesi_schedule.hpp"
#include "repository/siswa_ujian.hpp"
#include "service/jadwal_peserta.hpp"
#include "util/ids.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"

namespace service {
namespace {

// How long a start may follow the inquiry, 15 minutes. Each inquiry that allows a start writes the
// entry again with the full life.
constexpr auto kUjianIdLife = std::chrono::seconds(900);

}  // namespace

domain::Error SiswaUjianPesertaService::Store(const domain::Context& ctx, const EnrollReq& req) {
  const std::string pid = domain::GetStudentValueInterface(ctx).id;
  // The key holds the pupil but not the schedule, so a pupil's enrolments in two schedules exclude
  // each other as well. The guard is held until the method returns.
  KeyLock::Guard lock(locks_, "enroll:" + pid);
  if (!lock.Held()) {
    return util::Logged(ctx, "[ID:1733586710]", "concurrent prevention in enrollment", domain::ErrRaceConditionError);
  }
  auto peserta = repo_.PesertaRepository->FindById(ctx, pid);
  if (!peserta.ok()) return util::Logged(ctx, "[ID:201222-5-087023]", peserta.err);
  auto existing = repo_.SiswaUjianRepository->FindByPesertaIdAndJadwalId(ctx, pid, req.jadwal_id);
  if (!existing.ok()) return util::Logged(ctx, "[ID:201222-6-087023]", existing.err);
  // Enrolling again in the same schedule succeeds without a new row, and before any of the
  // schedule, token or session checks below.
  if (!existing.value.id.empty()) {
    util::Error(ctx, "[ID:201222-7-087023]", "use existing siswa-ujian");
    return {};
  }
  auto jadwal = repo_.JadwalRepository->FindById(ctx, req.jadwal_id);
  if (!jadwal.ok()) return util::Logged(ctx, "[ID:201215-1-337123]", jadwal.err);
  const domain::Jadwal& j = jadwal.value;
  // One reading of the clock serves both the date check and the stamps of the new row, so they
  // cannot fall on different days.
  const util::Time now = util::Now();
  // The offer rules but the bank fit, which the bank choice applies below.
  if (j.id.empty() || j.status_ujian != domain::kJadwalStatusActive || j.tanggal != util::FormatLocalDate(now))
    return domain::ErrUjianNotFound;
  // A specific schedule needs a row for this pupil, a group schedule a membership that fits its
  // groups. A group schedule with an empty group list takes neither branch and is not restricted
  // here.
  if (j.participant == domain::kParticipantSpecific) {
    auto listed = repo_.JadwalPesertaRepository->FindByJadwalAndPeserta(ctx, j.id, pid);
    if (!listed.ok()) return listed.err;
    if (listed.value.id.empty()) return domain::ErrUjianNotFound;
  } else if (j.participant == domain::kParticipantGroups && !j.GroupIds().empty()) {
    auto memberships = repo_.GroupMemberRepository->FindByStudentId(ctx, pid);
    if (!memberships.ok()) return memberships.err;
    auto groups = repo_.GroupRepository->Find(ctx);
    if (!groups.ok()) return groups.err;
    if (!InListedGroups(j.GroupIds(), memberships.value, groups.value)) return domain::ErrUjianNotFound;
  }

  const std::vector<std::string> bank_ids = j.BanksoalIds();
  const domain::JadwalSetting setting = j.Setting();
  if (setting.token) {
    auto current = helper_.TokenHelper->GetToken(ctx);
    if (!current.ok()) return util::Logged(ctx, "[ID:201222-1-097023]", current.err);
    // A matching token is still refused unless its status is 1.
    if (req.token != current.value.token || current.value.status != 1) return domain::ErrTokenInvalid;
  }

  auto found = FindBanksWithSubjects(ctx, repo_, bank_ids, "[ID:201222-2-097023]", "[ID:201222-3-097023]");
  if (!found.ok()) return found.err;
  // The choice depends on the participant as well as on the banks and their subjects; an empty
  // result means that no bank fits.
  const std::string bank = ChooseBank(bank_ids, found.value.banks, found.value.matpels, peserta.value);
  if (bank.empty()) return util::Logged(ctx, "[ID:201222-4-097023]", "", domain::ErrBanksoalNotFound);

  // The participant's default session number applies unless the schedule belongs to an event; then
  // the number from the session schedule replaces it. With default 1, event row 2 and schedule
  // session 2 the pupil is admitted, but without the event the same pupil gets ErrSesiInvalid.
  std::int64_t sesi = peserta.value.sesi;
  if (!j.GetEventId().empty()) {
    auto row = repo_.SesiScheduleRepository->FindByJadwalAndStudent(ctx, j.id, pid);
    if (!row.ok()) return util::Logged(ctx, "[ID:201015-1-243123]", row.err);
    sesi = row.value.sesi;
  }
  if (sesi != j.sesi) return domain::ErrSesiInvalid;

  domain::SiswaUjian s;
  s.id = util::NewUUID();
  s.peserta_id = pid;
  s.jadwal_id = req.jadwal_id;
  s.banksoal_id = bank;
  // Both stamps hold the enrolment time for now; Start overwrites them when the exam really
  // begins.
  s.mulai_ujian = s.mulai_ujian_shadow = util::FormatLocalMoment(now);
  s.created_at = s.updated_at = now;
  s.status_ujian = domain::kUjianEnrolled;
  s.last_part = 1;
  if (setting.token) s.token = req.token;
  // The lookup at the top and this insert are separate steps, so the insert itself has to report
  // whether a row already existed.
  auto saved = repo_.SiswaUjianRepository->SaveIfAbsent(ctx, s);
  if (!saved.ok()) return util::Logged(ctx, "[ID:201222-5-097023]", saved.err);
  // Another server process enrolled the same pupil in this schedule meanwhile.
  if (!saved.value) return domain::ErrRaceConditionError;
  return {};
}

domain::Result<InquiryData> SiswaUjianPesertaService::Index(const domain::Context& ctx) {
  const std::string pid = domain::GetStudentValueInterface(ctx).id;
  auto active = repo_.JadwalRepository->FindActive(ctx);
  if (!active.ok()) return util::Logged(ctx, "[ID:201222-3-087023]", active.err);
  if (active.value.empty()) return domain::ErrUjianNotFound;
  std::vector<std::string> ids;
  for (const auto& j : active.value) ids.push_back(j.id);
  auto sessions = repo_.SiswaUjianRepository->FindByPesertaIdAndJadwalIds(ctx, pid, ids);
  if (!sessions.ok()) return util::Logged(ctx, "[ID:201222-4-087023]", sessions.err);
  const util::Time now = util::Now();
  // Among several unfinished sessions the earliest started (ties by id), the
  // same one the active-session query gives.
  const domain::SiswaUjian* pick = nullptr;
  // Both pointers refer to elements of the result vectors above, which must not change while they
  // are in use. They are set together, so a non-null pick implies a schedule.
  const domain::Jadwal* of = nullptr;
  for (const auto& s : sessions.value) {
    if (s.status_ujian == domain::kUjianFinished) continue;
    const domain::Jadwal* j = nullptr;
    for (const auto& a : active.value)
      if (a.id == s.jadwal_id) j = &a;
    if (!j || !SessionOfToday(s, *j, now)) continue;
    // The pair compares the start text first and the id second. A missing start becomes a byte
    // that sorts behind digits, so such a session is chosen last.
    auto key = [](const domain::SiswaUjian& x) { return std::make_pair(x.mulai_ujian.value_or("\x7f"), x.id); };
    if (!pick || key(s) < key(*pick)) {
      pick = &s;
      of = j;
    }
  }
  if (!pick) return domain::ErrUjianNotFound;
  InquiryData out{of->alias, of->tanggal, of->mulai, of->lama, pick->status_ujian, false};
  auto start = util::ParseLocalMoment(of->tanggal + " " + of->mulai + ":00");
  // The start must lie strictly in the past: for a schedule at 08:00, an inquiry at exactly
  // 08:00:00 still gets can_start false. A moment that cannot be parsed leaves it false too.
  if (start && now > *start) {
    out.can_start = true;
    // Start reads this entry, so a failed write fails the inquiry rather than promising a start
    // that could not find its session.
    if (auto err = repo_.CacheGeneralRepository->Set(UjianIdCacheKey(pid), pick->id, kUjianIdLife)) return err;
  }
  return out;
}

domain::Error SiswaUjianPesertaService::Start(const domain::Context& ctx) {
  const std::string pid = domain::GetStudentValueInterface(ctx).id;
  auto id = repo_.CacheGeneralRepository->Get(UjianIdCacheKey(pid));
  if (!id.ok()) return util::Logged(ctx, "[ID:201222-1-107023]", id.err);
  auto s = repo_.SiswaUjianRepository->FindById(ctx, id.value);
  if (!s.ok()) return util::Logged(ctx, "[ID:201222-2-107023]", s.err);
  if (s.value.id.empty()) {
    return util::Logged(ctx, "[ID:201222-3-107023]", domain::ErrUjianNotFound.text, domain::ErrUjianNotFound);
  }
  auto j = repo_.JadwalRepository->FindById(ctx, s.value.jadwal_id);
  if (!j.ok()) return util::Logged(ctx, "[ID:201222-4-107023]", j.err);
  if (j.value.id.empty()) {
    return util::Logged(ctx, "[ID:201222-5-107023]", domain::ErrUjianNotFound.text, domain::ErrUjianNotFound);
  }
  // The inquiry's mark in the cache outlives a pause or closing of the
  // schedule: starting then answers as the inquiry and the answer sheet do,
  // and no exam clock starts while the schedule is stopped.
  if (j.value.status_ujian != domain::kJadwalStatusActive) {
    return util::Logged(ctx, "[ID:201222-5-107023]", "schedule not active", domain::ErrUjianNotFound);
  }
  // A running or finished session counts as success and nothing is written, so repeating the call
  // does not reset the remaining time.
  if (s.value.status_ujian != domain::kUjianEnrolled) return {};
  const util::Time now = util::Now();
  s.value.status_ujian = domain::kUjianRunning;
  // The full duration is granted from this moment, however long ago the pupil enrolled.
  s.value.sisa_waktu = j.value.lama;
  s.value.mulai_ujian = s.value.mulai_ujian_shadow = util::FormatLocalMoment(now);
  s.value.updated_at = now;
  // Only an enrolled session starts: a second start finds it running and
  // leaves its clock alone.
  auto started = repo_.SiswaUjianRepository->UpdateStart(ctx, s.value);
  if (!started.ok()) return util::Logged(ctx, "[ID:201222-6-107023]", started.err);
  if (!started.value) {
    // Not started: it was running already, or a pause came between the
    // schedule's read above and the start.
    auto now_j = repo_.JadwalRepository->FindById(ctx, s.value.jadwal_id);
    if (!now_j.ok()) return util::Logged(ctx, "[ID:201222-4-107023]", now_j.err);
    if (now_j.value.status_ujian != domain::kJadwalStatusActive)
      return util::Logged(ctx, "[ID:201222-5-107023]", "schedule not active", domain::ErrUjianNotFound);
  }
  // Also reached when the update started nothing but the schedule is still active, which is no
  // error for the pupil.
  return {};
}

domain::Error SiswaUjianPesertaService::NextPart(const domain::Context& ctx) {
  const std::string pid = domain::GetStudentValueInterface(ctx).id;
  auto s = repo_.SiswaUjianRepository->FindActiveLatestByPesertaId(ctx, pid);
  if (!s.ok()) return util::Logged(ctx, "[ID:1709736516]", s.err);
  if (s.value.id.empty()) {
    return util::Logged(ctx, "[ID:1709736583]", domain::ErrUjianNotFound.text, domain::ErrUjianNotFound);
  }
  auto bank = repo_.BanksoalRepository->FindById(ctx, s.value.banksoal_id);
  if (!bank.ok()) return util::Logged(ctx, "[ID:1709736621]", bank.err);
  const std::string blueprint = bank.value.competence_id.value_or("");
  // A bank without a blueprint has no parts to move through, so the call succeeds and changes
  // nothing.
  if (blueprint.empty()) return {};
  auto c = repo_.CompetenceRepository->FindById(ctx, blueprint);
  if (!c.ok()) return util::Logged(ctx, "[ID:1709736662]", c.err);
  // Never past the blueprint's last part.
  if (s.value.last_part >= c.value.total_part) return {};
  // With three parts, a session at part 2 moves to 3, and a further call returns at the check
  // above. The new part and the transition marks go out in one update.
  s.value.last_part += 1;
  s.value.transition_state = true;
  // Whole seconds since the clock's epoch, not the local time text used for the other stamps.
  s.value.transition_start =
      std::chrono::duration_cast<std::chrono::seconds>(util::Now().time_since_epoch()).count();
  // A session finished meanwhile stays finished.
  auto written = repo_.SiswaUjianRepository->UpdatePart(ctx, s.value);
  // Only a failed write is reported; the value of the result is not examined.
  if (!written.ok()) return util::Logged(ctx, "[ID:1709736797]", written.err);
  return {};
}

domain::Error SiswaUjianPesertaService::ReleaseTransition(const domain::Context& ctx) {
  const std::string pid = domain::GetStudentValueInterface(ctx).id;
  auto s = repo_.SiswaUjianRepository->FindActiveLatestByPesertaId(ctx, pid);
  if (!s.ok()) return util::Logged(ctx, "[ID:1709736895]", s.err);
  if (s.value.id.empty()) {
    return util::Logged(ctx, "[ID:1709736900]", domain::ErrUjianNotFound.text, domain::ErrUjianNotFound);
  }
  // Clears the two marks set by NextPart and leaves last_part as it was read. Without a transition
  // under way, the same cleared values are simply written again.
  s.value.transition_state = false;
  s.value.transition_start = 0;
  // A session finished meanwhile stays finished.
  auto written = repo_.SiswaUjianRepository->UpdatePart(ctx, s.value);
  if (!written.ok()) return util::Logged(ctx, "[ID:1709736931]", written.err);
  return {};
}

domain::Error SiswaUjianPesertaService::Finish(const domain::Context& ctx) {
  const std::string pid = domain::GetStudentValueInterface(ctx).id;
  // The prefix keeps this lock apart from the enrolment lock of the same pupil. It is held through
  // the evaluation, so a second finish handled by this service meanwhile is refused.
  KeyLock::Guard lock(locks_, "finish:" + pid);
  if (!lock.Held()) {
    return util::Logged(ctx, "[ID:]", "prevention concurrency in finish", domain::ErrRaceConditionError);
  }
  auto s = repo_.SiswaUjianRepository->FindActiveLatestByPesertaId(ctx, pid);
  if (!s.ok()) return util::Logged(ctx, "[ID:201222-7-107023]", s.err);
  if (s.value.id.empty()) return util::Logged(ctx, "[ID:201222-8-107023]", "", domain::ErrUjianNotFound);
  auto j = repo_.JadwalRepository->FindById(ctx, s.value.jadwal_id);
  if (!j.ok()) return util::Logged(ctx, "[ID:201214-1-138023]", j.err);
  // When no worked time can be determined it counts as 0 minutes, which fails any positive
  // minimum. With a minimum of 30, 1740 seconds give 29 and are refused, while 1800 seconds give
  // 30 and pass.
  const double elapsed_minutes = domain::WorkedSeconds(s.value, j.value, util::Now()).value_or(0) / 60;
  if (static_cast<double>(j.value.min_test) > elapsed_minutes)
    return domain::Error::New("ujian tidak bisa diselesaikan, waktu pengerjaan belum " +
                              std::to_string(j.value.min_test) + " menit");
  // The minimum must be checked before this call, since the evaluation helper gets just the
  // session id and not the schedule's limit.
  if (auto err = helper_.EvaluationHelper->FinishExam(ctx, s.value.id)) {
    return util::Logged(ctx, "[ID:201222-9-107023]", err);
  }
  return {};
}

}  // namespace service
