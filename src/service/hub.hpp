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
  HubService();  // starts the hub task
  ~HubService();
  HubService(const HubService&) = delete;
  HubService& operator=(const HubService&) = delete;

  // Registers a participant connection with the device shown for it; its end
  // unregisters it. Call from the connection's accept function.
  void RegisterRanger(const std::shared_ptr<http::WsConn>& conn, dto::DeviceData device);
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
  void Post(std::function<void()> fn);
  void Loop();
  void WatchClose(const Client& conn, bool is_range);
  void UnregisterRanger(http::WsConn* conn);
  void UnregisterEvil(http::WsConn* conn);
  static void Push(const Client& c, const std::string& frame);
  void PushMonitors(const std::string& frame);

  // Changed only by the hub task, under mu_.
  std::mutex mu_;
  std::map<http::WsConn*, std::pair<Client, dto::DeviceData>> ranger_;  // ConnectionsRanger
  std::map<std::string, http::WsConn*> ranger_rev_;                     // ConnectionsRangerRev
  std::map<http::WsConn*, std::pair<Client, domain::UserData>> evil_;  // ConnectionsEvil

  std::mutex qmu_;
  std::condition_variable qcv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread loop_;
};

}  // namespace service
