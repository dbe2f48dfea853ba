// The live exam room against the real binary: the websocket hub with real
// websocket clients, focus reports with automatic blocking, and the
// administrators' view of pupils' exams.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "support/pupils.hpp"
#include "support/raw_conn.hpp"
#include "support/ws_client.hpp"

namespace integration_live_room {

using qvtest::Server;
using qvtest::WsAct;
using qvtest::WsClient;
using qvtest::WsFrame;
using qvtest::Body;
using Json = nlohmann::json;

namespace {

[[maybe_unused]] std::string Q(const Server& s, const std::string& sql) { return qvtest::Sql(s.Database(), sql); }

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

  WsClient monitor(s.Port(), WsAct(admin.token, "01"));
  ASSERT_TRUE(monitor.Open());
  EXPECT_FALSE(monitor.Next(kQuiet)) << "no participant is connected yet";

  WsClient older(s.Port(), WsAct(token, "00"));
  ASSERT_TRUE(older.Open());
  EXPECT_EQ(Frame(monitor), Device(true, pupil.id));
  WsClient newer(s.Port(), WsAct(token, "00"));
  ASSERT_TRUE(newer.Open());
  EXPECT_EQ(Frame(monitor), Device(true, pupil.id));

  // A monitor that comes later is told every registered connection.
  WsClient late(s.Port(), WsAct(admin.token, "01"));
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
  // Six hundred logged-in pupils (their tokens' hashes written directly), one connection each.
  constexpr int kConnections = 600;
  Q(s, "INSERT INTO pesertas (id, no_ujian, nama, \"password\", status, sesi, api_token) "
       "SELECT 'full-' || i, 'WS-FULL-' || i, 'Siswa', '', 1, 1, encode(sha256(convert_to('tok-full-' || i, 'UTF8')), "
       "'hex') FROM generate_series(1, " + std::to_string(kConnections) + ") i");
  std::vector<std::unique_ptr<WsClient>> room;
  for (int i = 1; i <= kConnections; ++i) {
    room.push_back(std::make_unique<WsClient>(s.Port(), WsAct("tok-full-" + std::to_string(i), "00")));
    ASSERT_TRUE(room.back()->Open()) << i;
  }
  WsClient monitor(s.Port(), WsAct(admin.token, "01"));
  ASSERT_TRUE(monitor.Open());
  int told = 0;
  for (Json f = Frame(monitor); told < kConnections && f["event"] == "ch-dt" && f["data"]["is_active"] == true;
       f = Frame(monitor))
    ++told;
  EXPECT_EQ(told, kConnections);
  EXPECT_FALSE(monitor.Closed(std::chrono::milliseconds(200)));
}

// A new socket of a login closes that login's oldest beyond the number kept,
// with a normal close: a pupil keeps two, an administrator eight monitors.
// The older ones of a pupil end silently, as they never spoke for its device.
// (A login opens at most two more than it keeps at once.)
TEST(LiveRoom, ALoginKeepsOnlyItsNewestSockets) {
  REQUIRE_DB();
  Server s(std::map<std::string, std::string>{{"SERVER_WS_ACTIVE", "true"}});
  auto watcher = qvtest::CreateAdmin(s.Database());
  auto admin = qvtest::CreateAdmin(s.Database());
  auto pupil = qvtest::InsertPupil(s, "WS-KEEP"), present = qvtest::InsertPupil(s, "WS-HERE");
  const std::string token = qvtest::LoginPupil(s, pupil), present_token = qvtest::LoginPupil(s, present);
  ASSERT_FALSE(token.empty() || present_token.empty());
  WsClient watching(s.Port(), WsAct(watcher.token, "01"));
  WsClient here(s.Port(), WsAct(present_token, "00"));  // so that every new monitor is told of someone
  ASSERT_TRUE(watching.Open() && here.Open());
  EXPECT_EQ(Frame(watching), Device(true, present.id));

  struct Case {
    std::string what, target;
    std::size_t kept;
  };
  for (const Case& c : {Case{"pupil", WsAct(token, "00"), 2}, Case{"monitor", WsAct(admin.token, "01"), 8}}) {
    SCOPED_TRACE(c.what);
    const bool is_pupil = c.what == "pupil";
    std::vector<std::unique_ptr<WsClient>> sockets;
    for (std::size_t i = 0; i < c.kept + 2; ++i) {
      sockets.push_back(std::make_unique<WsClient>(s.Port(), c.target));
      ASSERT_TRUE(sockets.back()->Open()) << i;
      // Registered before the next one opens: the watcher hears of a pupil's
      // socket, a new monitor of the pupils present.
      EXPECT_EQ(Frame(is_pupil ? watching : *sockets.back())["event"], "ch-dt") << i;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_TRUE(sockets[i]->Closed(std::chrono::seconds(30))) << i;
      EXPECT_EQ(sockets[i]->CloseCode(), 1000) << i;
    }
    for (std::size_t i = 2; i < sockets.size(); ++i) EXPECT_FALSE(sockets[i]->Closed(std::chrono::milliseconds(0))) << i;
    if (is_pupil) {
      EXPECT_FALSE(watching.Next(kQuiet)) << "older connections end silently";
    }
  }
}

// Pupils reopening their sockets as fast as they can, every one refused past
// its few a second, beside a monitor: the monitor hears each pupil's device
// a few times at once and then about once a second, the changes between
// coalesced, and ends with each pupil's latest state (kept open, or closed).
TEST(LiveRoom, AMonitorBesideChurningPupilsHearsEachOnesLatestState) {
  REQUIRE_DB();
  Server s(std::map<std::string, std::string>{{"SERVER_WS_ACTIVE", "true"}});
  auto admin = qvtest::CreateAdmin(s.Database());
  constexpr int kPupils = 6, kRounds = 3, kAttempts = 20;
  std::vector<qvtest::Pupil> pupils;
  std::vector<std::string> tokens;
  for (int i = 0; i < kPupils; ++i) {
    pupils.push_back(qvtest::InsertPupil(s, "WS-CHURN-" + std::to_string(i)));
    tokens.push_back(qvtest::LoginPupil(s, pupils.back()));
    ASSERT_FALSE(tokens.back().empty());
  }
  const auto started = std::chrono::steady_clock::now();
  WsClient monitor(s.Port(), WsAct(admin.token, "01"));
  ASSERT_TRUE(monitor.Open());

  // Each pupil's attempts in rounds of many at once, each socket it gets
  // closed at once.
  std::vector<std::future<std::map<int, int>>> churns;
  for (int i = 0; i < kPupils; ++i)
    churns.push_back(std::async(std::launch::async, [&, i] {
      std::map<int, int> statuses;
      for (int round = 0; round < kRounds; ++round)
        for (const auto& answer : qvtest::TryUpgrades(s.Port(), WsAct(tokens[i], "00"), kAttempts))
          ++statuses[qvtest::StatusOf(answer)];
      return statuses;
    }));
  int refused = 0;
  for (auto& f : churns) {
    auto statuses = f.get();
    refused += statuses[429];
    EXPECT_EQ(statuses[101] + statuses[429], kRounds * kAttempts);
  }
  EXPECT_GE(refused, kPupils * kRounds * kAttempts / 2);

  // Then each opens once more as the device it ends with: the even ones stay,
  // the odd ones close again.
  auto open_once_admitted = [&](const std::string& token) {
    for (int k = 0;; ++k) {
      auto c = std::make_unique<WsClient>(s.Port(), WsAct(token, "00"));
      if (c->Open() || k == 150) return c;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  };
  std::vector<std::unique_ptr<WsClient>> last;
  for (int i = 0; i < kPupils; ++i) {
    Q(s, "UPDATE devices SET device_name = 'Last' WHERE peserta_id = '" + pupils[i].id + "'");
    last.push_back(open_once_admitted(tokens[i]));
    ASSERT_TRUE(last.back()->Open()) << i;
    if (i % 2) last.back()->Close();
  }
  auto final_state = [&](int i) {
    Json want = Device(i % 2 == 0, pupils[i].id);
    want["data"]["device_name"] = "Last";
    return want;
  };

  // What the monitor heard of each pupil, until every one's state is its last.
  std::map<std::string, int> heard;
  std::map<std::string, Json> state;
  auto settled = [&] {
    for (int i = 0; i < kPupils; ++i)
      if (state[pupils[i].id] != final_state(i)) return false;
    return true;
  };
  auto hear = [&](const Json& f) {
    ASSERT_EQ(f["event"], "ch-dt");
    const std::string who = f["data"]["peserta_id"];
    ++heard[who];
    state[who] = f;
  };
  for (Json f; !settled() && !(f = Frame(monitor)).is_null();) hear(f);
  // And whatever still comes after.
  for (std::optional<std::string> f; (f = monitor.Next(std::chrono::milliseconds(1500)));) hear(Json::parse(*f));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  for (int i = 0; i < kPupils; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(state[pupils[i].id], final_state(i));
    // A few at once, then one a second: never more, however many came and went.
    EXPECT_LE(heard[pupils[i].id], 4 + static_cast<int>(seconds) + 1);
  }
  EXPECT_FALSE(monitor.Closed(std::chrono::milliseconds(0)));
}

// Every pupil's socket must answer a ping within its first-pong deadline
// (short here); one that answered stays, under the deadline after each pong.
// A monitor keeps no pong deadline. The one that never answers opens last, so
// the others have been open at least as long when it is closed.
TEST(LiveRoom, ASocketThatNeverAnswersAPingIsClosed) {
  REQUIRE_DB();
  Server s({{"SERVER_WS_ACTIVE", "true"}, {"SERVER_WS_FIRST_PONG_SECOND", "5"}});
  auto admin = qvtest::CreateAdmin(s.Database());
  auto answers = qvtest::InsertPupil(s, "WS-PONG"), silent = qvtest::InsertPupil(s, "WS-MUTE");
  const std::string answers_token = qvtest::LoginPupil(s, answers), silent_token = qvtest::LoginPupil(s, silent);
  ASSERT_FALSE(answers_token.empty() || silent_token.empty());

  WsClient monitor(s.Port(), WsAct(admin.token, "01"), false);
  WsClient answering(s.Port(), WsAct(answers_token, "00"));  // reading: answers every ping
  ASSERT_TRUE(monitor.Open() && answering.Open());
  answering.Pong();  // and answers at once
  WsClient never(s.Port(), WsAct(silent_token, "00"), false);
  ASSERT_TRUE(never.Open());
  EXPECT_TRUE(never.Closed(std::chrono::seconds(60)));
  EXPECT_FALSE(answering.Closed(std::chrono::milliseconds(0)));
  EXPECT_FALSE(monitor.Closed(std::chrono::milliseconds(0)));
}

namespace {

// A binary message of a one-byte first frame, `middle` continuation frames
// (empty or of one byte each) and a one-byte last frame.
std::string Fragmented(int middle, bool empty) {
  std::string m = WsFrame(false, 2, "x");
  const std::string frame = WsFrame(false, 0, empty ? "" : "x");
  for (int i = 0; i < middle; ++i) m += frame;
  return m + WsFrame(true, 0, "x");
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// A message holds at most 1,024 frames, of which at most 32 empty ones in a
// row; past either the connection is dropped at once (no close frame), so a
// flood of empty frames is cut instead of keeping a core busy. On a monitor,
// which no pong deadline ends.
TEST(LiveRoom, MessagesOfTooManyFramesEndTheConnection) {
  REQUIRE_DB();
  Server s(std::map<std::string, std::string>{{"SERVER_WS_ACTIVE", "true"}});
  auto admin = qvtest::CreateAdmin(s.Database());
  struct Case {
    std::string what, bytes;
    bool cut;
  };
  const std::vector<Case> cases{
      {"1,024 frames", Fragmented(1022, false), false},
      {"1,025 frames", Fragmented(1023, false), true},
      {"32 empty frames in a row", Fragmented(32, true), false},
      {"33 empty frames in a row", Fragmented(33, true), true},
      {"a flood of empty frames", Fragmented(200'000, true), true},
  };
  std::size_t kept = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WsClient monitor(s.Port(), WsAct(admin.token, "01"));
    ASSERT_TRUE(monitor.Open());
    monitor.SendRaw(c.bytes);
    if (!c.cut) {
      monitor.Close();  // answered once the server has read the message before it
      ++kept;
    }
    EXPECT_TRUE(monitor.Closed(std::chrono::seconds(30)));
    EXPECT_EQ(monitor.CloseCode(), c.cut ? 0 : 1000);
    EXPECT_EQ(BinaryLines(s).size(), kept) << "a message kept is read whole";
  }
  EXPECT_EQ(Count(s.Stderr(), "a message of too many frames"), cases.size() - kept);
}

TEST(LiveRoom, UnresolvedConnectionsCloseAtOnce) {
  REQUIRE_DB();
  Server s(std::map<std::string, std::string>{{"SERVER_WS_ACTIVE", "true"}});
  auto admin = qvtest::CreateAdmin(s.Database());
  auto pupil = qvtest::InsertPupil(s, "WS-002");
  std::string token = qvtest::LoginPupil(s, pupil);
  WsClient monitor(s.Port(), WsAct(admin.token, "01"));
  ASSERT_TRUE(monitor.Open());

  for (std::string target : {std::string("/ws/message"), std::string("/ws/message?act=") + admin.token,
                             WsAct("nobody", "00"), WsAct("nobody", "01"), WsAct(token, "01"), WsAct(admin.token, "00")}) {
    WsClient c(s.Port(), target);
    ASSERT_TRUE(c.Open()) << target;
    EXPECT_TRUE(c.Closed(std::chrono::seconds(30))) << target;
    EXPECT_FALSE(c.Next(std::chrono::milliseconds(0))) << target;
  }
  EXPECT_FALSE(monitor.Next(kQuiet)) << "unresolved connections are never registered";
}

// Binary frames are dropped; a client that sends them by the thousand costs
// a handful of log lines (the first frame, then the count at 10, 100, 1000),
// not one line each. (By default a burst like this one is cut long before.)
TEST(LiveRoom, BinaryFramesAreCountedNotLoggedOneByOne) {
  REQUIRE_DB();
  Server s({{"SERVER_WS_ACTIVE", "true"}, {"SERVER_WS_MESSAGES_PER_SECOND", "1000"}});
  auto admin = qvtest::CreateAdmin(s.Database());
  WsClient monitor(s.Port(), WsAct(admin.token, "01"));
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
  WsClient monitor(s.Port(), WsAct(admin.token, "01"));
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
  WsClient c(s.Port(), WsAct(admin.token, "01"));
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

  WsClient monitor(r.s.Port(), WsAct(r.admin.token, "01"));
  WsClient client(r.s.Port(), WsAct(token, "00"));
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
  // The block ended the login: the socket closes after the reason, and the
  // monitors see the device go.
  EXPECT_TRUE(client.Closed(std::chrono::seconds(30)));
  EXPECT_EQ(client.CloseCode(), 4001);
  EXPECT_EQ(Frame(monitor), Device(false, pupil.id));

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
// A pupil's browser that has answered once is ended by five silent seconds.
TEST(FocusBlock, AMonitorBehindOnItsReadingKeepsHearingReports) {
  REQUIRE_DB();
  Room r;
  qvtest::SetSetting(r.s, r.admin, "MAX_COUNTER_OUT", "1000");
  auto pupil = qvtest::InsertPupil(r.s, "FS-001");
  std::string token = qvtest::LoginPupil(r.s, pupil);
  ASSERT_FALSE(token.empty());

  const auto opened = std::chrono::steady_clock::now();
  WsClient behind(r.s.Port(), WsAct(r.admin.token, "01"), false);
  WsClient watching(r.s.Port(), WsAct(r.admin.token, "01"));
  ASSERT_TRUE(behind.Open() && watching.Open());
  WsClient silent(r.s.Port(), WsAct(token, "00"), false);
  ASSERT_TRUE(silent.Open());
  EXPECT_EQ(Frame(watching), Device(true, pupil.id));
  silent.Pong();  // answered once, then silent
  EXPECT_EQ(Frame(watching), Device(false, pupil.id));
  silent.StartReading();
  EXPECT_TRUE(silent.Closed());
  // Long past a ping and its answer (8 s) the monitor that reads nothing is
  // still there.
  std::this_thread::sleep_until(opened + std::chrono::seconds(12));

  const Json reported = Json::parse(R"({"event":"fc-dt","data":{"peserta_id":")" + pupil.id + R"(","is_focus":false}})");
  EXPECT_EQ(r.Visibility(token, "dev-FS-001", false).status, 200);
  EXPECT_EQ(Frame(watching), reported);
  behind.StartReading();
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
