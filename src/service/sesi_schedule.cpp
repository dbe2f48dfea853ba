/*
 * Assigns participants to numbered sessions of a jadwal, from a list of exam numbers, from a
 * workbook, or from the session each participant record carries. Store and StoreFromExcel only
 * add: they collect rows in memory, leave out participants already scheduled for that jadwal, and
 * save the rest in one call at the end. CopyDefault instead replaces the whole schedule, deleting
 * and inserting in one transaction after it has worked out who takes part. Skipped entries in the
 * two adding paths leave a warning in the log and do not fail the call. Throughout, a record with
 * an empty id means that nothing was found.
 */
#include "service/sesi_schedule.hpp"

#include <charconv>
#include <map>
#include <set>

#include "component/db.hpp"
#include "domain/banksoal.hpp"
#include "domain/errors.hpp"
#include "domain/group.hpp"
#include "domain/matpel.hpp"
#include "dto/peserta.hpp"
#include "helper/xlsx_reader.hpp"
#include "repository/banksoal.hpp"
#include "repository/group.hpp"
#include "repository/jadwal.hpp"
#include "repository/matpel.hpp"
#include "repository/peserta.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace service {
namespace {

// Decimal digits with an optional sign; anything else reads as 0.
std::int64_t CellInt(const std::string& text) {
  // from_chars accepts a minus sign but not a plus, so the plus is removed first. "+3" gives 3;
  // "3a", "2.0", an empty cell and a number too large for 64 bits give 0. The workbook import
  // relies on this, since 0 falls outside its range of 1 to 4.
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

// Keeps the order of first appearance and drops empty values. `seen` must belong to `list` alone,
// because a value already in the set is not added.
void AddUnique(std::vector<std::string>& list, std::set<std::string>& seen, const std::string& v) {
  if (!v.empty() && seen.insert(v).second) list.push_back(v);
}

}  // namespace

domain::Result<dto::Pagination<SesiScheduleData>> SesiScheduleService::Index(const domain::Context& ctx,
                                                                             const repository::QuerySesiSchedule& q) {
  auto page = repo_.SesiScheduleRepository->Paginate(ctx, q);
  if (!page.ok()) return util::Logged(ctx, "[ID:201020-1-373123]", page.err);
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (auto& r : page.value.data) AddUnique(ids, seen, r.student_id);
  std::map<std::string, domain::Peserta> pesertas;
  // The participants of the whole page are fetched with one query instead of one per row.
  if (!ids.empty()) {
    auto found = repo_.PesertaRepository->FindByIds(ctx, ids);
    if (!found.ok()) return util::Logged(ctx, "[ID:201020-1-413123]", found.err);
    for (auto& p : found.value) pesertas[p.id] = p;
  }
  std::vector<SesiScheduleData> rows;
  rows.reserve(page.value.data.size());
  for (auto& r : page.value.data) {
    // A row whose participant no longer exists stays in the page with an empty peserta, so the
    // page keeps its number of rows.
    SesiScheduleData d{r.id, r.sesi, r.jadwal_id, {}};
    if (auto it = pesertas.find(r.student_id); it != pesertas.end())
      d.peserta = dto::PesertaView(it->second);
    rows.push_back(std::move(d));
  }
  return page.value.WithData(std::move(rows));
}

domain::Error SesiScheduleService::Store(const domain::Context& ctx, const SesiScheduleReq& req) {
  std::vector<domain::SesiSchedule> rows;
  // The table lookup below cannot notice a number repeated in this request, because nothing is
  // saved until the loop has ended.
  std::map<std::string, std::int64_t> added;  // participant id -> session, for repeats in this request
  for (auto& number : req.no_ujian) {
    auto p = repo_.PesertaRepository->FindByNoUjian(ctx, number);
    if (!p.ok()) return util::Logged(ctx, "[ID:201117-1-070123]", p.err);
    // An unknown number is logged and passed over, and the remaining numbers are still handled.
    if (p.value.id.empty()) {
      util::Warn(ctx, "[ID:1732966759] failed insert to schedule, no-ujian not found: [" + number + "]");
      continue;
    }
    if (auto it = added.find(p.value.id); it != added.end()) {
      util::Warn(ctx, "[ID:1732966797] skip insert sesi-schedule, " + number + " already in [" +
                          std::to_string(it->second) + "]");
      continue;
    }
    auto existing = repo_.SesiScheduleRepository->FindByJadwalAndStudent(ctx, req.jadwal_id, p.value.id);
    if (!existing.ok()) return util::Logged(ctx, "[ID:201116-1-520123]", existing.err);
    // The stored session wins: a participant already in session 1 stays there when the request
    // asks for session 2.
    if (!existing.value.id.empty()) {
      util::Warn(ctx, "[ID:1732966797] skip insert sesi-schedule, " + number + " already in [" +
                          std::to_string(existing.value.sesi) + "]");
      continue;
    }
    added[p.value.id] = req.sesi;
    rows.push_back({util::NewUUID(), req.jadwal_id, req.sesi, p.value.id, util::Now(), std::nullopt});
  }
  if (rows.empty()) return {};
  // The only write of this method. A failed lookup in the loop returns before it, so no part of
  // the request is stored.
  if (auto err = repo_.SesiScheduleRepository->Save(ctx, rows)) return util::Logged(ctx, "[ID:201116-1-550123]", err);
  return {};
}

domain::Error SesiScheduleService::Delete(const domain::Context& ctx, const std::vector<std::string>& ids) {
  // Ids are handled one after another, so an error ends the loop with the ids before it already
  // dealt with.
  for (auto& id : ids) {
    auto row = repo_.SesiScheduleRepository->FindById(ctx, id);
    if (!row.ok()) return util::Logged(ctx, "[ID:201118-1-210123]", row.err);
    // An id that is not stored, or that was removed earlier in this same list, is skipped and
    // gives no error.
    if (row.value.id.empty()) continue;
    if (auto err = repo_.SesiScheduleRepository->DeleteById(ctx, row.value.id)) {
      return util::Logged(ctx, "[ID:201118-1-230123]", err);
    }
  }
  return {};
}

domain::Error SesiScheduleService::StoreFromExcel(const domain::Context& ctx, const std::string& jadwal_id,
                                                  const std::string& path) {
  auto jadwal = repo_.JadwalRepository->FindById(ctx, jadwal_id);
  if (!jadwal.ok()) return util::Logged(ctx, "[ID:201121-1-230123]", jadwal.err);
  if (jadwal.value.id.empty()) return domain::ErrDataNotFound;
  if (auto names = helper::XlsxSheetNames(path); !names.ok()) {
    return util::Logged(ctx, "[ID:201121-1-240123]", names.err);
  }
  auto sheet = helper::ReadXlsxSheet(path, "Sheet1", {}, helper::RowEnd::kLastStored);
  if (!sheet.ok()) return util::Logged(ctx, "[ID:201121-2-240123]", sheet.err);
  // Exam numbers in file order, each once, with the last session read for it.
  std::vector<std::string> numbers;
  std::set<std::string> seen;
  std::map<std::string, std::int64_t> session_of;
  // Row 0 is skipped as the heading. In the rows below it, the first cell holds the session and
  // the second the exam number.
  for (std::size_t i = 1; i < sheet.value.size(); ++i) {
    const auto& row = sheet.value[i];
    // Checked before the blank test, so a row with fewer than two cells refuses the whole file and
    // does not end the list.
    if (row.size() < 2) return domain::ErrInvalidTemplate;
    // The first row with both cells blank ends the list; anything below it is not read.
    if (row[0].empty() && row[1].empty()) break;
    const std::string& number = row[1];
    std::int64_t sesi = CellInt(row[0]);
    if (sesi < 1 || sesi > 4) {
      // A pupil stored in a session outside 1 to 4 could never start: the row is left out.
      util::Warn(ctx, "[ID:1732967049] sesi-schedule must in range 1-4: (" + number + ":" + std::to_string(sesi) + ")");
      continue;
    }
    // A later valid row changes the session but not the place in the list: 1/A, 2/B, 3/A gives the
    // numbers A, B with A in session 3. A later row with a session out of range has already been
    // left out and changes nothing. A row without an exam number gets no further than this map,
    // since AddUnique drops the empty text.
    session_of[number] = sesi;
    AddUnique(numbers, seen, number);
  }
  if (numbers.empty()) return {};
  auto pesertas = repo_.PesertaRepository->FindByNoUjians(ctx, numbers);
  if (!pesertas.ok()) return util::Logged(ctx, "[ID:201121-1-260123]", pesertas.err);
  std::map<std::string, std::string> holder;  // exam number -> participant id
  // Numbers that belong to no participant are missing from this map, which is how the loop below
  // recognises them.
  for (auto& p : pesertas.value) holder.emplace(p.no_ujian, p.id);

  std::vector<domain::SesiSchedule> rows;
  for (auto& number : numbers) {
    auto it = holder.find(number);
    if (it == holder.end()) {
      util::Warn(ctx, "[ID:1732966977] failed insert to schedule, no-ujian invalid: [" + number + "]");
      continue;
    }
    // As in Store, a participant who already has a session in this jadwal keeps it, even if the
    // workbook gives another.
    auto existing = repo_.SesiScheduleRepository->FindByJadwalAndStudent(ctx, jadwal.value.id, it->second);
    if (!existing.ok()) return util::Logged(ctx, "[ID:201121-1-280123]", existing.err);
    if (!existing.value.id.empty()) {
      util::Warn(ctx, "[ID:1732966927] skip insert sesi-schedule, " + number + " already in [" +
                          std::to_string(existing.value.sesi) + "]");
      continue;
    }
    // Every number in the list was given a session in the reading loop, so this lookup finds an
    // entry.
    rows.push_back({util::NewUUID(), jadwal.value.id, session_of[number], it->second, util::Now(), std::nullopt});
  }
  if (rows.empty()) return {};
  if (auto err = repo_.SesiScheduleRepository->Save(ctx, rows)) return util::Logged(ctx, "[ID:201121-1-320123]", err);
  return {};
}

domain::Error SesiScheduleService::CopyDefault(const domain::Context& ctx, const std::string& jadwal_id) {
  auto jadwal = repo_.JadwalRepository->FindById(ctx, jadwal_id);
  if (!jadwal.ok()) return util::Logged(ctx, "[ID:1714185041]", jadwal.err);
  if (jadwal.value.id.empty()) return domain::ErrDataNotFound;
  const auto& j = jadwal.value;

  std::vector<domain::Banksoal> banks;
  if (auto bank_ids = j.BanksoalIds(); !bank_ids.empty()) {
    auto found = repo_.BanksoalRepository->FindByIds(ctx, bank_ids);
    if (!found.ok()) return util::Logged(ctx, "[ID:1714185092]", found.err);
    banks = std::move(found.value);
  }
  // Without a bank there is no exam to sit: nothing to copy.
  if (banks.empty()) return {};
  auto groups = repo_.GroupRepository->Find(ctx);
  if (!groups.ok()) return util::Logged(ctx, "[ID:1714185247]", groups.err);

  // Starts without limits. The participant setting narrows it by participant or by group, and the
  // subjects of the banks may narrow it further. With any other participant setting only the
  // subjects limit it.
  dto::QueryPeserta q;
  if (j.participant == domain::kParticipantSpecific) {
    auto listed = repo_.JadwalPesertaRepository->FindByJadwalIds(ctx, {j.id});
    if (!listed.ok()) return util::Logged(ctx, "[ID:201121-085223]", listed.err);
    std::set<std::string> seen;
    for (auto& r : listed.value) AddUnique(q.Id, seen, r.peserta_id);
    // An empty list must end here, because an empty Id field would put no limit on the query.
    if (q.Id.empty()) return {};
  } else if (j.participant == domain::kParticipantGroups) {
    // A sub-group stands for itself, a top group for its sub-groups.
    std::map<std::string, const domain::Group*> by_id;
    // The pointers refer to elements of `groups.value`, which must not change while the map is in
    // use.
    for (auto& g : groups.value) by_id[g.id] = &g;
    std::set<std::string> seen;
    // With top group T holding A and B, the ids T, A give A, B: T is replaced by its sub-groups,
    // and A is not added again. An id without a stored group is ignored.
    for (auto& id : j.GroupIds()) {
      auto it = by_id.find(id);
      if (it == by_id.end()) continue;
      if (!it->second->IsTop()) {
        AddUnique(q.GroupId, seen, id);
        continue;
      }
      for (auto& g : groups.value)
        if (g.parent_id && *g.parent_id == id) AddUnique(q.GroupId, seen, g.id);
    }
    // Groups that hold no pupil give a schedule with no pupil, not every pupil of the subject.
    if (q.GroupId.empty()) return {};
  }

  std::vector<std::string> matpel_ids;
  std::set<std::string> matpels_seen;
  // A bank without a subject gives an empty text, which AddUnique drops, so it adds no subject to
  // look up.
  for (auto& b : banks) AddUnique(matpel_ids, matpels_seen, b.matpel_id.value_or(""));
  if (!matpel_ids.empty()) {
    auto subjects = repo_.MatpelRepository->FindByIds(ctx, matpel_ids);
    if (!subjects.ok()) return util::Logged(ctx, "[ID:1714185293]", subjects.err);
    // The values of all subjects go into one query, each value once. A subject that names no agama
    // or jurusan adds nothing to that list.
    std::set<std::string> agama_seen, jurusan_seen;
    for (auto& m : subjects.value) {
      AddUnique(q.AgamaId, agama_seen, m.agama_id.value_or(""));
      for (auto& d : m.jurusan_id) AddUnique(q.JurusanId, jurusan_seen, d);
    }
  }
  auto pesertas = repo_.PesertaRepository->Find(ctx, q);
  if (!pesertas.ok()) return util::Logged(ctx, "[ID:1714185310]", pesertas.err);
  // Returns before the delete below, so when no participant matches, the schedule already stored
  // stays as it is.
  if (pesertas.value.empty()) return {};

  auto tx = repo_.DbRepository->Begin(ctx);
  if (!tx.ok()) return util::Logged(ctx, "[ID:201121-1-500123]", tx.err);
  std::vector<domain::SesiSchedule> rows;
  rows.reserve(pesertas.value.size());
  auto now = util::Now();
  // The session comes from the participant's own record, and all rows share one creation time.
  for (auto& p : pesertas.value) rows.push_back({util::NewUUID(), j.id, p.sesi, p.id, now, std::nullopt});
  // The old rows go first, inside the transaction, so sessions set earlier by Store or a workbook
  // are replaced by the defaults. A participant who no longer matches loses the row. Old and new
  // rows change places at the commit.
  if (auto err = repo_.SesiScheduleRepository->DeleteByJadwalTx(tx.value, j.id)) {
    return util::Logged(ctx, "[ID:201121-1-520123]", err);
  }
  if (auto err = repo_.SesiScheduleRepository->SaveAllTx(tx.value, rows)) {
    return util::Logged(ctx, "[ID:201121-2-520123]", err);
  }
  if (auto err = tx.value.Commit()) return util::Logged(ctx, "[ID:201121-2-520123]", err);
  return {};
}

}  // namespace service
