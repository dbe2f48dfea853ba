// The live exam room against the real binary: the websocket hub with real
// websocket clients, focus reports with automatic blocking, and the
// administrators' view of pupils' exams.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "support/pupils.hpp"
#include "support/ws_client.hpp"

namespace integration_live_room {

using qvtest::Server;
using qvtest::WsClient;
using qvtest::Body;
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

// The server's log lines about binary frames received.
std::vector<std::string> BinaryLines(const Server& s) {
  std::vector<std::string> lines;
  std::istringstream err(s.Stderr());
  for (std::string line; std::getline(err, line);)
    if (line.find("of type binary") != std::string::npos) lines.push_back(line);
  return lines;
}

// The next frame; an awaited frame may take long on a busy machine, so the
// wait is generous (it ends as soon as the frame is there).
Json Frame(WsClient& c, std::chrono::milliseconds wait = std::chrono::milliseconds(30000)) {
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
  auto pupil = qvtest::InsertPupil(s, "WS-001");
  std::string token = qvtest::LoginPupil(s, pupil);
  ASSERT_FALSE(token.empty());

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
  for (int i = 0; i < 600 && monitor.Pings() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GE(monitor.Pings(), 1);
  EXPECT_FALSE(monitor.Closed(std::chrono::milliseconds(0)));

  // Plain requests under "/ws" are refused; the token never reaches the access log.
  EXPECT_EQ(s.Get("/ws/message").status, 426);
  EXPECT_EQ(s.Get("/ws/other").status, 426);
  EXPECT_EQ(s.Stdout().find(token), std::string::npos);
  EXPECT_EQ(s.Stdout().find(admin.token), std::string::npos);
  EXPECT_NE(s.Stdout().find("/ws/message"), std::string::npos);
}

// A monitor opened in a full room is told of every connection at once; that
// burst is not a monitor falling behind.
TEST(LiveRoom, AMonitorJoiningAFullRoomIsToldEveryConnection) {
  REQUIRE_DB();
  Server s(std::map<std::string, std::string>{{"SERVER_WS_ACTIVE", "true"}});
  auto admin = qvtest::CreateAdmin(s.Database());
  auto pupil = qvtest::InsertPupil(s, "WS-FULL");
  std::string token = qvtest::LoginPupil(s, pupil);
  ASSERT_FALSE(token.empty());

  constexpr int kConnections = 600;
  std::vector<std::unique_ptr<WsClient>> room;
  for (int i = 0; i < kConnections; ++i) {
    room.push_back(std::make_unique<WsClient>(s.Port(), Act(token, "00")));
    ASSERT_TRUE(room.back()->Open()) << i;
  }
  WsClient monitor(s.Port(), Act(admin.token, "01"));
  ASSERT_TRUE(monitor.Open());
  int told = 0;
  while (told < kConnections && Frame(monitor) == Device(true, pupil.id)) ++told;
  EXPECT_EQ(told, kConnections);
  EXPECT_FALSE(monitor.Closed(std::chrono::milliseconds(200)));
}

TEST(LiveRoom, UnresolvedConnectionsCloseAtOnce) {
  REQUIRE_DB();
  Server s(std::map<std::string, std::string>{{"SERVER_WS_ACTIVE", "true"}});
  auto admin = qvtest::CreateAdmin(s.Database());
  auto pupil = qvtest::InsertPupil(s, "WS-002");
  std::string token = qvtest::LoginPupil(s, pupil);
  WsClient monitor(s.Port(), Act(admin.token, "01"));
  ASSERT_TRUE(monitor.Open());

  for (std::string target : {std::string("/ws/message"), std::string("/ws/message?act=") + admin.token,
                             Act("nobody", "00"), Act("nobody", "01"), Act(token, "01"), Act(admin.token, "00")}) {
    WsClient c(s.Port(), target);
    ASSERT_TRUE(c.Open()) << target;
    EXPECT_TRUE(c.Closed(std::chrono::seconds(30))) << target;
    EXPECT_FALSE(c.Next(std::chrono::milliseconds(0))) << target;
  }
  EXPECT_FALSE(monitor.Next(kQuiet)) << "unresolved connections are never registered";
}

// Binary frames are dropped; a client that sends them by the thousand costs
// a handful of log lines (the first frame, then the count at 10, 100, 1000),
// not one line each.
TEST(LiveRoom, BinaryFramesAreCountedNotLoggedOneByOne) {
  REQUIRE_DB();
  Server s(std::map<std::string, std::string>{{"SERVER_WS_ACTIVE", "true"}});
  auto admin = qvtest::CreateAdmin(s.Database());
  WsClient monitor(s.Port(), Act(admin.token, "01"));
  ASSERT_TRUE(monitor.Open());
  for (int i = 0; i < 2000; ++i) monitor.Send(std::string(1, '\x07'), true);
  monitor.Close();  // answered once the server has read every frame before it
  auto lines = BinaryLines(s);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("websocket message received of type binary"), std::string::npos);
  EXPECT_NE(lines[3].find("1000 on this connection"), std::string::npos);
}

// Messages are read in small pieces: each still counts once, and one past
// the 64 KB a message may hold ends the connection.
TEST(LiveRoom, LongMessagesCountOnceAndAnOversizedOneEndsTheConnection) {
  REQUIRE_DB();
  Server s(std::map<std::string, std::string>{{"SERVER_WS_ACTIVE", "true"}});
  auto admin = qvtest::CreateAdmin(s.Database());
  WsClient monitor(s.Port(), Act(admin.token, "01"));
  ASSERT_TRUE(monitor.Open());
  for (int i = 0; i < 10; ++i) monitor.Send(std::string(5000, '\x07'), true);
  monitor.Send(std::string(70 << 10, '\x07'), true);
  EXPECT_TRUE(monitor.Closed());
  auto lines = BinaryLines(s);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("10 on this connection"), std::string::npos);
}

TEST(LiveRoom, SwitchedOffThereIsNoSocket) {
  REQUIRE_DB();
  Server s;
  auto admin = qvtest::CreateAdmin(s.Database());
  WsClient c(s.Port(), Act(admin.token, "01"));
  EXPECT_FALSE(c.Open());
  EXPECT_EQ(s.Get("/ws/message").status, 404);
}

namespace {

// A server with the websocket on, automatic blocking on and the exam-browser
// secret set; focus reports from the exam browser or the pupil's page.
struct Room {
  Server s{std::map<std::string, std::string>{{"SERVER_WS_ACTIVE", "true"}}};
  qvtest::Admin admin = qvtest::CreateAdmin(s.Database());
  Room() {
    qvtest::SetSetting(s, admin, "SECRET_ZUB_BROWSER", "Rahasia-Ujian");
    qvtest::SetSetting(s, admin, "AUTO_BLOCK", "Y");
  }
  qvtest::HttpResponse Focus(const std::string& device, bool focus) const {
    return s.Request("POST", "/api/v1/zub-browser/focus-devices",
                     Json{{"device_id", device}, {"is_focus", focus}}.dump(),
                     {{"Authorization", "Bearer Rahasia-Ujian"}});
  }
  qvtest::HttpResponse Visibility(const std::string& token, const std::string& device, bool focus) const {
    return s.Request("POST", "/api/v1/zub-browser/c-visibility",
                     Json{{"device_id", device}, {"is_focus", focus}}.dump(), qvtest::Bearer(token));
  }
  std::string Q(const std::string& sql) const { return qvtest::Sql(s.Database(), sql); }
};

const char* kReason = "Tidak fokus pada ujian";

}  // namespace

TEST(FocusBlock, LimitsAndWhatABlockDoes) {
  REQUIRE_DB();
  Room r;
  struct Case {
    std::string limit;
    int losses_before_block;
  };
  const std::vector<Case> cases{{"3", 3}, {"0", 1}, {"-2", 1}, {"", 1}, {"abc", 1}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("MAX_COUNTER_OUT=" + c.limit);
    qvtest::SetSetting(r.s, r.admin, "MAX_COUNTER_OUT", c.limit);
    auto pupil = qvtest::InsertPupil(r.s, "FB-00" + std::to_string(++n));
    std::string token = qvtest::LoginPupil(r.s, pupil);
    ASSERT_FALSE(token.empty());
    const std::string dev = "dev-" + pupil.no_ujian;
    // A second device bound to the pupil is unbound by the block too.
    qvtest::RegisterDevice(r.s, dev + "-b");
    r.Q("UPDATE devices SET peserta_id = '" + pupil.id + "' WHERE device_id = '" + dev + "-b'");

    for (int i = 1; i < c.losses_before_block; ++i) {
      EXPECT_EQ(r.Focus(dev, false).status, 200);
      EXPECT_EQ(r.Focus(dev, true).status, 200);  // regaining focus resets nothing
    }
    EXPECT_EQ(r.Q("SELECT out_count || ' ' || status FROM devices d JOIN pesertas p ON p.id = d.peserta_id "
                  "WHERE d.device_id = '" + dev + "'"),
              std::to_string(c.losses_before_block - 1) + " 1");
    EXPECT_EQ(r.Focus(dev, false).status, 200);
    EXPECT_EQ(r.Q("SELECT status || ' ' || block_reason || ' ' || (blocked_at IS NOT NULL) || ' ' || "
                  "(api_token IS NULL) FROM pesertas WHERE id = '" + pupil.id + "'"),
              std::string("0 ") + kReason + " true true");
    EXPECT_EQ(r.Q("SELECT count(*) FROM devices WHERE peserta_id = '" + pupil.id + "'"), "0");
    EXPECT_EQ(r.Q("SELECT out_count FROM devices WHERE device_id = '" + dev + "'"), "0");
    auto old = r.Visibility(token, dev, false);
    EXPECT_EQ(old.status, 400);
    EXPECT_EQ(Body(old)["message"], "[CD:41] Waktu login telah berakhir, silakan login kembali");
    // Further reports of the now unbound device change nothing.
    EXPECT_EQ(r.Focus(dev, false).status, 200);
    EXPECT_EQ(r.Q("SELECT out_count FROM devices WHERE device_id = '" + dev + "'"), "0");
  }
}

TEST(FocusBlock, EventsRefusalsAndUnboundDevices) {
  REQUIRE_DB();
  Room r;
  qvtest::SetSetting(r.s, r.admin, "MAX_COUNTER_OUT", "2");
  auto pupil = qvtest::InsertPupil(r.s, "FE-001");
  auto other = qvtest::InsertPupil(r.s, "FE-002");
  std::string token = qvtest::LoginPupil(r.s, pupil);
  std::string other_token = qvtest::LoginPupil(r.s, other);
  const std::string dev = "dev-FE-001";

  WsClient monitor(r.s.Port(), Act(r.admin.token, "01"));
  WsClient client(r.s.Port(), Act(token, "00"));
  ASSERT_TRUE(monitor.Open() && client.Open());
  EXPECT_EQ(Frame(monitor)["event"], "ch-dt");

  // Unknown and other pupils' devices: 200 and nothing happens.
  EXPECT_EQ(r.Focus("no-such-device", false).status, 200);
  EXPECT_EQ(r.Visibility(other_token, dev, false).status, 200);
  EXPECT_EQ(r.Q("SELECT out_count FROM devices WHERE device_id = '" + dev + "'"), "0");
  EXPECT_FALSE(monitor.Next(kQuiet));
  // The exam browser's secret is required; a body that does not parse is 400.
  EXPECT_EQ(r.s.Request("POST", "/api/v1/zub-browser/focus-devices", R"({"device_id":"x"})",
                        {{"Authorization", "Bearer wrong"}}).status, 401);
  EXPECT_EQ(r.s.Request("POST", "/api/v1/zub-browser/focus-devices", "{nope",
                        {{"Authorization", "Bearer Rahasia-Ujian"}}).status, 400);

  const Json focus_true = Json::parse(R"({"event":"fc-dt","data":{"peserta_id":")" + pupil.id + R"(","is_focus":true}})");
  const Json focus_false = Json::parse(R"({"event":"fc-dt","data":{"peserta_id":")" + pupil.id + R"(","is_focus":false}})");
  EXPECT_EQ(r.Visibility(token, dev, true).status, 200);
  EXPECT_EQ(Frame(monitor), focus_true);
  EXPECT_EQ(r.Q("SELECT out_count FROM devices WHERE device_id = '" + dev + "'"), "0");
  EXPECT_EQ(r.Visibility(token, dev, false).status, 200);
  EXPECT_EQ(Frame(monitor), focus_false);
  EXPECT_FALSE(client.Next(kQuiet));

  // The second loss blocks: the pupil's connection hears the reason, monitors the block.
  EXPECT_EQ(r.Focus(dev, false).status, 200);
  EXPECT_EQ(Frame(monitor), focus_false);
  EXPECT_EQ(Frame(monitor),
            Json::parse(R"({"event":"co-bk","data":{"peserta_id":")" + pupil.id + R"(","is_focus":false}})"));
  EXPECT_EQ(Frame(client), Json::parse(std::string(R"({"event":"co-bk","data":")") + kReason + R"("})"));

  // AUTO_BLOCK other than "Y" (lower case included): 200, nothing counted, nothing pushed.
  qvtest::SetSetting(r.s, r.admin, "AUTO_BLOCK", "y");
  EXPECT_EQ(r.Focus("dev-FE-002", false).status, 200);
  EXPECT_EQ(r.s.Request("POST", "/api/v1/zub-browser/focus-devices", "{nope",
                        {{"Authorization", "Bearer Rahasia-Ujian"}}).status, 200);
  EXPECT_EQ(r.Q("SELECT out_count FROM devices WHERE device_id = 'dev-FE-002'"), "0");
  EXPECT_FALSE(monitor.Next(kQuiet));
}

// A proctor's screen told of a full room reads the burst at its own pace, so
// its answer to a ping can come late; it stays and keeps hearing the reports.
// A pupil's browser has no deadline until its first pong (one slow to answer
// on a busy morning stays); once it has answered, five silent seconds end it.
TEST(FocusBlock, AMonitorBehindOnItsReadingKeepsHearingReports) {
  REQUIRE_DB();
  Room r;
  qvtest::SetSetting(r.s, r.admin, "MAX_COUNTER_OUT", "1000");
  auto pupil = qvtest::InsertPupil(r.s, "FS-001");
  auto slow = qvtest::InsertPupil(r.s, "FS-002");
  std::string token = qvtest::LoginPupil(r.s, pupil), slow_token = qvtest::LoginPupil(r.s, slow);
  ASSERT_FALSE(token.empty() || slow_token.empty());

  const auto opened = std::chrono::steady_clock::now();
  WsClient behind(r.s.Port(), Act(r.admin.token, "01"), false);
  WsClient watching(r.s.Port(), Act(r.admin.token, "01"));
  ASSERT_TRUE(behind.Open() && watching.Open());
  WsClient unanswered(r.s.Port(), Act(slow_token, "00"), false);
  ASSERT_TRUE(unanswered.Open());
  EXPECT_EQ(Frame(watching), Device(true, slow.id));
  WsClient silent(r.s.Port(), Act(token, "00"), false);
  ASSERT_TRUE(silent.Open());
  EXPECT_EQ(Frame(watching), Device(true, pupil.id));
  silent.Pong();  // answered once, then silent
  EXPECT_EQ(Frame(watching), Device(false, pupil.id));
  silent.StartReading();
  EXPECT_TRUE(silent.Closed());
  // Long past a ping and its answer (8 s) the browser that never answered is
  // still there: had it been ended, the monitor's next frame would say so.
  std::this_thread::sleep_until(opened + std::chrono::seconds(12));

  const Json reported = Json::parse(R"({"event":"fc-dt","data":{"peserta_id":")" + pupil.id + R"(","is_focus":false}})");
  EXPECT_EQ(r.Visibility(token, "dev-FS-001", false).status, 200);
  EXPECT_EQ(Frame(watching), reported);
  behind.StartReading();
  EXPECT_EQ(Frame(behind), Device(true, slow.id));
  EXPECT_EQ(Frame(behind), Device(true, pupil.id));
  EXPECT_EQ(Frame(behind), Device(false, pupil.id));
  EXPECT_EQ(Frame(behind), reported);
  EXPECT_FALSE(behind.Closed(std::chrono::milliseconds(0)));
}

TEST(FocusBlock, ConcurrentLossesAreAllCounted) {
  REQUIRE_DB();
  Room r;
  qvtest::SetSetting(r.s, r.admin, "MAX_COUNTER_OUT", "1000");
  auto pupil = qvtest::InsertPupil(r.s, "FC-001");
  ASSERT_FALSE(qvtest::LoginPupil(r.s, pupil).empty());
  std::vector<std::future<int>> reports;
  for (int i = 0; i < 24; ++i)
    reports.push_back(std::async(std::launch::async, [&] { return r.Focus("dev-FC-001", false).status; }));
  for (auto& f : reports) EXPECT_EQ(f.get(), 200);
  EXPECT_EQ(r.Q("SELECT out_count FROM devices WHERE device_id = 'dev-FC-001'"), "24");
}

TEST(FocusBlock, WithoutTheWebsocketLossesStillBlock) {
  REQUIRE_DB();
  Server s;
  auto admin = qvtest::CreateAdmin(s.Database());
  qvtest::SetSetting(s, admin, "AUTO_BLOCK", "Y");
  auto pupil = qvtest::InsertPupil(s, "FW-001");
  std::string token = qvtest::LoginPupil(s, pupil);
  auto res = s.Request("POST", "/api/v1/zub-browser/c-visibility", R"({"device_id":"dev-FW-001","is_focus":false})",
                       qvtest::Bearer(token));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT status FROM pesertas WHERE id = '" + pupil.id + "'"), "0");
}

}  // namespace integration_live_room
