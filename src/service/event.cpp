/*
 * Serves exam events from the repositories and turns them into the shapes callers receive. Both
 * listings start from the same Find and keep its order; the fuller one then reads the schedules in
 * a second query and joins them in memory by event id. Rename and delete first look the event up
 * and stop with ErrDataNotFound when the row comes back with an empty id. Repository failures are
 * logged under an id of their own and returned, so a log line points at the call that failed.
 */
#include "service/event.hpp"

#include <algorithm>
#include <map>

#include "domain/errors.hpp"
#include "repository/event.hpp"
#include "repository/jadwal.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace service {

domain::Result<std::optional<std::vector<dto::EventUjianData>>> EventService::Select(const domain::Context& ctx) {
  auto events = repo_.EventRepository->Find(ctx);
  if (!events.ok()) return util::Logged(ctx, "[ID:201221-5-587023]", events.err);
  if (events.value.empty()) return std::optional<std::vector<dto::EventUjianData>>{};
  std::vector<dto::EventUjianData> out;
  for (auto& e : events.value) out.push_back({e.id, e.name});
  return std::optional<std::vector<dto::EventUjianData>>(std::move(out));
}

domain::Result<std::vector<dto::EventUjianView1>> EventService::Index(const domain::Context& ctx) {
  auto events = repo_.EventRepository->Find(ctx);
  if (!events.ok()) return util::Logged(ctx, "[ID:201015-1-583123]", events.err);
  std::vector<std::string> ids;
  for (auto& e : events.value) ids.push_back(e.id);
  std::map<std::string, std::vector<dto::JadwalShort>> by_event;
  // With no events there are no ids to look up, so the schedule query is skipped and the loop
  // below yields an empty list.
  if (!ids.empty()) {
    auto schedules = repo_.JadwalRepository->FindByEventIds(ctx, ids);
    if (!schedules.ok()) return util::Logged(ctx, "[ID:201016-1-033123]", schedules.err);
    for (auto& j : schedules.value) by_event[j.GetEventId()].push_back({j.id, j.alias, j.tanggal});
  }
  std::vector<dto::EventUjianView1> out;
  out.reserve(events.value.size());
  for (auto& e : events.value) {
    dto::EventUjianView1 v{e.id, e.name, {}};
    if (auto it = by_event.find(e.id); it != by_event.end()) v.schedules = it->second;
    // std::sort is not stable, so schedules sharing a tanggal may come out in either order.
    std::sort(v.schedules.begin(), v.schedules.end(),
              [](const dto::JadwalShort& a, const dto::JadwalShort& b) { return a.tanggal < b.tanggal; });
    out.push_back(std::move(v));
  }
  return out;
}

domain::Error EventService::Store(const domain::Context& ctx, const dto::EventUjianReq& req) {
  auto now = util::Now();
  domain::Event e{util::NewUUID(), req.name, now, now};
  if (auto err = repo_.EventRepository->Save(ctx, e)) return util::Logged(ctx, "[ID:201016-1-293123]", err);
  return {};
}

domain::Error EventService::Update(const domain::Context& ctx, const dto::EventUjianReq& req) {
  auto found = repo_.EventRepository->FindById(ctx, req.id);
  if (!found.ok()) return util::Logged(ctx, "[ID:201016-1-268123]", found.err);
  if (found.value.id.empty()) return domain::ErrDataNotFound;
  // The stored row is copied and two fields changed, so whatever else it holds goes back to the
  // repository as it was read.
  auto e = found.value;
  e.name = req.name;
  e.updated_at = util::Now();
  if (auto err = repo_.EventRepository->Update(ctx, e)) return util::Logged(ctx, "[ID:201016-1-288123]", err);
  return {};
}

domain::Error EventService::Delete(const domain::Context& ctx, const std::string& id) {
  auto found = repo_.EventRepository->FindById(ctx, id);
  if (!found.ok()) return util::Logged(ctx, "[ID:201016-1-228123]", found.err);
  if (found.value.id.empty()) return domain::ErrDataNotFound;
  if (auto err = repo_.EventRepository->DeleteById(ctx, found.value.id)) {
    return util::Logged(ctx, "[ID:201016-1-258123]", err);
  }
  return {};
}

}  // namespace service
