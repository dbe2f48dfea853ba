#include "service/hub.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>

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

HubService::HubService(std::size_t monitors_per_user, std::uint64_t login_bytes_per_second,
                       std::uint64_t login_bytes_burst)
    : monitors_per_user_(std::max<std::size_t>(monitors_per_user, 1)),
      login_bytes_per_second_(login_bytes_per_second),
      login_bytes_burst_(login_bytes_burst),
      loop_([this] { Loop(); }) {}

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
      const auto ready = [this] { return stop_ || !queue_.empty(); };
      // Device events held back wake the task when their turn comes.
      if (turns_.empty())
        qcv_.wait(lock, ready);
      else
        qcv_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(turns_.begin()->first)),
                        ready);
      if (!queue_.empty()) {
        fn = std::move(queue_.front());
        queue_.pop_front();
      } else if (stop_) {
        return;
      }
    }
    try {
      if (fn) fn();
      FlushHeld();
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

void HubService::PushDevice(const std::string& peserta_id, const dto::DeviceData& device) {
  const std::int64_t now = util::TokenBucket::Now();
  Pace& pace = paces_[peserta_id];
  std::string frame = Frame("ch-dt", util::ToJson(device));
  // One already held goes at its turn, with this state instead.
  if (!pace.held.empty()) return void(pace.held = std::move(frame));
  if (pace.bucket.Take(now)) return PushMonitors(frame);
  pace.held = std::move(frame);
  turns_.emplace(pace.bucket.ReadyAt(now), peserta_id);
}

void HubService::FlushHeld() {
  const std::int64_t now = util::TokenBucket::Now();
  while (!turns_.empty() && turns_.begin()->first <= now) {
    auto turn = turns_.extract(turns_.begin());
    auto pace = paces_.find(turn.mapped());
    if (pace == paces_.end() || pace->second.held.empty()) continue;
    if (!pace->second.bucket.Take(now)) {
      turn.key() = pace->second.bucket.ReadyAt(now);
      turns_.insert(std::move(turn));
      continue;
    }
    PushMonitors(std::exchange(pace->second.held, {}));
  }
  // A participant whose pace is full again and holds nothing is forgotten.
  if (now - paces_swept_at_ < util::TokenBucket::kSecond * 10) return;
  paces_swept_at_ = now;
  std::erase_if(paces_, [now](const auto& p) { return p.second.held.empty() && p.second.bucket.Full(now); });
}

class HubService::Seat {
 public:
  Seat(HubService& hub, SeatBook& book, std::string key) : hub(hub), book(book), key(std::move(key)) {}
  ~Seat() { hub.GiveBack(*this); }
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;

  // The rest under the hub's seat_mu_.
  HubService& hub;
  SeatBook& book;
  const std::string key;
  std::weak_ptr<http::WsConn> conn;  // once open
  bool gone = false;                 // let go: no longer in the book
  bool ended = false;                // let go because the login ended
};

std::shared_ptr<HubService::Seat> HubService::SeatRanger(const std::string& peserta_id) {
  return TakeSeat(ranger_seats_, peserta_id, kRangerKept);
}

std::shared_ptr<HubService::Seat> HubService::SeatEvil(const std::string& user_id) {
  return TakeSeat(evil_seats_, user_id, monitors_per_user_);
}

HubService::Admission HubService::AdmitRanger(const std::string& peserta_id) {
  return Admit(ranger_opens_, peserta_id, kRangerKept);
}

HubService::Admission HubService::AdmitEvil(const std::string& user_id) {
  return Admit(evil_opens_, user_id, monitors_per_user_);
}

HubService::Admission HubService::Admit(OpenBook& book, const std::string& key, std::size_t keep) {
  const std::int64_t now = util::TokenBucket::Now();
  std::lock_guard lock(open_mu_);
  // Logins whose openings and bytes are all earned back are forgotten, so
  // the books hold only those that opened or sent lately.
  if (now - opens_swept_at_ >= util::TokenBucket::kSecond * 10) {
    opens_swept_at_ = now;
    for (OpenBook* b : {&ranger_opens_, &evil_opens_})
      std::erase_if(*b, [now](const auto& e) {
        return e.second.opens.Full(now) && (!e.second.bytes || e.second.bytes->Full(now));
      });
  }
  auto [it, added] = book.try_emplace(key);
  Login& login = it->second;
  if (added) {
    login.opens.Rate(kOpensPerSecond, keep + kOpenSlack);
    if (login_bytes_per_second_)
      login.bytes = std::make_shared<util::SharedTokenBucket>(login_bytes_per_second_, login_bytes_burst_);
  }
  if (login.opens.Take(now)) return {std::chrono::milliseconds(0), login.bytes};
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(login.opens.ReadyAt(now) - now));
  return {std::max(wait, std::chrono::milliseconds(1)), nullptr};
}

std::shared_ptr<HubService::Seat> HubService::TakeSeat(SeatBook& book, const std::string& key, std::size_t keep) {
  auto seat = std::make_shared<Seat>(*this, book, key);
  std::lock_guard lock(seat_mu_);
  auto& row = book[key];
  row.push_back(seat.get());
  if (row.size() > keep) {
    const auto over = row.size() - keep;
    for (std::size_t i = 0; i < over; ++i) LetGo(*row[i], false);
    row.erase(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(over));
  }
  return seat;
}

namespace {

// How a socket whose seat was let go ends: replaced by a newer one at once,
// or, when its login ended, after what was queued for it (a block's reason).
void Shut(http::WsConn& conn, bool ended) {
  if (ended)
    conn.Close(http::kCloseLoginEnded, "login ended");
  else
    conn.Evict();
}

}  // namespace

// Under seat_mu_; the caller takes the seat out of its book.
void HubService::LetGo(Seat& seat, bool ended) {
  seat.gone = true;
  seat.ended = ended;
  if (auto conn = seat.conn.lock()) Shut(*conn, ended);
}

void HubService::GiveBack(Seat& seat) {
  std::lock_guard lock(seat_mu_);
  if (seat.gone) return;
  auto row = seat.book.find(seat.key);
  if (row == seat.book.end()) return;
  std::erase(row->second, &seat);
  if (row->second.empty()) seat.book.erase(row);
}

// Puts the opened `conn` in its seat; false (and the connection closed) when
// the seat was let go during the handshake.
bool HubService::Sit(const std::shared_ptr<Seat>& seat, const Client& conn) {
  bool ended = false;
  {
    std::lock_guard lock(seat_mu_);
    if (!seat->gone) {
      seat->conn = conn;
      return true;
    }
    ended = seat->ended;
  }
  Shut(*conn, ended);
  return false;
}

void HubService::WatchClose(const Client& conn, const std::shared_ptr<Seat>& seat, bool is_range) {
  http::WsConn* key = conn.get();
  // The close function holds the seat: it is given back when the connection ends.
  conn->OnClose([this, key, seat, is_range](int code) {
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

void HubService::RegisterRanger(const std::shared_ptr<http::WsConn>& conn, const std::shared_ptr<Seat>& seat,
                                std::string peserta_id, dto::DeviceData device) {
  if (!Sit(seat, conn)) return;
  WatchClose(conn, seat, true);
  Post([this, conn, peserta_id = std::move(peserta_id), device = std::move(device)]() mutable {
    device.is_active = true;
    device.is_focus = true;
    {
      std::lock_guard lock(mu_);
      auto open = ranger_rev_.try_emplace(peserta_id).first;
      open->second.conns.push_back(conn.get());
      open->second.newest_open = true;
      ranger_[conn.get()] = {conn, device, open};
    }
    PushDevice(peserta_id, device);
  });
}

void HubService::UnregisterRanger(http::WsConn* conn) {
  dto::DeviceData device;
  std::string peserta_id;
  {
    std::lock_guard lock(mu_);
    auto it = ranger_.find(conn);
    if (it == ranger_.end()) return;
    device = std::move(it->second.device);
    const auto open = it->second.open;
    peserta_id = open->first;
    ranger_.erase(it);
    auto& conns = open->second.conns;
    // Only the participant's newest connection speaks for the device.
    const bool newest = open->second.newest_open && conns.back() == conn;
    std::erase(conns, conn);
    if (conns.empty()) ranger_rev_.erase(open);
    else if (newest) open->second.newest_open = false;
    if (!newest) return;
  }
  device.is_active = false;
  device.is_focus = false;
  PushDevice(peserta_id, device);
}

void HubService::RegisterEvil(const std::shared_ptr<http::WsConn>& conn, const std::shared_ptr<Seat>& seat,
                              domain::UserData user) {
  if (!Sit(seat, conn)) return;
  WatchClose(conn, seat, false);
  Post([this, conn, user = std::move(user)]() mutable {
    {
      std::lock_guard lock(mu_);
      evil_[conn.get()] = {conn, std::move(user)};
    }
    for (const auto& [_, entry] : ranger_) Push(conn, Frame("ch-dt", util::ToJson(entry.device)));
  });
}

void HubService::UnregisterEvil(http::WsConn* conn) {
  std::lock_guard lock(mu_);
  evil_.erase(conn);
}

void HubService::CounterLeave(const std::string& peserta_id, bool is_focus) {
  Post([this, peserta_id, is_focus] {
    PushMonitors(Frame("fc-dt", util::ToJson(FocusPesertaData{peserta_id, is_focus})));
  });
}

void HubService::BlockRanger(const std::string& peserta_id, const std::string& reason) {
  Post([this, peserta_id, reason] {
    if (auto rev = ranger_rev_.find(peserta_id); rev != ranger_rev_.end() && rev->second.newest_open)
      Push(ranger_.at(rev->second.conns.back()).conn, Frame("co-bk", reason));
    PushMonitors(Frame("co-bk", util::ToJson(FocusPesertaData{peserta_id, false})));
  });
}

void HubService::EndRangers(std::vector<std::string> peserta_ids) {
  // Through the hub task, behind the pushes queued before (a block's reason
  // reaches the socket before its close).
  Post([this, ids = std::move(peserta_ids)] {
    std::lock_guard lock(seat_mu_);
    for (const auto& id : ids) {
      auto row = ranger_seats_.find(id);
      if (row == ranger_seats_.end()) continue;
      for (Seat* seat : row->second) LetGo(*seat, true);
      ranger_seats_.erase(row);
    }
  });
}

}  // namespace service
