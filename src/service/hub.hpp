#pragma once
// The live exam room: one hub per process keeps the open websocket
// connections of exam clients (participant connections) and of the
// administrators' monitoring screens (monitor connections), and pushes device,
// focus and block events to them.
//
// Every change of the registry goes through one hub task, so the maps are
// touched by one thread only. Nobody waits for anybody: producers (connection
// handlers, the focus routes) queue an event and return; the hub hands each
// frame to the connection's own bounded queue (http::WsConn::Send), which
// never blocks; a connection that falls behind is closed by the HTTP layer.
// The seats of each login are counted apart, under a lock of their own,
// because they are taken by the upgrade's handler before the handshake.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/describe.hpp>

#include "domain/identity.hpp"
#include "dto/device.hpp"
#include "http/websocket.hpp"
#include "util/token_bucket.hpp"

namespace service {

// One focus change of a participant's exam client, as monitors see it.
struct FocusPesertaData {
  std::string peserta_id;
  bool is_focus = false;
};
BOOST_DESCRIBE_STRUCT(FocusPesertaData, (), (peserta_id, is_focus))

class HubService {
 public:
  // The device events ("ch-dt") of one participant reach the monitors at
  // kDeviceEventsBurst at once, then kDeviceEventsPerSecond: the ones in
  // between are held back, each replacing the one before, so that the last
  // (the participant's state now) goes out when its turn comes.
  static constexpr std::uint64_t kDeviceEventsPerSecond = 1, kDeviceEventsBurst = 4;
  // A participant keeps its two newest connections: the exam browser may open
  // a new one while its old one lingers, and two windows that each reconnect
  // when closed would, with one kept, close each other's over and over. An
  // administrator keeps `monitors_per_user` monitor connections.
  static constexpr std::size_t kRangerKept = 2;
  // Starts the hub task. A login's sockets share a bucket of payload bytes
  // of this rate and burst (0 a second: none).
  explicit HubService(std::size_t monitors_per_user = 8, std::uint64_t login_bytes_per_second = 0,
                      std::uint64_t login_bytes_burst = 0);
  ~HubService();
  HubService(const HubService&) = delete;
  HubService& operator=(const HubService&) = delete;

  // A place among one login's sockets, taken when the upgrade is accepted,
  // before the handshake, so that a burst of handshakes holds no more sockets
  // than the login keeps. Taking one lets go of the oldest beyond the number
  // kept: an open socket is evicted at once (http::WsConn::Evict), one still
  // in its handshake as soon as it opens. The seat is given back when its
  // socket ends, or when it is dropped without a socket (a failed handshake).
  class Seat;
  std::shared_ptr<Seat> SeatRanger(const std::string& peserta_id);
  std::shared_ptr<Seat> SeatEvil(const std::string& user_id);

  // Whether a login may open one more socket now, asked before its upgrade
  // and its seat: each login may open the sockets it keeps and kOpenSlack
  // more at once, then kOpensPerSecond. `wait` is zero when it may (and the
  // opening is counted), else how long until it may; a refused attempt
  // takes nothing, so it never evicts the login's open sockets. `bytes` is
  // the bucket of payload bytes all the login's sockets share (none when
  // the hub bounds no bytes).
  static constexpr std::uint64_t kOpensPerSecond = 1, kOpenSlack = 2;
  struct Admission {
    std::chrono::milliseconds wait{0};
    std::shared_ptr<util::SharedTokenBucket> bytes;
  };
  Admission AdmitRanger(const std::string& peserta_id);
  Admission AdmitEvil(const std::string& user_id);

  // Registers a connection of participant `peserta_id` in its seat, with the
  // device shown for it (whose participant is empty while no device is
  // bound); its end unregisters it. Call from the connection's accept
  // function. A seat let go meanwhile closes the connection instead.
  void RegisterRanger(const std::shared_ptr<http::WsConn>& conn, const std::shared_ptr<Seat>& seat,
                      std::string peserta_id, dto::DeviceData device);
  // Registers a monitor connection of an administrator in its seat.
  void RegisterEvil(const std::shared_ptr<http::WsConn>& conn, const std::shared_ptr<Seat>& seat,
                    domain::UserData user);
  // A focus report: "fc-dt" to every monitor.
  void CounterLeave(const std::string& peserta_id, bool is_focus);
  // A block: "co-bk" with the reason to the participant's newest connection,
  // "co-bk" {peserta_id, is_focus false} to every monitor.
  void BlockRanger(const std::string& peserta_id, const std::string& reason);
  // These participants' logins have ended: every socket of theirs, open or
  // still in its handshake, is closed with http::kCloseLoginEnded, after
  // what was pushed to it before the call.
  void EndRangers(std::vector<std::string> peserta_ids);

  // Waits until every event queued before the call has been handled (tests
  // and shutdown only; producers never call it). Device events held back
  // for their turn go later.
  void Drain();

 private:
  using Client = std::shared_ptr<http::WsConn>;
  // The seats of each login, oldest first.
  using SeatBook = std::map<std::string, std::vector<Seat*>>;
  // The registered connections of one participant, oldest first;
  // `newest_open`: the last one registered is still among them (the one that
  // speaks for the participant's device).
  struct Open {
    std::vector<http::WsConn*> conns;
    bool newest_open = false;
  };
  using RangerOpen = std::map<std::string, Open>;
  struct Ranger {
    Client conn;
    dto::DeviceData device;
    RangerOpen::iterator open;
  };
  struct Evil {
    Client conn;
    domain::UserData user;
  };

  // The openings and payload bytes of each login, by login id; dropped once
  // both are full again.
  struct Login {
    util::TokenBucket opens;
    std::shared_ptr<util::SharedTokenBucket> bytes;
  };
  using OpenBook = std::unordered_map<std::string, Login>;
  Admission Admit(OpenBook& book, const std::string& key, std::size_t keep);
  std::shared_ptr<Seat> TakeSeat(SeatBook& book, const std::string& key, std::size_t keep);
  bool Sit(const std::shared_ptr<Seat>& seat, const Client& conn);
  void LetGo(Seat& seat, bool ended);
  void GiveBack(Seat& seat);

  void Post(std::function<void()> fn);
  void Loop();
  void WatchClose(const Client& conn, const std::shared_ptr<Seat>& seat, bool is_range);
  void UnregisterRanger(http::WsConn* conn);
  void UnregisterEvil(http::WsConn* conn);
  static void Push(const Client& c, const std::string& frame);
  void PushMonitors(const std::string& frame);
  // A participant's device event, at its pace; FlushHeld sends those whose
  // turn has come.
  void PushDevice(const std::string& peserta_id, const dto::DeviceData& device);
  void FlushHeld();

  const std::size_t monitors_per_user_;
  const std::uint64_t login_bytes_per_second_, login_bytes_burst_;
  std::mutex seat_mu_;
  SeatBook ranger_seats_, evil_seats_;  // by participant id, by administrator id
  std::mutex open_mu_;
  OpenBook ranger_opens_, evil_opens_;
  std::int64_t opens_swept_at_ = 0;  // under open_mu_

  // Changed only by the hub task, under mu_.
  std::mutex mu_;
  std::map<http::WsConn*, Ranger> ranger_;  // ConnectionsRanger
  RangerOpen ranger_rev_;                   // ConnectionsRangerRev: by participant id
  std::map<http::WsConn*, Evil> evil_;      // ConnectionsEvil

  // The pace of each participant's device events (hub task only): its
  // bucket and the frame held back for its turn (empty: none), with the
  // instants those turns come, earliest first.
  struct Pace {
    util::TokenBucket bucket{kDeviceEventsPerSecond, kDeviceEventsBurst};
    std::string held;
  };
  std::unordered_map<std::string, Pace> paces_;
  std::multimap<std::int64_t, std::string> turns_;
  std::int64_t paces_swept_at_ = 0;

  std::mutex qmu_;
  std::condition_variable qcv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread loop_;
};

}  // namespace service
