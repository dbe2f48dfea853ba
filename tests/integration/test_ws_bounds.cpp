// What clients may do with the websocket, against the real binary: floods
// of messages, pings, pongs or bytes are cut, a socket being closed reads
// nothing more, a login's openings are paced and its sockets counted from
// their upgrade, and the end of a login closes its sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/pupils.hpp"
#include "support/raw_conn.hpp"
#include "support/ws_client.hpp"

namespace integration_ws_bounds {

using qvtest::Server;
using qvtest::WsAct;
using qvtest::WsClient;
using qvtest::WsFrame;
using Json = nlohmann::json;

namespace {

std::string Repeat(const std::string& frame, std::size_t n) {
  std::string out;
  out.reserve(frame.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += frame;
  return out;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

constexpr int kLoginEnded = 4001;
const char* kCutLine = "faster than a socket may send them";

// A server with the websocket on (and `settings`), an administrator and a
// pupil logged in.
struct Room {
  Server s;
  qvtest::Admin admin;
  qvtest::Pupil pupil;
  std::string token;
  Room(const std::string& no_ujian, std::map<std::string, std::string> settings = {})
      : s((settings.emplace("SERVER_WS_ACTIVE", "true"), settings)),
        admin(qvtest::CreateAdmin(s.Database())),
        pupil(qvtest::InsertPupil(s, no_ujian)),
        token(qvtest::LoginPupil(s, pupil)) {}
};

}  // namespace

// Pings, pongs nobody asked for and messages past their rate close the
// socket with 1008 and one line each, on a pupil's socket and a monitor's.
TEST(WsBounds, FloodsAreCutWithOneLineEach) {
  REQUIRE_DB();
  Room r("WB-FLOOD");
  ASSERT_FALSE(r.token.empty());
  const std::string as_pupil = WsAct(r.token, "00"), as_monitor = WsAct(r.admin.token, "01");
  struct Case {
    std::string what, target, flood;
  };
  const std::vector<Case> cases{
      {"pings", as_pupil, Repeat(WsFrame(true, 9, ""), 5000)},
      {"pings with a payload", as_monitor, Repeat(WsFrame(true, 9, "are you there"), 5000)},
      {"unasked pongs", as_pupil, Repeat(WsFrame(true, 10, ""), 5000)},
      {"empty messages", as_pupil, Repeat(WsFrame(true, 1, ""), 5000)},
      {"binary messages", as_monitor, Repeat(WsFrame(true, 2, "x"), 5000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WsClient client(r.s.Port(), c.target);
    ASSERT_TRUE(client.Open());
    client.SendRaw(c.flood);
    EXPECT_TRUE(client.Closed(std::chrono::seconds(30)));
    EXPECT_EQ(client.CloseCode(), 1008);
  }
  EXPECT_EQ(Count(r.s.Stderr(), kCutLine), cases.size());
}

// An exam browser answers every ping and sends a little besides; a monitor
// sends almost nothing. Both stay, through several pings.
TEST(WsBounds, AnHonestClientAndMonitorStay) {
  REQUIRE_DB();
  Room r("WB-HONEST");
  ASSERT_FALSE(r.token.empty());
  WsClient monitor(r.s.Port(), WsAct(r.admin.token, "01"));
  WsClient browser(r.s.Port(), WsAct(r.token, "00"));
  ASSERT_TRUE(monitor.Open() && browser.Open());
  // Its own pings and a few messages, all at once.
  browser.SendRaw(Repeat(WsFrame(true, 9, ""), 8) + Repeat(WsFrame(true, 10, ""), 8));
  for (int i = 0; i < 15; ++i) browser.Send("focus");
  monitor.Send("hello");
  for (int i = 0; i < 600 && (browser.Pings() < 3 || monitor.Pings() < 3); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GE(browser.Pings(), 3);
  EXPECT_FALSE(browser.Closed(std::chrono::milliseconds(0)));
  EXPECT_FALSE(monitor.Closed(std::chrono::milliseconds(0)));
  EXPECT_EQ(Count(r.s.Stderr(), kCutLine), 0u);
}

// A socket the server is closing (its login refused, or replaced by newer
// ones) takes no flood: it reads no more than the close handshake, so the
// flood's writes stop going through. The rates are out of the way here.
TEST(WsBounds, AClosingSocketTakesNoFlood) {
  REQUIRE_DB();
  Room r("WB-CLOSING", {{"SERVER_WS_MESSAGES_PER_SECOND", "1000000"}, {"SERVER_WS_PINGS_PER_SECOND", "1000000"}});
  ASSERT_FALSE(r.token.empty());
  // Far more than the socket buffers of both ends hold.
  const std::string flood = Repeat(WsFrame(true, 9, ""), (32u << 20) / 6);

  {
    SCOPED_TRACE("a refused login");
    WsClient refused(r.s.Port(), WsAct("nobody", "00"), false);  // answers no close frame
    ASSERT_TRUE(refused.Open());
    EXPECT_FALSE(refused.SendRaw(flood));
  }
  {
    SCOPED_TRACE("a socket replaced by newer ones");
    WsClient old(r.s.Port(), WsAct(r.token, "00"), false);
    ASSERT_TRUE(old.Open());
    WsClient newer(r.s.Port(), WsAct(r.token, "00")), newest(r.s.Port(), WsAct(r.token, "00"));
    ASSERT_TRUE(newer.Open() && newest.Open());
    EXPECT_FALSE(old.SendRaw(flood));
    EXPECT_FALSE(newest.Closed(std::chrono::milliseconds(0)));
  }
}

// Sockets sending more payload than their bytes a second allow are closed
// with 1008 once past their burst (one message of the largest size): pupils
// of several logins and a monitor at once. An honest pupil beside them, with
// one long message and a few short ones, keeps its socket and its answers.
TEST(WsBounds, BytesPastTheirBoundCloseTheSocketAndSpareTheOthers) {
  REQUIRE_DB();
  Room r("WB-BYTES");
  ASSERT_FALSE(r.token.empty());
  std::vector<std::string> targets{WsAct(r.admin.token, "01")};
  for (int i = 0; i < 4; ++i) {
    const std::string token = qvtest::LoginPupil(r.s, qvtest::InsertPupil(r.s, "WB-BYTES-" + std::to_string(i)));
    ASSERT_FALSE(token.empty());
    targets.insert(targets.end(), 2, WsAct(token, "00"));  // both the sockets a pupil keeps
  }
  WsClient honest(r.s.Port(), WsAct(r.token, "00"));
  ASSERT_TRUE(honest.Open());
  std::vector<std::unique_ptr<WsClient>> floods;
  for (const auto& t : targets) {
    floods.push_back(std::make_unique<WsClient>(r.s.Port(), t));
    ASSERT_TRUE(floods.back()->Open());
  }
  // Each sends fifteen times what its burst holds, all at once (fewer
  // messages than their own bound lets through).
  const std::string flood = Repeat(WsFrame(true, 1, std::string(65'000, 'x')), 15);
  std::vector<std::future<bool>> sending;
  for (auto& f : floods) sending.push_back(std::async(std::launch::async, [&flood, c = f.get()] { return c->SendRaw(flood); }));
  honest.Send(std::string(60'000, 'y'));
  for (int i = 0; i < 10; ++i) honest.Send("focus");
  for (auto& f : sending) f.get();

  for (std::size_t i = 0; i < floods.size(); ++i) {
    EXPECT_TRUE(floods[i]->Closed(std::chrono::seconds(30))) << i;
    EXPECT_EQ(floods[i]->CloseCode(), 1008) << i;
    EXPECT_EQ(floods[i]->CloseReason(), "too many frames") << i;
  }
  EXPECT_EQ(r.s.Get("/api/v1/ujian-peserta/jadwal", qvtest::Bearer(r.token)).status, 200);
  for (int i = 0; i < 600 && honest.Pings() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GE(honest.Pings(), 2);
  EXPECT_FALSE(honest.Closed(std::chrono::milliseconds(0)));
  EXPECT_EQ(Count(r.s.Stderr(), kCutLine), floods.size());
}

// A login opening sockets faster than it may is answered 429 in the
// envelope, with Retry-After, before any upgrade (at its next turn): a
// refused attempt takes no seat, so it closes none of the login's sockets. Its burst (the sockets it
// keeps and two more) made all at once still leaves only its newest open.
// Pupils and administrators alike; another login opens as ever.
// A login's sockets share its bytes: a socket closed for them and opened
// again starts from what the login has left, not from a new burst. The rate
// is a byte a second, so nothing is earned back while the test runs.
TEST(WsBounds, ASocketOpenedAgainHasOnlyTheBytesItsLoginHasLeft) {
  REQUIRE_DB();
  Room r("WB-AGAIN", {{"SERVER_WS_BYTES_PER_SECOND", "1"}});
  ASSERT_FALSE(r.token.empty());
  const std::string other = qvtest::LoginPupil(r.s, qvtest::InsertPupil(r.s, "WB-AGAIN-2"));
  ASSERT_FALSE(other.empty());
  WsClient first(r.s.Port(), WsAct(r.token, "00"));
  ASSERT_TRUE(first.Open());
  first.Send(std::string(65'000, 'x'));  // the burst: one message of the largest size
  first.Send(std::string(10'000, 'x'));
  ASSERT_TRUE(first.Closed(std::chrono::seconds(30)));
  EXPECT_EQ(first.CloseCode(), 1008);

  WsClient again(r.s.Port(), WsAct(r.token, "00")), beside(r.s.Port(), WsAct(other, "00"));
  ASSERT_TRUE(again.Open());
  ASSERT_TRUE(beside.Open());
  again.Send(std::string(10'000, 'x'));
  beside.Send(std::string(60'000, 'y'));
  ASSERT_TRUE(again.Closed(std::chrono::seconds(30)));
  EXPECT_EQ(again.CloseCode(), 1008);
  // Another login's burst is its own.
  for (int i = 0; i < 600 && beside.Pings() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GE(beside.Pings(), 2);
  EXPECT_FALSE(beside.Closed(std::chrono::milliseconds(0)));
}

TEST(WsBounds, AChurningLoginIsRefusedAndKeepsItsSockets) {
  REQUIRE_DB();
  Room r("WB-CHURN", {{"SERVER_WS_FIRST_PONG_SECOND", "600"}});
  ASSERT_FALSE(r.token.empty());
  auto other_admin = qvtest::CreateAdmin(r.s.Database());
  const std::string other_token = qvtest::LoginPupil(r.s, qvtest::InsertPupil(r.s, "WB-CHURN-2"));
  ASSERT_FALSE(other_token.empty());
  struct Case {
    std::string what, target, other;
    std::size_t kept;
  };
  const std::vector<Case> cases{
      {"pupil", WsAct(r.token, "00"), WsAct(other_token, "00"), 2},
      {"monitor", WsAct(r.admin.token, "01"), WsAct(other_admin.token, "01"), 8},
  };
  constexpr int kAttempts = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Never answering a close: a socket let go shows on its own.
    std::vector<std::future<std::unique_ptr<WsClient>>> at_once;
    for (std::size_t i = 0; i < c.kept + 2; ++i)
      at_once.push_back(std::async(std::launch::async, [&] { return std::make_unique<WsClient>(r.s.Port(), c.target, false); }));
    std::vector<std::unique_ptr<WsClient>> sockets;
    for (auto& f : at_once) {
      sockets.push_back(f.get());
      ASSERT_TRUE(sockets.back()->Open());
    }
    auto open_now = [&] {
      std::vector<WsClient*> open;
      for (auto& s : sockets)
        if (!s->Closed(std::chrono::milliseconds(0))) open.push_back(s.get());
      return open;
    };
    for (int i = 0; i < 300 && open_now().size() > c.kept; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto live = open_now();
    ASSERT_EQ(live.size(), c.kept);

    // Then a hundred more attempts at once; a socket one of them gets is
    // closed at once.
    std::size_t opened = 0, refused = 0;
    for (const auto& answer : qvtest::TryUpgrades(r.s.Port(), c.target, kAttempts)) {
      const int status = qvtest::StatusOf(answer);
      ASSERT_TRUE(status == 101 || status == 429) << answer;
      if (status == 101) {
        ++opened;
        continue;
      }
      ++refused;
      const auto envelope = qvtest::EnvelopeOf(answer);
      EXPECT_EQ(envelope["code"], "01");
      EXPECT_FALSE(envelope["message"].get<std::string>().empty());
      EXPECT_NE(answer.find("Retry-After: 1\r\n"), std::string::npos) << answer;
      EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    }
    EXPECT_GE(refused, kAttempts * 3 / 4);
    // Only an opening that passed may have let go of one of the live sockets.
    std::size_t gone = 0;
    for (WsClient* s : live) gone += s->Closed(std::chrono::milliseconds(0)) ? 1 : 0;
    EXPECT_LE(gone, opened);

    WsClient other(r.s.Port(), c.other);
    EXPECT_TRUE(other.Open());
    EXPECT_FALSE(other.Closed(std::chrono::milliseconds(200)));
  }
}

// Every action that ends a pupil's login closes its sockets with 4001 "login
// ended", after what was pushed to them; another pupil's socket stays.
TEST(WsBounds, TheEndOfALoginClosesItsSockets) {
  REQUIRE_DB();
  Room r("WB-STAY");
  auto& s = r.s;
  const auto& admin = r.admin;
  WsClient staying(s.Port(), WsAct(r.token, "00"));  // another pupil's
  ASSERT_TRUE(staying.Open());

  auto post = [&](const std::string& path, const Json& body) {
    return s.Request("POST", path, body.dump(), admin.Auth()).status;
  };
  struct Case {
    std::string what;
    std::function<int(const qvtest::Pupil&, const std::string& token)> end;
  };
  const std::vector<Case> cases{
      {"update to status 0",
       [&](const qvtest::Pupil& p, const std::string&) {
         Json body{{"sesi", 1},     {"no_ujian", p.no_ujian}, {"agama_id", "a"},      {"jurusan_id", "j"},
                   {"nama", "Siswa"}, {"password", p.password}, {"status", 0},          {"block_reason", "izin"},
                   {"antiblock", false}, {"ava", ""}};
         return s.Request("PUT", "/api/v1/pesertas/" + p.id, body.dump(), admin.Auth()).status;
       }},
      {"block",
       [&](const qvtest::Pupil& p, const std::string&) {
         return post("/api/v1/pesertas-in-activate", {{"ids", {p.id}}, {"reason", "izin"}});
       }},
      {"login reset",
       [&](const qvtest::Pupil& p, const std::string&) { return post("/api/v1/pesertas-login/reset", {{"id", {p.id}}}); }},
      {"logout",
       [&](const qvtest::Pupil&, const std::string& token) {
         return s.Request("POST", "/api/v1/token-peserta/revoke", R"({"code":""})", qvtest::Bearer(token)).status;
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pupil = qvtest::InsertPupil(s, "WB-END-" + std::to_string(++n));
    const std::string token = qvtest::LoginPupil(s, pupil);
    ASSERT_FALSE(token.empty());
    WsClient older(s.Port(), WsAct(token, "00")), newer(s.Port(), WsAct(token, "00"));
    ASSERT_TRUE(older.Open() && newer.Open());
    EXPECT_EQ(c.end(pupil, token), 200);
    for (WsClient* socket : {&older, &newer}) {
      EXPECT_TRUE(socket->Closed(std::chrono::seconds(30)));
      EXPECT_EQ(socket->CloseCode(), kLoginEnded);
      EXPECT_EQ(socket->CloseReason(), "login ended");
    }
  }
  EXPECT_FALSE(staying.Closed(std::chrono::milliseconds(0)));
}

}  // namespace integration_ws_bounds
