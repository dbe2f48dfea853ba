// The live exam room against the real binary: the websocket hub with real
// websocket clients, focus reports with automatic blocking, and the
// administrators' view of pupils' exams.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "integration/ujian_fixture.hpp"
#include "support/ws_client.hpp"

using qvtest::Server;
using qvtest::WsClient;
using ujiantest::Body;
using Json = nlohmann::json;

namespace {

[[maybe_unused]] std::string Q(const Server& s, const std::string& sql) { return qvtest::Sql(s.Database(), sql); }

std::string Act(const std::string& token, const std::string& kind) {
  std::string out = "/ws/message?act=";
  for (char ch : token + ";" + kind) {
    if (ch == '|') out += "%7C";
    else if (ch == ';') out += "%3B";
    else out += ch;
  }
  return out;
}

Json Frame(WsClient& c, std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) {
  auto f = c.Next(wait);
  if (!f) return Json();
  return Json::parse(*f, nullptr, false);
}

Json Device(bool active, const std::string& peserta_id) {
  return Json::parse(R"({"event":"ch-dt","data":{"is_active":)" + std::string(active ? "true" : "false") +
                     R"(,"is_focus":)" + (active ? "true" : "false") +
                     R"(,"device_os":"Linux","device_name":"Chrome","ip_address":"127.0.0.1","peserta_id":")" +
                     peserta_id + R"("}})");
}

constexpr std::chrono::milliseconds kQuiet{400};

}  // namespace

TEST(LiveRoom, MonitorsSeeParticipantConnections) {
  REQUIRE_DB();
  Server s({{"SERVER_WS_ACTIVE", "true"}, {"SERVER_LOG_REQ_ACTIVE", "true"}});
  auto admin = qvtest::CreateAdmin(s.Database());
  auto pupil = ujiantest::InsertPupil(s, "WS-001");
  std::string token = ujiantest::LoginPupil(s, pupil);
  ASSERT_FALSE(token.empty());

  // A connection that never answers a ping is ended by the server.
  const auto started = std::chrono::steady_clock::now();
  auto silent = std::async(std::launch::async, [&] {
    return qvtest::RawRequest(s.Port(), "GET " + Act(admin.token, "01") +
                                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  });

  WsClient monitor(s.Port(), Act(admin.token, "01"));
  ASSERT_TRUE(monitor.Open());
  EXPECT_FALSE(monitor.Next(kQuiet)) << "no participant is connected yet";

  WsClient older(s.Port(), Act(token, "00"));
  ASSERT_TRUE(older.Open());
  EXPECT_EQ(Frame(monitor), Device(true, pupil.id));
  WsClient newer(s.Port(), Act(token, "00"));
  ASSERT_TRUE(newer.Open());
  EXPECT_EQ(Frame(monitor), Device(true, pupil.id));

  // A monitor that comes later is told every registered connection.
  WsClient late(s.Port(), Act(admin.token, "01"));
  ASSERT_TRUE(late.Open());
  EXPECT_EQ(Frame(late), Device(true, pupil.id));
  EXPECT_EQ(Frame(late), Device(true, pupil.id));
  EXPECT_FALSE(late.Next(kQuiet));

  // Frames from clients change nothing.
  older.Send("hello");
  older.Send(std::string("\x01\x02", 2), true);
  EXPECT_FALSE(monitor.Next(kQuiet));

  // The older connection ends silently; the newer one speaks for the device.
  older.Close();
  EXPECT_FALSE(monitor.Next(kQuiet));
  newer.Drop();
  EXPECT_EQ(Frame(monitor), Device(false, pupil.id));
  EXPECT_EQ(Frame(late), Device(false, pupil.id));

  // Pings every few seconds keep an answering client open.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_GE(monitor.Pings(), 1);
  EXPECT_FALSE(monitor.Closed(std::chrono::milliseconds(0)));

  auto dead = silent.get();
  EXPECT_EQ(dead.status, 101);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));

  // Plain requests under "/ws" are refused; the token never reaches the access log.
  EXPECT_EQ(s.Get("/ws/message").status, 426);
  EXPECT_EQ(s.Get("/ws/other").status, 426);
  EXPECT_EQ(s.Stdout().find(token), std::string::npos);
  EXPECT_EQ(s.Stdout().find(admin.token), std::string::npos);
  EXPECT_NE(s.Stdout().find("/ws/message"), std::string::npos);
}

TEST(LiveRoom, UnresolvedConnectionsCloseAtOnce) {
  REQUIRE_DB();
  Server s(std::map<std::string, std::string>{{"SERVER_WS_ACTIVE", "true"}});
  auto admin = qvtest::CreateAdmin(s.Database());
  auto pupil = ujiantest::InsertPupil(s, "WS-002");
  std::string token = ujiantest::LoginPupil(s, pupil);
  WsClient monitor(s.Port(), Act(admin.token, "01"));
  ASSERT_TRUE(monitor.Open());

  for (std::string target : {std::string("/ws/message"), std::string("/ws/message?act=") + admin.token,
                             Act("nobody", "00"), Act("nobody", "01"), Act(token, "01"), Act(admin.token, "00")}) {
    WsClient c(s.Port(), target);
    ASSERT_TRUE(c.Open()) << target;
    EXPECT_TRUE(c.Closed()) << target;
    EXPECT_FALSE(c.Next(std::chrono::milliseconds(0))) << target;
  }
  EXPECT_FALSE(monitor.Next(kQuiet)) << "unresolved connections are never registered";
}

TEST(LiveRoom, SwitchedOffThereIsNoSocket) {
  REQUIRE_DB();
  Server s;
  auto admin = qvtest::CreateAdmin(s.Database());
  WsClient c(s.Port(), Act(admin.token, "01"));
  EXPECT_FALSE(c.Open());
  EXPECT_EQ(s.Get("/ws/message").status, 404);
}
