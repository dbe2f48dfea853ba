/*
 * Works out which active schedules a participant sees today and whether each may be opened yet.
 * Index loads the participant, schedules, sessions, groups and banks up front and then filters in
 * memory; just the explicit participant list is queried per schedule. ActiveSchedules can put a
 * short-lived cache in front of the schedule query, while the free functions hold the rules for
 * subject, group and session day. A failed load ends the request, but a failed participant list
 * lookup drops that one schedule.
 */
#include "service/jadwal_peserta.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "component/cache.hpp"
#include "repository/banksoal.hpp"
#include "repository/group.hpp"
#include "repository/group_member.hpp"
#include "repository/jadwal.hpp"
#include "repository/matpel.hpp"
#include "repository/peserta.hpp"
#include "repository/siswa_ujian.hpp"
#include "util/json_record.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"

namespace service {
namespace {

constexpr const char* kActiveScheduleKey = "exam_cache_active_schedule";

}  // namespace

// Compares by text keys of the form agama:jurusan. The subject contributes its keys to a set, and
// the participant is tried against it with four keys, from the most general to the exact pair; one
// hit is enough.
bool SubjectFits(const domain::Matpel& m, const domain::Peserta& p) {
  const std::string a = m.agama_id.value_or("");
  std::set<std::string> keys;
  for (const auto& d : m.jurusan_id) keys.insert(a + ":" + d);
  // With no jurusan listed the size is 0, which gives the key that stands for no limit on jurusan.
  // A subject with agama 3 and an empty list yields 3:0 and so fits a participant of agama 3 in
  // whatever jurusan.
  keys.insert(a + ":" + std::to_string(m.jurusan_id.size()));
  for (const std::string& k : {std::string(":0"), p.agama_id + ":0", ":" + p.jurusan_id, p.agama_id + ":" + p.jurusan_id})
    if (keys.count(k)) return true;
  return false;
}

// The order of bank_ids decides: the first bank whose subject fits wins, even if later ones fit
// too. Ids without a loaded bank or subject are passed over, and an empty result means that
// nothing fits.
std::string ChooseBank(const std::vector<std::string>& bank_ids, const std::vector<domain::Banksoal>& banks,
                       const std::vector<domain::Matpel>& matpels, const domain::Peserta& p) {
  // The maps hold pointers into the caller's vectors, which saves copies and is sound because
  // neither vector changes during the call.
  std::unordered_map<std::string, const domain::Banksoal*> bank_by_id;
  for (const auto& b : banks) bank_by_id[b.id] = &b;
  std::unordered_map<std::string, const domain::Matpel*> matpel_by_id;
  for (const auto& m : matpels) matpel_by_id[m.id] = &m;
  for (const auto& id : bank_ids) {
    auto b = bank_by_id.find(id);
    if (b == bank_by_id.end()) continue;
    auto m = matpel_by_id.find(b->second->matpel_id.value_or(""));
    if (m == matpel_by_id.end()) continue;
    if (SubjectFits(*m->second, p)) return id;
  }
  return "";
}

bool InListedGroups(const std::vector<std::string>& listed, const std::vector<domain::GroupMember>& memberships,
                    const std::vector<domain::Group>& groups) {
  std::set<std::string> allowed(listed.begin(), listed.end());
  // Adds the direct children of the listed groups. Parents are looked up in listed, not in the
  // growing set, so the reach is one level: with A listed, B under A and C under B, members of A
  // and B pass and those of C do not.
  for (const auto& g : groups)
    if (g.parent_id && !g.parent_id->empty() && std::count(listed.begin(), listed.end(), *g.parent_id))
      allowed.insert(g.id);
  for (const auto& m : memberships)
    if (allowed.count(m.group_id)) return true;
  return false;
}

bool SessionOfToday(const domain::SiswaUjian& s, const domain::Jadwal& j, util::Time now) {
  const util::Time today = util::StartOfLocalDay(now);
  // The lower bound rules out earlier days and the date comparison rules out later ones. Resume
  // sets created_at to the resume instant, which makes a resumed session count for that day.
  if (s.created_at && *s.created_at >= today && util::FormatLocalDate(*s.created_at) == util::FormatLocalDate(now))
    return true;
  if (s.status_ujian != domain::kUjianRunning || !s.mulai_ujian_shadow) return false;
  auto base = util::ParseLocalMoment(*s.mulai_ujian_shadow);
  // Keeps a running session alive across midnight while its time reaches into today. With lama
  // 5400, a base of 23:30 yesterday runs to 01:00 and counts; a base of 22:00 ends at 23:30 and
  // does not.
  return base && *base + std::chrono::seconds(j.lama) >= today;
}

// Loads the banks, then the subjects they name. Either step may have nothing to ask for; the
// result is then returned as it stands, and ChooseBank finds no match for banks whose subject is
// absent. The caller supplies the log tags so that its own entries stay recognisable.
domain::Result<BanksWithSubjects> FindBanksWithSubjects(const domain::Context& ctx, const container::Repository& repo,
                                                        const std::vector<std::string>& bank_ids,
                                                        const char* bank_log, const char* matpel_log) {
  BanksWithSubjects out;
  if (bank_ids.empty()) return out;
  auto b = repo.BanksoalRepository->FindByIds(ctx, bank_ids);
  if (!b.ok()) return util::Logged(ctx, bank_log, b.err);
  out.banks = std::move(b.value);
  std::vector<std::string> matpel_ids;
  for (const auto& bank : out.banks)
    if (bank.matpel_id && !bank.matpel_id->empty()) matpel_ids.push_back(*bank.matpel_id);
  if (matpel_ids.empty()) return out;
  auto m = repo.MatpelRepository->FindByIds(ctx, matpel_ids);
  if (!m.ok()) return util::Logged(ctx, matpel_log, m.err);
  out.matpels = std::move(m.value);
  return out;
}

domain::Result<std::vector<domain::Jadwal>> JadwalPesertaService::ActiveSchedules(const domain::Context& ctx) {
  auto& cache = *repo_.CacheExamRepository;
  if (cache_in_exam_) {
    auto hit = cache.Get(kActiveScheduleKey);
    if (hit.ok()) {
      util::Info(ctx, "[ID:1710913224] schedule-active from cache");
      std::vector<domain::Jadwal> list;
      if (util::FromJsonText(hit.value, list)) return list;
      return std::vector<domain::Jadwal>{};
    }
  }
  auto list = repo_.JadwalRepository->FindActive(ctx);
  if (!list.ok()) return util::Logged(ctx, "[ID:201222-1-017023]", list.err);
  // The write result is dropped on purpose of the flow: the list is already in hand, and a failed
  // write just means another query next time. The 15 seconds limit how long a status change can go
  // unseen.
  if (cache_in_exam_) (void)cache.Set(kActiveScheduleKey, util::Dump(util::ToJson(list.value)), std::chrono::seconds(15));
  return list;
}

domain::Result<std::vector<JadwalPesertaData>> JadwalPesertaService::Index(const domain::Context& ctx) {
  const std::string pid = domain::GetStudentValueInterface(ctx).id;
  auto peserta = repo_.PesertaRepository->FindById(ctx, pid);
  if (!peserta.ok()) return util::Logged(ctx, "[ID:201222-9-007023]", peserta.err);
  auto active = ActiveSchedules(ctx);
  if (!active.ok()) return active.err;

  // Keyed by schedule, so one session is kept for each; if several come back, the last one read
  // stands.
  std::unordered_map<std::string, domain::SiswaUjian> session_of;
  if (!active.value.empty()) {
    std::vector<std::string> ids;
    for (const auto& j : active.value) ids.push_back(j.id);
    auto sessions = repo_.SiswaUjianRepository->FindByPesertaIdAndJadwalIds(ctx, pid, ids);
    if (!sessions.ok()) return util::Logged(ctx, "[ID:201222-2-017023]", sessions.err);
    for (auto& s : sessions.value) session_of[s.jadwal_id] = std::move(s);
  }
  auto memberships = repo_.GroupMemberRepository->FindByStudentId(ctx, pid);
  if (!memberships.ok()) return util::Logged(ctx, "[ID:201222-3-017023]", memberships.err);
  auto groups = repo_.GroupRepository->Find(ctx);
  if (!groups.ok()) return util::Logged(ctx, "[ID:201117-1-119123]", groups.err);
  // Gathers the banks of all active schedules for one shared lookup, before the loop that needs
  // them; repeats are not removed.
  std::vector<std::string> bank_ids;
  for (const auto& j : active.value)
    for (auto& b : j.BanksoalIds()) bank_ids.push_back(std::move(b));
  auto found = FindBanksWithSubjects(ctx, repo_, bank_ids, "[ID:201222-4-017023]", "[ID:201222-5-017023]");
  if (!found.ok()) return found.err;
  const auto& [banks, matpels] = found.value;

  const util::Time now = util::Now();
  const std::string today = util::FormatLocalDate(now);
  std::vector<JadwalPesertaData> out;
  for (const auto& j : active.value) {
    // Active status alone is not enough, the date must be today's too. This is why Resume rewrites
    // tanggal.
    if (j.tanggal != today) continue;
    const domain::JadwalSetting setting = j.Setting();
    // Begins in the state of a schedule without a session: both flags false and status -1.
    JadwalPesertaData item{j.id, false, j.alias, j.tanggal, j.mulai, setting.token, false, -1};
    auto s = session_of.find(j.id);
    if (s != session_of.end()) {
      // An existing session settles the matter here. A finished one, or one not of today, hides
      // the schedule; otherwise it is shown as open, and the bank, participant and start time
      // checks below are skipped, so later edits to those lists do not shut out someone who has
      // begun.
      if (s->second.status_ujian == domain::kUjianFinished || !SessionOfToday(s->second, j, now)) continue;
      item.active = true;
      item.allow = true;
      item.status = s->second.status_ujian;
      out.push_back(std::move(item));
      continue;
    }
    if (ChooseBank(j.BanksoalIds(), banks, matpels, peserta.value).empty()) continue;
    if (j.participant == domain::kParticipantSpecific) {
      auto listed = repo_.JadwalPesertaRepository->FindByJadwalAndPeserta(ctx, j.id, pid);
      if (!listed.ok()) {
        util::Error(ctx, "[ID:201119-1-455223]", listed.err.Text());
        continue;
      }
      if (listed.value.id.empty()) continue;
    } else if (j.participant == domain::kParticipantGroups) {
      auto listed = j.GroupIds();
      // An empty group list sets no limit. Participant kinds other than the two tested here pass
      // without a further check.
      if (!listed.empty() && !InListedGroups(listed, memberships.value, groups.value)) continue;
    }
    auto start = util::ParseLocalMoment(j.tanggal + " " + j.mulai + ":00");
    // Opens 15 minutes ahead: for an 08:00 start it is false at 07:44 and true from 07:45. After
    // the start the difference is negative, so it stays true. A start that cannot be parsed leaves
    // the schedule listed but closed.
    item.allow = start && *start - now <= std::chrono::minutes(15);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace service
