// The hub's paces, with connections of the test's own: a login's openings
// (a burst, then one a second), and the device events of one participant's
// churn, which reach a monitor a few at once and then about once a second,
// the last one always.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/hub.hpp"

namespace unit_hub_pace {

namespace {

using Json = nlohmann::json;
using service::HubService;

// A connection that keeps what it is sent and ends when told to.
class Conn : public http::WsConn {
 public:
  bool Send(std::string text) override {
    std::lock_guard lock(mu_);
    sent_.push_back(std::move(text));
    return true;
  }
  void Close(int, std::string) override { End(); }
  void Evict() override { End(); }
  void OnClose(std::function<void(int)> fn) override { on_close_ = std::move(fn); }
  void OnMessage(std::function<void(bool, const std::string&)>) override {}
  bool Closed() const override {
    std::lock_guard lock(mu_);
    return closed_;
  }
  void End() {
    std::function<void(int)> fn;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      fn = std::move(on_close_);
    }
    if (fn) fn(0);
  }
  std::vector<std::string> Sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> sent_;
  std::function<void(int)> on_close_;
  bool closed_ = false;
};

double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST(HubPace, ALoginOpensABurstThenOneASecond) {
  HubService hub(8);
  struct Case {
    std::string what;
    std::function<long(const std::string&)> admit;  // milliseconds to wait; 0: admitted
    int burst;  // the sockets the login keeps and two more
  };
  const std::vector<Case> cases{
      {"pupil", [&](const std::string& id) { return hub.AdmitRanger(id).wait.count(); }, 4},
      {"administrator", [&](const std::string& id) { return hub.AdmitEvil(id).wait.count(); }, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto started = std::chrono::steady_clock::now();
    int admitted = 0;
    for (int i = 0; i < 200; ++i) {
      // A refusal tells how long until the next opening: a second at most.
      const long wait = c.admit("churning");
      if (wait == 0) ++admitted;
      else EXPECT_TRUE(wait >= 1 && wait <= 1000) << wait;
    }
    EXPECT_GE(admitted, c.burst);
    EXPECT_LE(admitted, c.burst + static_cast<int>(Since(started)) + 1);
    // Another login has a burst of its own.
    for (int i = 0; i < c.burst; ++i) EXPECT_EQ(c.admit("another"), 0) << i;
  }
}

TEST(HubPace, AChurningPupilReachesMonitorsAtAPaceAndItsLastStateAlways) {
  HubService hub(8);
  auto monitor = std::make_shared<Conn>();
  hub.RegisterEvil(monitor, hub.SeatEvil("admin"), domain::UserData{"admin"});
  constexpr int kPupils = 3, kCycles = 200;
  const auto started = std::chrono::steady_clock::now();
  auto device = [](const std::string& id, const std::string& name) {
    dto::DeviceData d;
    d.device_name = name;
    d.peserta_id = id;
    return d;
  };
  std::vector<std::shared_ptr<Conn>> kept;
  for (int p = 0; p < kPupils; ++p) {
    const std::string id = "pupil-" + std::to_string(p);
    for (int k = 0; k < kCycles; ++k) {
      auto conn = std::make_shared<Conn>();
      hub.RegisterRanger(conn, hub.SeatRanger(id), id, device(id, "churn"));
      conn->End();
    }
    // The even ones end with a socket open, the odd ones without.
    auto last = std::make_shared<Conn>();
    hub.RegisterRanger(last, hub.SeatRanger(id), id, device(id, "last"));
    if (p % 2) last->End();
    kept.push_back(last);
  }

  // Each pupil's events as the monitor heard them, until every one's last
  // state has come.
  std::vector<int> heard(kPupils);
  std::vector<Json> state(kPupils);
  auto settled = [&] {
    std::fill(heard.begin(), heard.end(), 0);
    for (const auto& frame : monitor->Sent()) {
      const Json f = Json::parse(frame);
      EXPECT_EQ(f["event"], "ch-dt");
      const int p = std::stoi(f["data"]["peserta_id"].get<std::string>().substr(6));
      ++heard[p];
      state[p] = f["data"];
    }
    for (int p = 0; p < kPupils; ++p)
      if (state[p].is_null() || state[p]["device_name"] != "last" || state[p]["is_active"] != (p % 2 == 0)) return false;
    return true;
  };
  for (int i = 0; i < 300 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double seconds = Since(started);
  for (int p = 0; p < kPupils; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(state[p]["device_name"], "last");
    EXPECT_EQ(state[p]["is_active"], p % 2 == 0);
    // Four hundred changes, of which a few at once and then one a second.
    EXPECT_GE(heard[p], static_cast<int>(HubService::kDeviceEventsBurst));
    EXPECT_LE(heard[p], static_cast<int>(HubService::kDeviceEventsBurst) + static_cast<int>(seconds) + 1);
  }
}

}  // namespace unit_hub_pace
