/*
 * Builds one page of participant cards for an exam event. The event, the page of pupils, the
 * event's schedules, the session assignments and the room seats are read one after the other, then
 * joined through maps keyed by participant id. The schedules are sorted once, before the cards are
 * built, so the exams on each card come out in order of start.
 */
#include "service/student_card.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "domain/errors.hpp"
#include "helper/storage.hpp"
#include "repository/event.hpp"
#include "repository/jadwal.hpp"
#include "repository/peserta.hpp"
#include "repository/room.hpp"
#include "repository/room_member.hpp"
#include "repository/sesi_schedule.hpp"
#include "service/group_filtering.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"

namespace service {
namespace {

// The moment a schedule starts; a text that cannot be read sorts first.
util::Time StartOf(const domain::Jadwal& j) {
  // Date and start time are stored as separate texts and are joined with a space for parsing.
  auto t = util::ParseLocalMoment(j.tanggal + " " + j.mulai);
  return t ? *t : util::Time::min();
}

}  // namespace

domain::Result<dto::Pagination<dto::StudentCard>> StudentCardService::StudentCard(const domain::Context& ctx,
                                                                                  const std::string& event_id,
                                                                                  dto::QueryPeserta q) {
  // Runs before any pupil is read, and its error ends the call.
  if (auto err = groupFiltering(ctx, repo_, q.GroupId, "[ID:201100-1-052223]")) {
    return util::Logged(ctx, "[ID:201100-2-052223]", err);
  }
  // Replaces whatever status the caller asked for, so that the page is not narrowed by status.
  q.Status = -1;

  auto event = repo_.EventRepository->FindById(ctx, event_id);
  if (!event.ok()) return util::Logged(ctx, "[ID:201122-1-190123", event.err);
  if (event.value.id.empty()) return domain::ErrDataNotFound;

  auto page = repo_.PesertaRepository->Paginate(ctx, q);
  if (!page.ok()) return util::Logged(ctx, "[ID:201122-1-170123", page.err);
  auto schedules = repo_.JadwalRepository->FindByEventIds(ctx, {event.value.id});
  if (!schedules.ok()) return util::Logged(ctx, "[ID:201122-1-200123", schedules.err);

  std::vector<std::string> pupil_ids;
  for (auto& p : page.value.data) pupil_ids.push_back(p.id);

  std::map<std::string, std::int64_t> session_of;  // participant id + ":" + schedule id
  // Both id lists must have entries for a pair to exist. Without pupils or schedules the map stays
  // empty and the cards list no exams.
  if (!pupil_ids.empty() && !schedules.value.empty()) {
    std::vector<std::string> jadwal_ids;
    for (auto& j : schedules.value) jadwal_ids.push_back(j.id);
    auto rows = repo_.SesiScheduleRepository->FindByStudentsAndJadwals(ctx, pupil_ids, jadwal_ids);
    if (!rows.ok()) return util::Logged(ctx, "[ID:201122-1-260123", rows.err);
    // If a pupil has two rows for one schedule, the later one in the result wins.
    for (auto& r : rows.value) session_of[r.student_id + ":" + r.jadwal_id] = r.sesi;
  }

  std::map<std::string, std::string> room_text;  // participant id -> "(code)name"
  if (!pupil_ids.empty()) {
    auto seats = repo_.RoomMemberRepository->FindByEventAndStudentIds(ctx, event.value.id, pupil_ids);
    if (!seats.ok()) return util::Logged(ctx, "[ID:80G8M1YXFU", seats.err);
    if (!seats.value.empty()) {
      std::vector<std::string> room_ids;
      // Pupils in the same room add its id again; the result goes into a map, so repeated ids do
      // no harm there.
      for (auto& s : seats.value) room_ids.push_back(s.room_id);
      auto rooms = repo_.RoomRepository->FindByIds(ctx, room_ids);
      if (!rooms.ok()) return util::Logged(ctx, "[ID:K15U0AFS0W", rooms.err);
      std::map<std::string, std::string> text_of;
      // Code R1 and name Lab give "(R1)Lab".
      for (auto& r : rooms.value) text_of[r.id] = "(" + r.code + ")" + r.name;
      for (auto& s : seats.value) {
        auto it = text_of.find(s.room_id);
        // A seat whose room was not found gives an empty text. A pupil without a seat has no entry
        // here at all, and the card's room keeps its default.
        room_text[s.student_id] = it == text_of.end() ? "" : it->second;
      }
    }
  }

  // Pairs a schedule with its parsed start and session times, so that neither is worked out again
  // per comparison or per pupil. The pointer leads into schedules.value, which must stay unchanged
  // while ordered is in use.
  struct Timed {
    util::Time start;
    const domain::Jadwal* jadwal;
    std::vector<std::string> mulai_sesi;
  };
  std::vector<Timed> ordered;
  for (auto& j : schedules.value) ordered.push_back({StartOf(j), &j, j.MulaiSesi().value_or(std::vector<std::string>{})});
  // A stable sort keeps schedules with the same start, including those with unreadable times, in
  // the order they were read.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Timed& a, const Timed& b) { return a.start < b.start; });

  std::vector<dto::StudentCard> cards;
  cards.reserve(page.value.data.size());
  for (auto& p : page.value.data) {
    dto::StudentCard card;
    card.student.id = p.id;
    card.student.no_ujian = p.no_ujian;
    if (auto it = room_text.find(p.id); it != room_text.end()) card.student.ruang = it->second;
    card.student.password = p.password;
    card.student.name = p.nama;
    if (p.ava && !p.ava->empty()) card.student.ava = help_.StorageHelper->GetAssetURL(*p.ava);
    for (auto& t : ordered) {
      auto it = session_of.find(p.id + ":" + t.jadwal->id);
      // A schedule for which this pupil has no session row is left off the card.
      if (it == session_of.end()) continue;
      const std::int64_t sesi = it->second;
      std::string time;
      // Sessions count from 1 and the vector from 0. With two start times, session 2 takes
      // mulai_sesi[1], while 0 and 3 leave the time empty. The lower bound is needed because 0
      // would otherwise pass the size test and index before the start.
      if (sesi >= 1 && static_cast<std::size_t>(sesi) <= t.mulai_sesi.size()) time = t.mulai_sesi[sesi - 1];
      card.schedules.push_back({t.jadwal->id, sesi, t.jadwal->alias, time, t.jadwal->tanggal});
    }
    cards.push_back(std::move(card));
  }
  return page.value.WithData(std::move(cards));
}

}  // namespace service
