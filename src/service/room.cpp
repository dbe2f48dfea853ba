/*
 * Lists rooms and seats, and turns a seating workbook into rooms and seats for one event. The
 * upload first reads the whole sheet into memory, then resolves exam numbers to participants, and
 * only then opens a transaction that finds or creates the rooms and adds the seats. Codes and exam
 * numbers are the keys that join these steps, through maps from code to room id and from number to
 * participant id. Update also reads before it opens its transaction.
 */
#include "service/room.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "component/db.hpp"
#include "domain/errors.hpp"
#include "helper/xlsx_reader.hpp"
#include "repository/event.hpp"
#include "repository/peserta.hpp"
#include "repository/room.hpp"
#include "repository/room_member.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "dto/peserta.hpp"

namespace service {
namespace {

// A seat read from the workbook, before its room and pupil are known.
struct PendingSeat {
  // Both fields are kept as the sheet's text and serve later as lookup keys, so they must match
  // the stored code and exam number exactly.
  std::string code;
  std::string no_ujian;
};

}  // namespace

domain::Result<std::vector<dto::RoomData>> RoomService::Index(const domain::Context& ctx) {
  auto rooms = repo_.RoomRepository->Find(ctx);
  if (!rooms.ok()) return util::Logged(ctx, "[ID:201111-1-373123]", rooms.err);
  std::vector<dto::RoomData> out;
  out.reserve(rooms.value.size());
  for (auto& r : rooms.value) out.push_back({r.id, r.code, r.name});
  return out;
}

domain::Result<std::vector<dto::RoomMemberData>> RoomService::Members(const domain::Context& ctx,
                                                                      const dto::QueryRoomMember& q) {
  auto seats = repo_.RoomMemberRepository->Find(ctx, q);
  if (!seats.ok()) return util::Logged(ctx, "[ID:201111-1-423123]", seats.err);
  std::vector<std::string> ids;
  // One pupil can hold several seats, so each id is asked for once while the seats keep their own
  // list and order.
  std::set<std::string> seen;
  for (auto& s : seats.value)
    if (seen.insert(s.student_id).second) ids.push_back(s.student_id);
  std::map<std::string, domain::PesertaData> pupils;
  // Without seats there are no ids to look up, and the result is an empty list.
  if (!ids.empty()) {
    auto found = repo_.PesertaRepository->FindByIds(ctx, ids);
    if (!found.ok()) return util::Logged(ctx, "[ID:201111-1-453123]", found.err);
    for (auto& p : found.value) pupils[p.id] = dto::PesertaView(p);
  }
  std::vector<dto::RoomMemberData> out;
  for (auto& s : seats.value) {
    auto it = pupils.find(s.student_id);
    if (it == pupils.end()) continue;
    out.push_back({s.id, s.room_id, s.event_id, it->second});
  }
  return out;
}

domain::Error RoomService::StoreFromExcel(const domain::Context& ctx, const std::string& event_id,
                                          const std::string& path) {
  auto event = repo_.EventRepository->FindById(ctx, event_id);
  if (!event.ok()) return util::Logged(ctx, "[ID:201112-1-143123]", event.err);
  if (event.value.id.empty()) return domain::ErrDataNotFound;
  // Reading the sheet names first gives a file that cannot be read as a workbook its own log ID,
  // apart from a failure to read Sheet1.
  if (auto names = helper::XlsxSheetNames(path); !names.ok()) {
    return util::Logged(ctx, "[ID:201112-2-143123]", names.err);
  }
  auto sheet = helper::ReadXlsxSheet(path, "Sheet1", {}, helper::RowEnd::kLastStored);
  if (!sheet.ok()) return util::Logged(ctx, "[ID:201112-3-143123]", sheet.err);

  // Every row is read and checked before anything is written.
  std::vector<std::string> codes;        // in order of first appearance
  std::map<std::string, std::string> name_of;  // the name given where a code first appears
  std::vector<std::string> numbers;
  std::set<std::string> seen_numbers;
  std::vector<PendingSeat> pending;
  // Row 0 is skipped as the heading.
  for (std::size_t i = 1; i < sheet.value.size(); ++i) {
    const auto& row = sheet.value[i];
    // This check comes before the blank-row check, so a row with fewer than three cells refuses
    // the whole file even when its cells are blank.
    if (row.size() < 3) return domain::ErrInvalidTemplate;
    // The first row with both B and C blank ends the list, and rows below it are not read. With
    // only B blank the row fails the colon check below.
    if (row[1].empty() && row[2].empty()) break;
    const std::string& cell = row[1];
    // "R1:Lab:north" has colons at 2 and 6, giving code "R1" and the 3 characters "Lab" as name.
    // Spaces around the parts are kept, so "R1 " and "R1" are different codes.
    auto colon = cell.find(':');
    if (colon == std::string::npos) return domain::ErrInvalidTemplate;
    std::string code = cell.substr(0, colon);
    auto next = cell.find(':', colon + 1);  // parts after a second colon are ignored
    std::string name = cell.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
    // A repeated code keeps its first name: "R1:Lab" followed by "R1:Hall" gives one room R1 named
    // Lab.
    if (name_of.emplace(code, name).second) codes.push_back(code);
    if (seen_numbers.insert(row[2]).second) numbers.push_back(row[2]);
    pending.push_back({std::move(code), row[2]});
  }
  // A sheet with no seat rows is a success and opens no transaction.
  if (codes.empty()) return {};

  std::map<std::string, std::string> holder;  // exam number -> participant id
  if (!numbers.empty()) {
    auto pesertas = repo_.PesertaRepository->FindByNoUjians(ctx, numbers);
    if (!pesertas.ok()) return util::Logged(ctx, "[ID:201112-1-213123]", pesertas.err);
    for (auto& p : pesertas.value) holder.emplace(p.no_ujian, p.id);
  }

  // Rooms and seats land together. A code two uploads bring at once is
  // created by one of them; the other waits on the unique code and then
  // seats its pupils in that room.
  auto tx = repo_.DbRepository->Begin(ctx);
  if (!tx.ok()) return util::Logged(ctx, "[ID:201112-1-233123]", tx.err);
  auto stored = repo_.RoomRepository->FindByCodesTx(tx.value, codes);
  if (!stored.ok()) return util::Logged(ctx, "[ID:201112-1-233123]", stored.err);
  std::map<std::string, std::string> room_of;  // code -> room id
  for (auto& r : stored.value) room_of.emplace(r.code, r.id);
  // Holds only codes without a stored room. A room already stored keeps its own name, whatever the
  // workbook calls it.
  std::vector<domain::Room> fresh;
  for (auto& code : codes)
    if (!room_of.count(code)) fresh.push_back({util::NewUUID(), code, name_of[code]});
  if (!fresh.empty()) {
    // One insert order for every upload, so two uploads never wait on each other crosswise.
    std::sort(fresh.begin(), fresh.end(), [](const domain::Room& a, const domain::Room& b) { return a.code < b.code; });
    if (auto err = repo_.RoomRepository->SaveMissingCodesTx(tx.value, fresh)) {
      return util::Logged(ctx, "[ID:201112-1-243123]", err);
    }
    // The ids made above cannot be used directly, because another upload may have created the same
    // code with its own id. Reading again gives the id that is really stored; emplace leaves the
    // codes found earlier as they were.
    auto again = repo_.RoomRepository->FindByCodesTx(tx.value, codes);
    if (!again.ok()) return util::Logged(ctx, "[ID:201112-1-233123]", again.err);
    for (auto& r : again.value) room_of.emplace(r.code, r.id);
  }

  const auto now = util::Now();
  std::vector<domain::RoomMember> seats;
  for (auto& p : pending) {
    auto pupil = holder.find(p.no_ujian);
    auto room = room_of.find(p.code);
    // A row whose exam number belongs to no participant is passed over without an error, and the
    // other rows are still seated.
    if (pupil == holder.end() || room == room_of.end()) continue;
    seats.push_back({util::NewUUID(), event.value.id, room->second, pupil->second, now});
  }
  // With no seat to add, the commit below still keeps any new rooms.
  if (!seats.empty()) {
    if (auto err = repo_.RoomMemberRepository->SaveAllTx(tx.value, seats)) {
      return util::Logged(ctx, "[ID:201112-1-273123]", err);
    }
  }
  if (auto err = tx.value.Commit()) return util::Logged(ctx, "[ID:201112-1-273123]", err);
  return {};
}

domain::Error RoomService::Update(const domain::Context& ctx, const std::vector<dto::RoomData>& rooms) {
  if (rooms.empty()) return {};
  // The pointers refer to elements of `rooms`, which stays unchanged during the call.
  std::map<std::string, const dto::RoomData*> given;  // a later entry for the same id wins
  std::vector<std::string> ids;
  for (auto& r : rooms) {
    if (!given.count(r.id)) ids.push_back(r.id);
    given[r.id] = &r;
  }
  auto stored = repo_.RoomRepository->FindByIds(ctx, ids);
  if (!stored.ok()) return util::Logged(ctx, "[ID:1711139548]", stored.err);
  // Ids without a stored room are ignored, so a request made up of such ids succeeds without a
  // transaction.
  if (stored.value.empty()) return {};
  auto tx = repo_.DbRepository->Begin(ctx);
  if (!tx.ok()) return util::Logged(ctx, "[ID:1711139730]", tx.err);
  // Works on a copy of the stored record, so fields other than code and name are written back as
  // they were read. The lookup in `given` relies on the query returning only ids it was asked for;
  // another id would give a null pointer.
  for (auto room : stored.value) {
    const dto::RoomData& want = *given[room.id];
    room.code = want.code;
    room.name = want.name;
    if (auto err = repo_.RoomRepository->UpdateTx(tx.value, room)) return util::Logged(ctx, "[ID:1711139730]", err);
  }
  if (auto err = tx.value.Commit()) return util::Logged(ctx, "[ID:1711139730]", err);
  return {};
}

domain::Error RoomService::Delete(const domain::Context& ctx, const std::vector<std::string>& ids) {
  // These are ids of seats. The rooms themselves stay.
  if (auto err = repo_.RoomMemberRepository->DeleteByIds(ctx, ids)) {
    return util::Logged(ctx, "[ID:201113-1-383123]", err);
  }
  return {};
}

}  // namespace service
