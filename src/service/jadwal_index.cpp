// The schedule list with the names of its banks, groups, event and author.
#include <map>
#include <set>

#include "domain/banksoal.hpp"
#include "domain/group.hpp"
#include "repository/banksoal.hpp"
#include "repository/event.hpp"
#include "repository/group.hpp"
#include "repository/jadwal.hpp"
#include "repository/user.hpp"
#include "service/jadwal.hpp"
#include "util/log.hpp"

namespace service {
namespace {

// Keeps the first occurrence of each id.
void AddUnique(std::vector<std::string>& list, std::set<std::string>& seen, const std::string& id) {
  // insert reports whether the id was new, so the set filters repeats while the vector keeps the
  // order of first appearance. Empty ids are dropped, which spares the lookups a blank key.
  if (!id.empty() && seen.insert(id).second) list.push_back(id);
}

}  // namespace

// Works in two passes: the first gathers the distinct ids that the schedules refer to, the second
// builds the output from maps filled by one lookup per kind. The number of queries thus stays the
// same however long the list is. A failed lookup fails the whole call, whereas an id that is
// merely not found leaves a gap in its row.
domain::Result<std::vector<dto::JadwalData>> JadwalService::Index(const domain::Context& ctx, domain::QueryJadwal q) {
  auto me = domain::GetUserValueInterface(ctx);
  // Overwrites whatever owner filter came in with q: an EVAL caller is held to its own id, and for
  // other roles the filter is cleared.
  q.created_by = me.role == kRoleEval ? me.id : "";
  auto rows = repo_.JadwalRepository->Find(ctx, q);
  if (!rows.ok()) return util::Logged(ctx, "[ID:201222-2-007023]", rows.err);

  std::vector<std::string> bank_ids, group_ids, event_ids, user_ids;
  std::set<std::string> banks_seen, groups_seen, events_seen, users_seen;
  std::map<std::string, std::vector<std::string>> banks_of, groups_of;
  for (auto& j : rows.value) {
    AddUnique(event_ids, events_seen, j.GetEventId());
    // The id lists are kept per schedule because the second pass needs them again in their stored
    // order.
    banks_of[j.id] = j.BanksoalIds();
    groups_of[j.id] = j.GroupIds();
    for (auto& id : banks_of[j.id]) AddUnique(bank_ids, banks_seen, id);
    for (auto& id : groups_of[j.id]) AddUnique(group_ids, groups_seen, id);
    AddUnique(user_ids, users_seen, j.created_by);
  }

  std::map<std::string, domain::Banksoal> banks;
  // With no ids the query is skipped and the map stays empty, so the later finds simply miss. The
  // three lookups below do the same.
  if (!bank_ids.empty()) {
    auto r = repo_.BanksoalRepository->FindByIds(ctx, bank_ids);
    if (!r.ok()) return util::Logged(ctx, "[ID:201222-3-007023]", r.err);
    for (auto& b : r.value) banks[b.id] = b;
  }
  std::map<std::string, std::string> group_names;
  if (!group_ids.empty()) {
    auto r = repo_.GroupRepository->FindByIds(ctx, group_ids);
    if (!r.ok()) return util::Logged(ctx, "[ID:201222-4-007023]", r.err);
    for (auto& g : r.value) group_names[g.id] = g.name;
  }
  std::map<std::string, std::string> event_names;
  if (!event_ids.empty()) {
    auto r = repo_.EventRepository->FindByIds(ctx, event_ids);
    if (!r.ok()) return util::Logged(ctx, "[ID:201222-5-007023]", r.err);
    for (auto& e : r.value) event_names[e.id] = e.name;
  }
  std::map<std::string, std::string> user_names;
  if (!user_ids.empty()) {
    auto r = repo_.UserRepository->FindByIds(ctx, user_ids);
    if (!r.ok()) return util::Logged(ctx, "[ID:1732944756]", r.err);
    for (auto& u : r.value) user_names[u.id] = u.name;
  }

  std::vector<dto::JadwalData> out;
  out.reserve(rows.value.size());
  for (auto& j : rows.value) {
    dto::JadwalData d;
    d.id = j.id;
    d.alias = j.alias;
    d.tanggal = j.tanggal;
    d.mulai = j.mulai;
    // Passed on in seconds, as stored: a schedule created with 90 minutes shows 5400 here.
    d.lama = j.lama;
    d.status = j.status_ujian;
    d.sesi = j.sesi;
    d.transition_time = j.transition_time;
    // The id is filled in together with the name, so an event that was not found leaves both at
    // their defaults.
    if (auto it = event_names.find(j.GetEventId()); it != event_names.end()) {
      d.event_id = it->first;
      d.event_name = it->second;
    }
    // Follows the stored order and leaves out banks that were not found: for b1, b2, b3 with b2
    // missing, the row shows b1 and b3. Groups are treated alike.
    for (auto& id : banks_of[j.id])
      if (auto it = banks.find(id); it != banks.end()) d.banksoal.push_back({id, it->second.kode_banksoal, ""});
    for (auto& id : groups_of[j.id])
      if (auto it = group_names.find(id); it != group_names.end()) d.group.push_back({id, it->second});
    d.min_test = j.min_test;
    d.setting = j.Setting();
    d.view_result = j.view_result;
    d.mulai_sesi = j.MulaiSesi();
    d.participant = j.participant;
    // Unlike the event, the author's id is given even when no user is found for it; just the name
    // is then left out.
    d.author = j.created_by;
    if (auto it = user_names.find(j.created_by); it != user_names.end()) d.author_name = it->second;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace service
