// What one client may do with the websocket, against the real binary: floods
// of messages, pings or pongs are cut, a socket being closed reads nothing
// more, a login's sockets are counted from their upgrade, and the end of a
// login closes its sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/pupils.hpp"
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

// One pupil reopening its socket over and over, never answering a close:
// each new socket's upgrade lets go of the oldest beyond the two kept, which
// goes at once. Handshakes made all at once end the same way.
TEST(WsBounds, AChurningLoginKeepsAHandfulOpen) {
  REQUIRE_DB();
  Room r("WB-CHURN", {{"SERVER_WS_FIRST_PONG_SECOND", "600"}});
  ASSERT_FALSE(r.token.empty());
  std::vector<std::unique_ptr<WsClient>> sockets;
  auto open_now = [&] {
    return std::count_if(sockets.begin(), sockets.end(),
                         [](const auto& c) { return !c->Closed(std::chrono::milliseconds(0)); });
  };

  long most = 0;
  for (int i = 0; i < 40; ++i) {
    sockets.push_back(std::make_unique<WsClient>(r.s.Port(), WsAct(r.token, "00"), false));
    ASSERT_TRUE(sockets.back()->Open()) << i;
    most = std::max(most, static_cast<long>(open_now()));
  }
  EXPECT_LE(most, 5) << "the two kept and the few being let go";

  std::vector<std::future<std::unique_ptr<WsClient>>> at_once;
  for (int i = 0; i < 20; ++i)
    at_once.push_back(std::async(std::launch::async, [&] {
      return std::make_unique<WsClient>(r.s.Port(), WsAct(r.token, "00"), false);
    }));
  for (auto& f : at_once) sockets.push_back(f.get());
  for (int i = 0; i < 300 && open_now() > 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(open_now(), 2);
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
