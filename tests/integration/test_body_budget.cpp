// One pupil or one address cannot stop the exam by holding request bodies:
// hostile callers hold connections with bodies half sent (and open them again
// as they are refused) while honest pupils go their whole road, upload a
// photo and send their answers. The honest requests get their usual answers,
// and the server's own refusal lines name only the hostile callers.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "exam_day/road.hpp"
#include "exam_day/seed.hpp"
#include "support/harness.hpp"
#include "support/pictures.hpp"
#include "support/pupils.hpp"
#include "support/raw_conn.hpp"
#include "util/base64.hpp"

namespace integration_body_budget {

namespace {

using qvtest::Conn;
using qvtest::Server;
using qvtest::StatusOf;

constexpr const char* kRefused = "body refused with 503: ";

// How many refusals the server logged for this reason and caller.
int Refusals(const Server& s, const std::string& reason_and_caller = "") {
  const std::string log = s.Stderr();
  const std::string what = kRefused + reason_and_caller;
  int n = 0;
  for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
  return n;
}

// An RGB PNG of random pixels (it hardly compresses): about 3 * side * side bytes.
std::string PhotoDataUrl(unsigned side) {
  return "data:image/png;base64," + util::Base64Encode(qvtest::pictures::Png({"noise", side, side, 2, 8}));
}

// Connections that each send a header and part of its body, then stall; one
// that is answered is opened again at once, until Stop. Counts the answers.
class Holders {
 public:
  Holders(int port, int count, std::string head, std::size_t part)
      : port_(port), head_(std::move(head)), part_(part, ' ') {
    for (int i = 0; i < count; ++i) conns_.push_back(Open(i));
    thread_ = std::thread([this] { Run(); });
  }
  ~Holders() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    conns_.clear();
  }
  int Answered(int status) const { return status == 503 ? refused_.load() : other_.load(); }

 private:
  std::unique_ptr<Conn> Open(int i) {
    auto c = std::make_unique<Conn>(port_);
    std::string head = head_;
    auto at = head.find("{n}");
    if (at != std::string::npos) head.replace(at, 3, std::to_string(i % 250 + 1));
    c->Send(head + part_);
    return c;
  }
  void Run() {
    while (!stop_) {
      std::vector<pollfd> fds;
      for (const auto& c : conns_) fds.push_back({c->fd(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < conns_.size() && !stop_; ++i) {
        if (!fds[i].revents) continue;
        std::string a = conns_[i]->ReadAnswer(5000);
        (StatusOf(a) == 503 ? refused_ : other_)++;
        conns_[i] = Open(static_cast<int>(i));
      }
    }
  }

  int port_;
  std::string head_, part_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::atomic<bool> stop_{false};
  std::atomic<int> refused_{0}, other_{0};
  std::thread thread_;
};

std::string PesertaId(const Server& s, int i) {
  return qvtest::Sql(s.Database(), "SELECT id FROM pesertas WHERE no_ujian = '" + examday::NoUjian(i) + "'");
}

// Pupil i's first answer row of a question of this type.
std::string RowOf(const Server& s, int i, int type) {
  return qvtest::Sql(s.Database(),
                     "SELECT jp.id FROM jawaban_pesertas jp JOIN soals q ON q.id = jp.soal_id JOIN pesertas p ON "
                     "p.id = jp.peserta_id WHERE q.tipe_soal = " + std::to_string(type) + " AND p.no_ujian = '" +
                         examday::NoUjian(i) + "' ORDER BY jp.id LIMIT 1");
}

// Pupils first .. first+n-1 go from their device to their sheet; their tokens.
std::vector<std::string> ToTheirSheets(const Server& s, int first, int n) {
  examday::RoadOptions o;
  o.port = s.Port();
  o.first = first;
  o.pupils = n;
  o.answers = 1;
  o.finish = false;
  o.give_up_s = 5;
  o.run_limit_s = 60;
  auto r = examday::RunRoad(o);
  std::vector<std::string> tokens;
  for (const auto& p : r.pupils) tokens.push_back(p.sheet ? p.token : "");
  return tokens;
}

// Two honest pupils go the road (device, login, list, enrol, start, sheet, ten
// answers, unsure marks), then the first uploads a photo to one of its rows.
void HonestRoad(const Server& s) {
  examday::RoadOptions o;
  o.port = s.Port();
  o.pupils = 2;
  o.answers = 10;
  o.ragu_share = 0.3;
  o.finish = false;
  o.give_up_s = 5;
  o.run_limit_s = 60;
  auto r = examday::RunRoad(o);
  auto routes = r.stats.Routes();
  for (const char* route : {"device", "login", "jadwal", "enroll", "start", "sheet", "submit"}) {
    ASSERT_EQ(routes.count(route), 1u) << route;
    EXPECT_EQ(routes[route].errors, 0) << route;
  }
  EXPECT_EQ(routes["submit"].requests, 20);
  ASSERT_EQ(r.Sheets(), 2);
  const auto& pupil = r.pupils[0];
  const std::string essay = RowOf(s, 0, 2);
  ASSERT_FALSE(essay.empty());
  auto up = s.Request("POST", "/api/v1/ujian-peserta/upload",
                      nlohmann::json{{"id", essay}, {"base64", PhotoDataUrl(400)}}.dump(),
                      {{"Authorization", "Bearer " + pupil.token}, {"Content-Type", "application/json"}});
  EXPECT_EQ(up.status, 200) << up.body.substr(0, 300);
}

}  // namespace

// One logged-in pupil sends the header of sixteen photo uploads and most of
// each body: its first body may grow, its others are refused by its own
// share, and everybody else's requests are served.
TEST(BodyBudget, OneLoginCannotHoldIt) {
  REQUIRE_DB();
  Server s(std::map<std::string, std::string>{{"SERVER_BODY_MEMORY_LIMIT", std::to_string(6 << 20)},
                                              {"SERVER_BODY_CALLER_LIMIT", std::to_string(2 << 20)},
                                              {"STORAGE_IMAGE_MAX_BYTES", std::to_string(1 << 20)}});
  qvtest::Sql(s.Database(), examday::SeedSql({.pupils = 3, .zone = qvtest::Zone()}));
  const std::string hostile_id = PesertaId(s, 2);
  const std::string token = qvtest::LoginPupil(s, {hostile_id, examday::NoUjian(2), examday::Password(2)});
  ASSERT_FALSE(token.empty());

  Holders hostile(s.Port(), 16,
                  "POST /api/v1/ujian-peserta/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                      "\r\nContent-Type: application/json\r\nContent-Length: 1463000\r\n\r\n",
                  1 << 20);
  HonestRoad(s);
  // The attack kept going all along: its extra bodies were refused by its share.
  for (int i = 0; i < 600 && hostile.Answered(503) < 15; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  hostile.Stop();
  EXPECT_GE(hostile.Answered(503), 15);
  EXPECT_EQ(hostile.Answered(0), 0);
  const int refused = Refusals(s);
  EXPECT_GE(refused, 15);
  EXPECT_EQ(Refusals(s, "the caller's share is full (peserta " + hostile_id + ")"), refused)
      << "a body of another caller was refused";
}

// Connections without a login send most of a body to the pupils' login
// route: from one address its share binds, and behind a proxy (addresses of
// their own on every connection) the share of all callers without a login.
// Logins, answers and an administrator's large body are served meanwhile.
TEST(BodyBudget, CallersWithoutALoginCannotHoldIt) {
  REQUIRE_DB();
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string address_header;
    std::string reason;
  } cases[] = {
      {"one address", {}, "", "the caller's share is full (address 127.0.0.1)"},
      {"behind a proxy",
       {{"SERVER_BEHIND_PROXY", "true"}, {"SERVER_PROXY_REAL_API_HEADER", "X-Real-IP"}},
       "X-Real-IP: 10.9.0.{n}\r\n",
       "the share of requests without a login is full (address 10.9.0."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.env["SERVER_BODY_MEMORY_LIMIT"] = std::to_string(8 << 20);  // an eighth, 1 MiB, for callers without a login
    c.env["SERVER_BODY_CALLER_LIMIT"] = std::to_string(512 << 10);
    Server s(c.env);
    qvtest::Sql(s.Database(), examday::SeedSql({.pupils = 2, .zone = qvtest::Zone()}));
    const auto admin = qvtest::CreateAdmin(s.Database());

    Holders hostile(s.Port(), 200,
                    "POST /api/v1/token-peserta/generate HTTP/1.1\r\nHost: x\r\n" + c.address_header +
                        "Content-Type: application/json\r\nContent-Length: 65536\r\n\r\n",
                    60 << 10);
    HonestRoad(s);
    // A logged-in body past the whole share of callers without a login.
    std::string image = nlohmann::json{{"parent_id", "bank-b"}, {"media", PhotoDataUrl(200)}}.dump();
    image += std::string((1500 << 10) - image.size(), ' ');
    auto r = s.Request("POST", "/api/v1/medias", image, admin.Auth());
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
    for (int i = 0; i < 600 && hostile.Answered(503) < 100; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    hostile.Stop();
    EXPECT_GE(hostile.Answered(503), 100);
    const int refused = Refusals(s);
    EXPECT_GE(refused, 100);
    EXPECT_EQ(Refusals(s, c.reason), refused) << "a body of another kind of caller was refused";
  }
}

// Other logins fill the bodies' budget with photos held half sent, and a few
// hostile pupils hold many answers half sent (one each in the exam answers'
// reserve): an honest pupil's answers of 12, 20 and 60 KiB, each body sent
// after its header, are taken at once from the reserve.
TEST(BodyBudget, AnExamAnswerFindsRoomWhileOthersFillTheBudget) {
  REQUIRE_DB();
  // An eighth of the 16 MiB, 2 MiB, is the exam answers' reserve.
  Server s(std::map<std::string, std::string>{{"SERVER_BODY_MEMORY_LIMIT", std::to_string(16 << 20)},
                                              {"STORAGE_IMAGE_MAX_BYTES", std::to_string(1 << 20)}});
  constexpr int kPhotos = 8, kClass = 3;
  qvtest::Sql(s.Database(), examday::SeedSql({.pupils = 1 + kPhotos + kClass, .zone = qvtest::Zone()}));
  const auto tokens = ToTheirSheets(s, 0, 1);
  ASSERT_FALSE(tokens[0].empty());
  auto head = [](const std::string& route, const std::string& token, std::size_t length) {
    return "POST " + route + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  std::vector<std::unique_ptr<Holders>> hostile;
  for (int i = 1; i <= kPhotos + kClass; ++i) {
    const std::string id = PesertaId(s, i);
    const std::string token = qvtest::LoginPupil(s, {id, examday::NoUjian(i), examday::Password(i)});
    ASSERT_FALSE(token.empty()) << i;
    if (i <= kPhotos) {
      // Seven photos of 1032 KiB fill the budget but its reserve (each counts
      // twice what came past its first 8 KiB); the eighth waits and is refused.
      hostile.push_back(
          std::make_unique<Holders>(s.Port(), 1, head("/api/v1/ujian-peserta/upload", token, 1400000), 1032 << 10));
    } else {
      hostile.push_back(
          std::make_unique<Holders>(s.Port(), 4, head("/api/v1/ujian-peserta/submit", token, 128 << 10), 120 << 10));
    }
  }
  const std::string full = "the server's body budget is full";
  for (int i = 0; i < 600 && Refusals(s, full) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GT(Refusals(s, full), 0) << "the budget never filled";

  const std::string row = RowOf(s, 0, 2);
  ASSERT_FALSE(row.empty());
  Conn conn(s.Port());
  for (std::size_t kib : {12, 20, 60}) {
    const std::string body = nlohmann::json{{"id", row}, {"jawab", std::string(kib << 10, 'e')}}.dump();
    conn.Send(head("/api/v1/ujian-peserta/submit", tokens[0], body.size()));
    // Long enough, as a rule, for the header to be read on its own; the
    // answer holds either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    conn.Send(body);
    const std::string a = conn.ReadAnswer(30000);
    EXPECT_EQ(StatusOf(a), 200) << kib << " KiB: " << a.substr(0, 300);
  }
  EXPECT_EQ(Refusals(s, full + " (peserta " + PesertaId(s, 0) + ")"), 0) << "an answer waited for room";
}

// One address holds many bodies without a login half sent: it takes only its
// part of the share of callers without a login, and another address's login
// body of 20 KiB, sent after its header, is answered as it is alone.
// Several pupils hold the largest photo bodies they can send, and reopen
// each as it is refused: past their first bytes they share the large bodies'
// share, so an honest pupil's ordinary photo still finds room and is stored.
TEST(BodyBudget, LargePhotosOfAFewLeaveRoomForAnOrdinaryOne) {
  REQUIRE_DB();
  // 64 MiB: 8 for exam answers, 28 of the other 56 for large bodies past their first 4 MiB counted.
  Server s(std::map<std::string, std::string>{{"SERVER_BODY_MEMORY_LIMIT", std::to_string(64 << 20)}});
  constexpr int kHostile = 6;
  qvtest::Sql(s.Database(), examday::SeedSql({.pupils = 1 + kHostile, .zone = qvtest::Zone()}));
  const auto tokens = ToTheirSheets(s, 0, 1);
  ASSERT_FALSE(tokens[0].empty());
  std::vector<std::unique_ptr<Holders>> hostile;
  for (int i = 1; i <= kHostile; ++i) {
    const std::string token = qvtest::LoginPupil(s, {PesertaId(s, i), examday::NoUjian(i), examday::Password(i)});
    ASSERT_FALSE(token.empty()) << i;
    // 6 MiB of a 13 MB photo body: 12 MiB counted each, 8 of them large.
    hostile.push_back(std::make_unique<Holders>(
        s.Port(), 1,
        "POST /api/v1/ujian-peserta/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
            "\r\nContent-Type: application/json\r\nContent-Length: 13000000\r\n\r\n",
        6 << 20));
  }
  const std::string large = "the share of large bodies is full";
  for (int i = 0; i < 600 && Refusals(s, large) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GT(Refusals(s, large), 0) << "the large bodies never filled their share";

  // About 1.3 MiB counted, sent as one request: its body follows its header.
  auto up = s.Request("POST", "/api/v1/ujian-peserta/upload",
                      nlohmann::json{{"id", RowOf(s, 0, 2)}, {"base64", PhotoDataUrl(400)}}.dump(),
                      {{"Authorization", "Bearer " + tokens[0]}, {"Content-Type", "application/json"}});
  EXPECT_EQ(up.status, 200) << up.body.substr(0, 300);
  const std::string honest = " (peserta " + PesertaId(s, 0) + ")";
  for (const std::string& reason : {std::string("the server's body budget is full"), std::string("the caller's share is full")})
    EXPECT_EQ(Refusals(s, reason + honest), 0) << reason;
  EXPECT_EQ(Refusals(s, large + honest), 0);
}

TEST(BodyBudget, OneAddressCannotFillTheShareWithoutALogin) {
  REQUIRE_DB();
  // 1 MiB for callers without a login, an eighth of it for one address.
  Server s(std::map<std::string, std::string>{{"SERVER_BEHIND_PROXY", "true"},
                                              {"SERVER_PROXY_REAL_API_HEADER", "X-Real-IP"},
                                              {"SERVER_BODY_MEMORY_LIMIT", std::to_string(8 << 20)}});
  auto head = [](const std::string& address, std::size_t length) {
    return "POST /api/v1/token-peserta/generate HTTP/1.1\r\nHost: x\r\nX-Real-IP: " + address +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  std::string body = nlohmann::json{{"no_ujian", "nobody"}, {"password", "x"}, {"device_id", "none"}}.dump();
  body += std::string((20 << 10) - body.size(), ' ');
  auto send = [&](const std::string& address) {
    Conn conn(s.Port());
    conn.Send(head(address, body.size()));
    // Long enough, as a rule, for the header to be read on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    conn.Send(body);
    return StatusOf(conn.ReadAnswer(30000));
  };
  const int alone = send("10.9.0.3");
  ASSERT_NE(alone, 0);
  ASSERT_NE(alone, 503);

  Holders hostile(s.Port(), 40, head("10.9.0.1", 65536), 60 << 10);
  for (int i = 0; i < 600 && Refusals(s) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GT(Refusals(s), 0) << "the hostile address was never refused";
  EXPECT_EQ(send("10.9.0.2"), alone);
  hostile.Stop();
  EXPECT_EQ(Refusals(s, "the caller's share is full (address 10.9.0.1)"), Refusals(s))
      << "the share of all callers without a login filled";
}

// A body whose header came first is let in by its login, and the login is
// checked again once the body is there: a pupil blocked in between is refused
// and the answer is not written.
TEST(BodyBudget, ALoginThatEndedBeforeItsBodyArrivedIsRefused) {
  REQUIRE_DB();
  Server s;
  qvtest::Sql(s.Database(), examday::SeedSql({.pupils = 1, .zone = qvtest::Zone()}));
  const auto admin = qvtest::CreateAdmin(s.Database());
  const auto tokens = ToTheirSheets(s, 0, 1);
  ASSERT_FALSE(tokens[0].empty());
  const std::string row = RowOf(s, 0, 1);
  const std::string body = nlohmann::json{{"id", row}, {"jawab", "LATE"}}.dump();

  Conn conn(s.Port());
  conn.Send("POST /api/v1/ujian-peserta/submit HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + tokens[0] +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  // Long enough, as a rule, for the header to have been let in; the answer
  // below holds either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto blocked = s.Request("POST", "/api/v1/pesertas-in-activate",
                           nlohmann::json{{"ids", {PesertaId(s, 0)}}, {"reason", "test"}}.dump(), admin.Auth());
  ASSERT_EQ(blocked.status, 200) << blocked.body;
  conn.Send(body);
  const std::string a = conn.ReadAnswer(30000);
  EXPECT_EQ(StatusOf(a), 400) << a;
  EXPECT_EQ(qvtest::EnvelopeOf(a)["message"], "[CD:41] Waktu login telah berakhir, silakan login kembali");
  EXPECT_NE(qvtest::Sql(s.Database(), "SELECT coalesce(jawab, '') FROM jawaban_pesertas WHERE id = '" + row + "'"),
            "LATE");
}

// A burst of large bodies from one pupil costs the server what the budget
// allows, not what the bodies would take if all were held and parsed at
// once, and what it cost goes back to the system afterwards; the largest
// photo a pupil may send is still taken.
TEST(BodyBudget, ABurstOfLargeBodiesStaysWithinItsBudget) {
  REQUIRE_DB();
  Server s;
  qvtest::Sql(s.Database(), examday::SeedSql({.pupils = 2, .zone = qvtest::Zone()}));
  const auto tokens = ToTheirSheets(s, 0, 1);
  ASSERT_FALSE(tokens[0].empty());
  const std::string hostile = qvtest::LoginPupil(s, {PesertaId(s, 1), examday::NoUjian(1), examday::Password(1)});
  ASSERT_FALSE(hostile.empty());
  const long rss_before = qvtest::RssMiB(s.Pid());
  const long peak_before = qvtest::PeakMemoryMiB(s.Pid());

  // A body of 8 MiB that parses and is then refused: the pupil has no exam.
  const std::string body = R"({"id":"x","base64":")" + std::string(8 << 20, 'A') + R"("})";
  const qvtest::Headers auth{{"Authorization", "Bearer " + hostile}, {"Content-Type", "application/json"}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.Request("POST", "/api/v1/ujian-peserta/upload", body, auth).status, 500);
  std::atomic<int> answered{0};
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> burst;
    for (int i = 0; i < 8; ++i)
      burst.emplace_back([&] {
        int st = s.Request("POST", "/api/v1/ujian-peserta/upload", body, auth).status;
        if (st == 500 || st == 503) ++answered;
      });
    for (auto& t : burst) t.join();
  }
  EXPECT_EQ(answered.load(), 16);
  // Held and parsed all at once, eight such bodies would take some 300 MiB.
  EXPECT_LT(qvtest::PeakMemoryMiB(s.Pid()) - peak_before, 150);

  // The largest photo: some 9.5 MB of PNG, 1780 pixels a side.
  auto up = s.Request("POST", "/api/v1/ujian-peserta/upload",
                      nlohmann::json{{"id", RowOf(s, 0, 2)}, {"base64", PhotoDataUrl(1780)}}.dump(),
                      {{"Authorization", "Bearer " + tokens[0]}, {"Content-Type", "application/json"}});
  EXPECT_EQ(up.status, 200) << up.body.substr(0, 300);

  // Freed memory goes back to the system: the server returns near where it started.
  const long rss = qvtest::RssBelowMiB(s.Pid(), rss_before + 40);
  EXPECT_LT(rss - rss_before, 40) << "from " << rss_before << " MiB";
}

}  // namespace integration_body_budget
