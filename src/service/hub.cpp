#include "service/hub.hpp"

#include <algorithm>
#include <future>

#include "util/json.hpp"
#include "util/json_record.hpp"
#include "util/log.hpp"

namespace service {
namespace {

std::string Frame(const std::string& event, util::Json data) {
  util::Json j;
  j["event"] = event;
  j["data"] = std::move(data);
  return util::Dump(j);
}

}  // namespace

HubService::HubService(std::size_t monitors_per_user)
    : monitors_per_user_(std::max<std::size_t>(monitors_per_user, 1)), loop_([this] { Loop(); }) {}

HubService::~HubService() {
  {
    std::lock_guard lock(qmu_);
    stop_ = true;
  }
  qcv_.notify_all();
  if (loop_.joinable()) loop_.join();
}

void HubService::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(qmu_);
    queue_.push_back(std::move(fn));
  }
  qcv_.notify_one();
}

void HubService::Loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(qmu_);
      qcv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      fn();
    } catch (const std::exception& e) {
      util::Warn(domain::Context::Background(), std::string("websocket hub: ") + e.what());
    }
  }
}

void HubService::Drain() {
  std::promise<void> done;
  auto f = done.get_future();
  Post([&done] { done.set_value(); });
  f.wait();
}

void HubService::Push(const Client& c, const std::string& frame) {
  if (!c->Closed()) c->Send(frame);
}

void HubService::PushMonitors(const std::string& frame) {
  for (const auto& [_, entry] : evil_) Push(entry.conn, frame);
}

// Seats `conn` as the newest of `key`'s connections; the oldest beyond `keep`
// are closed and leave the registry at once (their end then finds nothing).
template <class Registry, class SeatMap>
typename SeatMap::iterator HubService::TakeSeat(Registry& registry, SeatMap& seats, const std::string& key,
                                                http::WsConn* conn, std::size_t keep) {
  auto at = seats.try_emplace(key).first;
  auto& open = at->second.open;
  while (!open.empty() && open.size() >= keep) {
    auto old = registry.find(open.front());
    old->second.conn->Close();
    registry.erase(old);
    open.erase(open.begin());
  }
  open.push_back(conn);
  at->second.newest_open = true;
  return at;
}

// Takes `conn` out of its seats; true when it was the newest registered.
template <class SeatMap>
bool HubService::LeaveSeat(SeatMap& seats, typename SeatMap::iterator at, http::WsConn* conn) {
  auto& open = at->second.open;
  const bool newest = at->second.newest_open && open.back() == conn;
  if (newest) at->second.newest_open = false;
  open.erase(std::find(open.begin(), open.end(), conn));
  if (open.empty()) seats.erase(at);
  return newest;
}

void HubService::WatchClose(const Client& conn, bool is_range) {
  http::WsConn* key = conn.get();
  conn->OnClose([this, key, is_range](int code) {
    // A close frame other than "going away" is worth a line; a dropped
    // connection or a passed deadline is not.
    if (code != 0 && code != 1001 && code != 1006)
      util::Error(domain::Context::Background(), "[ID:201321-1-541023]",
                  "websocket: closed with code " + std::to_string(code));
    if (is_range)
      Post([this, key] { UnregisterRanger(key); });
    else
      Post([this, key] { UnregisterEvil(key); });
  });
}

void HubService::RegisterRanger(const std::shared_ptr<http::WsConn>& conn, std::string peserta_id,
                                dto::DeviceData device) {
  WatchClose(conn, true);
  Post([this, conn, peserta_id = std::move(peserta_id), device = std::move(device)]() mutable {
    device.is_active = true;
    device.is_focus = true;
    {
      std::lock_guard lock(mu_);
      auto seats = TakeSeat(ranger_, ranger_rev_, peserta_id, conn.get(), kRangerKept);
      ranger_[conn.get()] = {conn, device, seats};
    }
    PushMonitors(Frame("ch-dt", util::ToJson(device)));
  });
}

void HubService::UnregisterRanger(http::WsConn* conn) {
  dto::DeviceData device;
  {
    std::lock_guard lock(mu_);
    auto it = ranger_.find(conn);
    if (it == ranger_.end()) return;
    device = std::move(it->second.device);
    const auto seats = it->second.seats;
    ranger_.erase(it);
    // Only the participant's newest connection speaks for the device.
    if (!LeaveSeat(ranger_rev_, seats, conn)) return;
  }
  device.is_active = false;
  device.is_focus = false;
  PushMonitors(Frame("ch-dt", util::ToJson(device)));
}

void HubService::RegisterEvil(const std::shared_ptr<http::WsConn>& conn, domain::UserData user) {
  WatchClose(conn, false);
  Post([this, conn, user = std::move(user)]() mutable {
    {
      std::lock_guard lock(mu_);
      auto seats = TakeSeat(evil_, evil_seats_, user.id, conn.get(), monitors_per_user_);
      evil_[conn.get()] = {conn, std::move(user), seats};
    }
    for (const auto& [_, entry] : ranger_) Push(conn, Frame("ch-dt", util::ToJson(entry.device)));
  });
}

void HubService::UnregisterEvil(http::WsConn* conn) {
  std::lock_guard lock(mu_);
  auto it = evil_.find(conn);
  if (it == evil_.end()) return;
  const auto seats = it->second.seats;
  evil_.erase(it);
  LeaveSeat(evil_seats_, seats, conn);
}

void HubService::CounterLeave(const std::string& peserta_id, bool is_focus) {
  Post([this, peserta_id, is_focus] {
    PushMonitors(Frame("fc-dt", util::ToJson(FocusPesertaData{peserta_id, is_focus})));
  });
}

void HubService::BlockRanger(const std::string& peserta_id, const std::string& reason) {
  Post([this, peserta_id, reason] {
    if (auto rev = ranger_rev_.find(peserta_id); rev != ranger_rev_.end() && rev->second.newest_open)
      Push(ranger_.at(rev->second.open.back()).conn, Frame("co-bk", reason));
    PushMonitors(Frame("co-bk", util::ToJson(FocusPesertaData{peserta_id, false})));
  });
}

}  // namespace service
