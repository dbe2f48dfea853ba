/*
 * Builds the ledger by joining participants with their exam results, question banks, subjects and
 * schedules in memory. Index and Excel run the same path: groupFiltering widens the group filter,
 * the repository selects the participants, and convertResult collects ids table by table and joins
 * what comes back. Index returns one page of the joined rows; Excel takes every selected
 * participant, adds the event, groups and departments of the filter, and returns the URL of the
 * workbook it wrote.
 */
#include "service/ledger_peserta.hpp"

#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "collection/ledger.hpp"
#include "container/container.hpp"
#include "helper/storage.hpp"
#include "repository/banksoal.hpp"
#include "repository/event.hpp"
#include "repository/group.hpp"
#include "repository/hasil_ujian.hpp"
#include "repository/jadwal.hpp"
#include "repository/jurusan.hpp"
#include "repository/matpel.hpp"
#include "repository/peserta.hpp"
#include "util/log.hpp"
#include "dto/peserta.hpp"

namespace service {

namespace {

// What convertResult hands back: one row per participant, and one entry per distinct schedule and
// bank found in those rows. Index uses the rows alone, the workbook needs both.
struct Converted {
  std::vector<dto::LedgerPesertaData> rows;
  std::vector<dto::LedgerJadwalData> pairs;
};

// Appends an id the first time it is seen, so the list keeps the order of first appearance: b1,
// b2, b1 gives b1, b2. The set must take its copy before the forward, which may empty the
// argument.
template <class T>
void AddOnce(std::vector<std::string>& out, std::unordered_set<std::string>& seen, T&& id) {
  if (seen.insert(id).second) out.emplace_back(std::forward<T>(id));
}

class ledgerPesertaService final : public LedgerPesertaService {
 public:
  ledgerPesertaService(const container::Repository& repo, const container::Helper& help) : repo_(repo), help_(help) {}

  domain::Result<dto::Pagination<dto::LedgerPesertaData>> Index(const domain::Context& ctx,
                                                                dto::QueryPeserta q) override {
    // The query is a by-value copy, so widening the groups and overwriting the status below leave
    // the caller's query as it was.
    if (auto err = groupFiltering(ctx, q)) return util::Logged(ctx, "[ID:201100-1-032223]", err);
    q.Status = -1;
    auto page = repo_.PesertaRepository->Paginate(ctx, q);
    if (!page.ok()) return util::Logged(ctx, "[ID:201222-1-397023]", page.err);
    auto conv = convertResult(ctx, q.EventId, page.value.data);
    if (!conv.ok()) return conv.err;
    return page.value.WithData(std::move(conv.value.rows));
  }

  domain::Result<std::string> Excel(const domain::Context& ctx, const std::string& code,
                                    dto::QueryPeserta q) override {
    if (auto err = groupFiltering(ctx, q)) return util::Logged(ctx, "[ID:1712458561]", err);
    domain::Event event;
    // The event, groups and departments are read for the workbook alone. A filter that was left
    // empty skips its query and passes an empty value on. The groups include the sub-groups added
    // above.
    if (!q.EventId.empty()) {
      auto found = repo_.EventRepository->FindById(ctx, q.EventId);
      if (!found.ok()) return util::Logged(ctx, "[ID:1712461040]", found.err);
      event = std::move(found.value);
    }
    std::vector<domain::Group> groups;
    if (!q.GroupId.empty()) {
      auto found = repo_.GroupRepository->FindByIds(ctx, q.GroupId);
      if (!found.ok()) return util::Logged(ctx, "[ID:1712461088]", found.err);
      groups = std::move(found.value);
    }
    std::vector<domain::Jurusan> jurusans;
    if (!q.JurusanId.empty()) {
      auto found = repo_.JurusanRepository->FindByIds(ctx, q.JurusanId);
      if (!found.ok()) return util::Logged(ctx, "[ID:1712461198]", found.err);
      jurusans = std::move(found.value);
    }
    q.Status = -1;
    auto pesertas = repo_.PesertaRepository->Find(ctx, q);
    if (!pesertas.ok()) return util::Logged(ctx, "[ID:1712458561]", pesertas.err);
    auto conv = convertResult(ctx, q.EventId, pesertas.value);
    if (!conv.ok()) return conv.err;

    auto excel = collection::ledger::NewExcel(help_.StorageHelper->Root(), std::move(conv.value.rows),
                                              std::move(conv.value.pairs), std::move(event), std::move(jurusans),
                                              std::move(groups));
    auto path = code == "tellomar" ? excel.GenerateTellomar() : excel.Generate();
    if (!path.ok()) return util::Logged(ctx, "[ID:1712458709]", path.err);
    return help_.StorageHelper->GetAssetURL(path.value);
  }

 private:
  // Widens the first group id by its direct sub-groups.
  domain::Error groupFiltering(const domain::Context& ctx, dto::QueryPeserta& q) {
    // With no group there is nothing to widen, and front() on an empty list would be undefined.
    // Groups after the first are kept but not expanded: [g1, g5] with g2 and g3 under g1 becomes
    // [g1, g5, g2, g3].
    if (q.GroupId.empty()) return {};
    auto subs = repo_.GroupRepository->FindByParentId(ctx, q.GroupId.front());
    if (!subs.ok()) return util::Logged(ctx, "[ID:201100-2-032223]", subs.err);
    for (const auto& g : subs.value) q.GroupId.push_back(g.id);
    return {};
  }

  // Joins the participants' results with their banks, subjects and schedules:
  // one read per table whatever the number of participants.
  domain::Result<Converted> convertResult(const domain::Context& ctx, const std::string& event_id,
                                          const std::vector<domain::Peserta>& pesertas) {
    std::vector<std::string> peserta_ids;
    for (const auto& p : pesertas) peserta_ids.push_back(p.id);

    std::unordered_map<std::string, std::vector<domain::HasilUjian>> by_peserta;
    std::vector<std::string> bank_ids, jadwal_ids;
    std::unordered_set<std::string> seen_bank, seen_jadwal;
    // Here and in the steps below an empty id list skips the query and leaves the map empty, so
    // the join finds no match.
    if (!peserta_ids.empty()) {
      auto results = repo_.HasilUjianRepository->FindByPesertaIds(ctx, peserta_ids);
      if (!results.ok()) return util::Logged(ctx, "[ID:201222-1-437023]", results.err);
      // The ids are copied out first because the last statement moves the whole result into its
      // participant's list.
      for (auto& h : results.value) {
        AddOnce(bank_ids, seen_bank, h.banksoal_id);
        AddOnce(jadwal_ids, seen_jadwal, h.jadwal_id);
        by_peserta[h.peserta_id].push_back(std::move(h));
      }
    }

    std::unordered_map<std::string, domain::Banksoal> banks;
    std::vector<std::string> matpel_ids;
    std::unordered_set<std::string> seen_matpel;
    if (!bank_ids.empty()) {
      auto found = repo_.BanksoalRepository->FindByIds(ctx, bank_ids);
      if (!found.ok()) return util::Logged(ctx, "[ID:201222-1-517023]", found.err);
      for (auto& b : found.value) {
        // An unset subject id and an empty one count alike as no subject. This has to be read
        // before the bank is moved into the map.
        if (!b.matpel_id.value_or("").empty()) AddOnce(matpel_ids, seen_matpel, *b.matpel_id);
        banks[b.id] = std::move(b);
      }
    }
    std::unordered_map<std::string, domain::Jadwal> jadwals;
    if (!jadwal_ids.empty()) {
      // The event filter acts here and not on the results read above: a schedule outside the event
      // is not fetched, and the join then drops the results that point to it.
      auto found = event_id.empty() ? repo_.JadwalRepository->FindByIds(ctx, jadwal_ids)
                                    : repo_.JadwalRepository->FindByIdsAndEventId(ctx, jadwal_ids, event_id);
      if (!found.ok()) return util::Logged(ctx, "[ID:201222-1-537023]", found.err);
      for (auto& j : found.value) jadwals[j.id] = std::move(j);
    }
    std::unordered_map<std::string, domain::Matpel> matpels;
    if (!matpel_ids.empty()) {
      auto found = repo_.MatpelRepository->FindByIds(ctx, matpel_ids);
      if (!found.ok()) return util::Logged(ctx, "[ID:201222-1-557023]", found.err);
      for (auto& m : found.value) matpels[m.id] = std::move(m);
    }

    Converted out;
    std::unordered_set<std::string> seen_pair;
    for (const auto& p : pesertas) {
      dto::LedgerPesertaData row;
      row.peserta = dto::PesertaView(p);
      // A participant without results gets an empty list here and still appears as a row.
      for (const auto& h : by_peserta[p.id]) {
        auto j = jadwals.find(h.jadwal_id);
        if (j == jadwals.end()) continue;  // deleted, or of another event
        dto::HasilUjianLedgerData r;
        r.id = h.id;
        r.jadwal_id = h.jadwal_id;
        r.jadwal_alias = j->second.alias;
        // A result whose bank is gone stays in the ledger with the bank and subject fields left at
        // their defaults; only a missing schedule removes it.
        if (auto b = banks.find(h.banksoal_id); b != banks.end()) {
          r.banksoal_id = b->second.id;
          r.banksoal_code = b->second.kode_banksoal;
          if (auto m = matpels.find(b->second.matpel_id.value_or("")); m != matpels.end()) {
            r.matpel_name = m->second.nama.value_or("");
            r.matpel_code = m->second.kode_mapel;
          }
        }
        r.check_point_max = h.check_point_max;
        r.check_point = h.check_point;
        r.check_point_auto = h.check_point_auto;
        r.check_point_manual = h.check_point_manual;
        // The set outlives the participant loop, so thirty participants with the same schedule and
        // bank add one pair. The separator keeps different ids from running together: "a" with
        // "bc" and "ab" with "c" would otherwise both give "abc".
        if (seen_pair.insert(h.jadwal_id + '\x1f' + r.banksoal_id).second) {
          // The schedule's creation time as nanoseconds since the clock's epoch, one second being
          // 1000000000; it stays 0 when the schedule has no creation time.
          std::int64_t order = 0;
          if (j->second.created_at)
            order = std::chrono::duration_cast<std::chrono::nanoseconds>(j->second.created_at->time_since_epoch())
                        .count();
          out.pairs.push_back({r.jadwal_id, r.banksoal_id, r.matpel_name, r.matpel_code, r.jadwal_alias,
                               r.banksoal_code, order});
        }
        row.results.push_back(std::move(r));
      }
      out.rows.push_back(std::move(row));
    }
    return out;
  }

  container::Repository repo_;
  container::Helper help_;
};

}  // namespace

// The one way to obtain the service from outside, as its class is local to this source file. The
// service keeps its own copies of both containers.
std::shared_ptr<LedgerPesertaService> NewLedgerPesertaService(const container::Repository& repo,
                                                              const container::Helper& help) {
  return std::make_shared<ledgerPesertaService>(repo, help);
}

}  // namespace service
