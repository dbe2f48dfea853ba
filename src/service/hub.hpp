#pragma once
// The live exam room: one hub per process keeps the open websocket
// connections of exam clients (participant connections) and of the
// administrators' monitoring screens (monitor connections), and pushes device,
// focus and block events to them.
//
// Every change goes through one hub task, so the maps are touched by one
// thread only. Nobody waits for anybody: producers (connection handlers, the
// focus routes) queue an event and return; the hub hands each frame to the
// connection's own bounded queue (http::WsConn::Send), which never blocks; a
// connection that falls behind is closed by the HTTP layer.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/container/static_vector.hpp>
#include <boost/describe.hpp>

#include "domain/identity.hpp"
#include "dto/device.hpp"
#include "http/websocket.hpp"

namespace service {

// One focus change of a participant's exam client, as monitors see it.
struct FocusPesertaData {
  std::string peserta_id;
  bool is_focus = false;
};
BOOST_DESCRIBE_STRUCT(FocusPesertaData, (), (peserta_id, is_focus))

class HubService {
 public:
  // A participant keeps its two newest connections: the exam browser may open
  // a new one while its old one lingers, and two windows that each reconnect
  // when closed would, with one kept, close each other's over and over. An
  // administrator keeps `monitors_per_user` monitor connections. A new
  // connection closes the oldest beyond these (a normal close).
  static constexpr std::size_t kRangerKept = 2;
  explicit HubService(std::size_t monitors_per_user = 8);  // starts the hub task
  ~HubService();
  HubService(const HubService&) = delete;
  HubService& operator=(const HubService&) = delete;

  // Registers a connection of participant `peserta_id` with the device shown
  // for it (whose participant is empty while no device is bound); its end
  // unregisters it. Call from the connection's accept function.
  void RegisterRanger(const std::shared_ptr<http::WsConn>& conn, std::string peserta_id, dto::DeviceData device);
  // Registers a monitor connection of an administrator.
  void RegisterEvil(const std::shared_ptr<http::WsConn>& conn, domain::UserData user);
  // A focus report: "fc-dt" to every monitor.
  void CounterLeave(const std::string& peserta_id, bool is_focus);
  // A block: "co-bk" with the reason to the participant's newest connection,
  // "co-bk" {peserta_id, is_focus false} to every monitor.
  void BlockRanger(const std::string& peserta_id, const std::string& reason);

  // Waits until every event queued before the call has been handled (tests
  // and shutdown only; producers never call it).
  void Drain();

 private:
  using Client = std::shared_ptr<http::WsConn>;
  // The registered connections of one participant or administrator, oldest
  // first; `newest_open`: the last one registered is still among them (the
  // one that speaks for a participant's device).
  template <class Open>
  struct Seats {
    Open open;
    bool newest_open = false;
  };
  using RangerSeats = std::map<std::string, Seats<boost::container::static_vector<http::WsConn*, kRangerKept>>>;
  using EvilSeats = std::map<std::string, Seats<std::vector<http::WsConn*>>>;
  struct Ranger {
    Client conn;
    dto::DeviceData device;
    RangerSeats::iterator seats;
  };
  struct Evil {
    Client conn;
    domain::UserData user;
    EvilSeats::iterator seats;
  };
  template <class Registry, class SeatMap>
  static typename SeatMap::iterator TakeSeat(Registry& registry, SeatMap& seats, const std::string& key,
                                             http::WsConn* conn, std::size_t keep);
  template <class SeatMap>
  static bool LeaveSeat(SeatMap& seats, typename SeatMap::iterator at, http::WsConn* conn);

  void Post(std::function<void()> fn);
  void Loop();
  void WatchClose(const Client& conn, bool is_range);
  void UnregisterRanger(http::WsConn* conn);
  void UnregisterEvil(http::WsConn* conn);
  static void Push(const Client& c, const std::string& frame);
  void PushMonitors(const std::string& frame);

  const std::size_t monitors_per_user_;
  // Changed only by the hub task, under mu_.
  std::mutex mu_;
  std::map<http::WsConn*, Ranger> ranger_;  // ConnectionsRanger
  RangerSeats ranger_rev_;                  // ConnectionsRangerRev: by participant id
  std::map<http::WsConn*, Evil> evil_;      // ConnectionsEvil
  EvilSeats evil_seats_;                    // by administrator id

  std::mutex qmu_;
  std::condition_variable qcv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread loop_;
};

}  // namespace service
