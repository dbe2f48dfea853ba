// The exam-day load driver. Prepared by bench/exam_day.sh (database, seed,
// server); see bench/README.md. Sends traffic to 127.0.0.1 only; every
// scenario is bounded in count and time.
//
//   bench_exam_day --port P --pg CONNINFO [--server-pidfile F] SCENARIO [options]
//   scenarios: seed | ceiling | steady | start | end | sockets | photos | office | costly | class | halfopen | wsflood | churn
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "exam_day/decodes.hpp"
#include "exam_day/halfopen.hpp"
#include "exam_day/road.hpp"
#include "exam_day/seed.hpp"
#include "exam_day/ws_load.hpp"
#include "util/base64.hpp"

namespace {

using examday::Clock;

std::map<std::string, std::string> args;
std::string Arg(const std::string& k, const std::string& def = "") {
  auto it = args.find(k);
  return it == args.end() ? def : it->second;
}
double Num(const std::string& k, double def) {
  auto it = args.find(k);
  return it == args.end() ? def : std::stod(it->second);
}

// A connection of the driver's own to the bench database (reset, checks, sampling).
class Pg {
 public:
  explicit Pg(const std::string& conninfo) : c_(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(c_) != CONNECTION_OK) throw std::runtime_error(std::string("database: ") + PQerrorMessage(c_));
  }
  ~Pg() { PQfinish(c_); }
  Pg(const Pg&) = delete;
  Pg& operator=(const Pg&) = delete;
  // Runs statements without parameters (fixed text of this driver); gives the first value.
  std::string Exec(const std::string& sql) {
    PGresult* r = PQexec(c_, sql.c_str());
    auto st = PQresultStatus(r);
    std::string out = st == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    std::string err = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK ? "" : PQresultErrorMessage(r);
    PQclear(r);
    if (!err.empty()) throw std::runtime_error(err);
    return out;
  }
  // Every row of a query as (first column, second column).
  std::vector<std::pair<std::string, std::string>> Pairs(const std::string& sql) {
    PGresult* r = PQexec(c_, sql.c_str());
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < PQntuples(r); ++i) out.emplace_back(PQgetvalue(r, i, 0), PQgetvalue(r, i, 1));
    PQclear(r);
    return out;
  }
  std::map<std::string, std::string> Answers() {
    PGresult* r = PQexec(c_, "SELECT id, coalesce(jawab, '') FROM jawaban_pesertas WHERE jadwal_id = 'bench-jadwal'");
    std::map<std::string, std::string> out;
    for (int i = 0; i < PQntuples(r); ++i) out[PQgetvalue(r, i, 0)] = PQgetvalue(r, i, 1);
    PQclear(r);
    return out;
  }

 private:
  PGconn* c_;
};

// Server memory and database connections, sampled while a scenario runs.
class Sampler {
 public:
  Sampler() : thread_([this] { Loop(); }) {}
  ~Sampler() {
    stop_ = true;
    thread_.join();
  }
  long MaxRssMb() const { return rss_kb_ / 1024; }
  long MaxRssKb() const { return rss_kb_; }
  long FirstRssKb() const { return first_rss_kb_; }  // the server before the scenario's load
  long MaxConnections() const { return conns_; }

 private:
  void Loop() {
    std::unique_ptr<Pg> pg;
    try {
      pg = std::make_unique<Pg>(Arg("pg"));
    } catch (...) {
    }
    while (!stop_) {
      std::ifstream pidfile(Arg("server-pidfile"));
      std::string pid;
      if (pidfile >> pid) {
        std::ifstream st("/proc/" + pid + "/status");
        std::string line;
        while (std::getline(st, line))
          if (line.rfind("VmRSS:", 0) == 0) {
            const long kb = std::atol(line.c_str() + 6);
            if (first_rss_kb_ == 0) first_rss_kb_ = kb;
            rss_kb_ = std::max<long>(rss_kb_, kb);
          }
      }
      try {
        if (pg)
          conns_ = std::max<long>(conns_, std::atol(pg->Exec("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                                              "current_database() AND pid <> pg_backend_pid()")
                                                        .c_str()));
      } catch (...) {
        pg.reset();
        try {
          pg = std::make_unique<Pg>(Arg("pg"));
        } catch (...) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<long> rss_kb_{0}, first_rss_kb_{0}, conns_{0};
  std::thread thread_;
};

// Every session, sheet, result and login of an earlier scenario goes, so
// that each scenario starts from pupils who have not sat the exam.
void Reset() {
  Pg pg(Arg("pg"));
  pg.Exec("BEGIN; DELETE FROM jawaban_pesertas; DELETE FROM hasil_ujians; DELETE FROM siswa_ujians; "
          "DELETE FROM devices; UPDATE pesertas SET api_token = NULL WHERE api_token IS NOT NULL; COMMIT");
  for (const char* table : {"jawaban_pesertas", "siswa_ujians", "hasil_ujians", "pesertas", "devices"})
    pg.Exec(std::string("VACUUM ANALYZE ") + table);
}

examday::RoadOptions Base(int pupils) {
  examday::RoadOptions o;
  o.port = static_cast<int>(Num("port", 0));
  o.pupils = pupils;
  o.threads = static_cast<int>(Num("threads", 4));
  o.give_up_s = Num("give-up", 60);
  o.ragu_share = 0.05;
  return o;
}

void Footer(const Sampler& s) {
  std::printf("server RSS max %ld MB; database connections max %ld\n", s.MaxRssMb(), s.MaxConnections());
}

// One latency figure against its goal, printed; a route without a single
// answer fails it, as an empty figure proves nothing.
bool Within(const examday::Stats& stats, const std::string& route, double goal_ms, double p = 99) {
  const long n = stats.Samples(route);
  const double v = stats.Percentile(route, p);
  const bool ok = n > 0 && v <= goal_ms;
  std::printf("  %-14s p%.0f %9.1f ms over %7ld answers (goal <= %.0f)%s\n", route.c_str(), p, v, n, goal_ms,
              n == 0 ? "  NO SAMPLES" : ok ? "" : "  MISSED");
  return ok;
}

// The server's RSS against its goal; no reading of it fails.
bool RssWithin(const Sampler& s, long goal_mb) {
  const bool ok = s.MaxRssMb() > 0 && s.MaxRssMb() <= goal_mb;
  std::printf("  %-14s max %ld MB (goal <= %ld)%s\n", "server RSS", s.MaxRssMb(), goal_mb,
              s.MaxRssMb() == 0 ? "  NO SAMPLES" : ok ? "" : "  MISSED");
  return ok;
}

// The server's memory per connected pupil: its RSS growth over the idle
// server it was before the pupils came, divided by them. A goal of 0 only
// prints it.
bool PerPupilWithin(const Sampler& s, long pupils, double goal_kb) {
  const double kb = pupils > 0 ? static_cast<double>(s.MaxRssKb() - s.FirstRssKb()) / static_cast<double>(pupils) : 0;
  const bool ok = s.FirstRssKb() > 0 && pupils > 0 && (goal_kb <= 0 || kb <= goal_kb);
  char goal[32] = "no goal here";
  if (goal_kb > 0) std::snprintf(goal, sizeof goal, "goal <= %.0f", goal_kb);
  std::printf("  %-14s %.1f KB per connected pupil (%ld MB idle, %ld MB max, %ld pupils; %s)%s\n", "server memory",
              kb, s.FirstRssKb() / 1024, s.MaxRssMb(), pupils, goal,
              s.FirstRssKb() == 0 ? "  NO SAMPLES" : ok ? "" : "  MISSED");
  return ok;
}

// pgbench's rate of single-row updates of answer rows at `clients` connections.
double PgbenchTps(int clients, double seconds) {
  Pg pg(Arg("pg"));
  pg.Exec("DROP TABLE IF EXISTS bench_rows; CREATE TABLE bench_rows AS SELECT row_number() OVER () AS k, id "
          "FROM jawaban_pesertas; CREATE UNIQUE INDEX ON bench_rows (k); ANALYZE bench_rows");
  const std::string rows = pg.Exec("SELECT count(*) FROM bench_rows");
  const std::string script = "/tmp/exam-day-pgbench-" + std::to_string(::getpid()) + ".sql";
  std::ofstream(script) << "\\set k random(1, " << rows << ")\n"
                        << "UPDATE jawaban_pesertas SET jawab = 'pgbench ' || :k, answered = true, updated_at = now() "
                           "WHERE id = (SELECT id FROM bench_rows WHERE k = :k);\n";
  const std::string cmd = Arg("pgbench", "pgbench") + " -n -h 127.0.0.1 -p " + Arg("pg-port") + " -U postgres -c " +
                          std::to_string(clients) + " -j " + std::to_string(std::min(clients, 8)) + " -T " +
                          std::to_string(static_cast<int>(seconds)) + " -f " + script + " " + Arg("pg-db") + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  double tps = 0;
  char line[512];
  std::string said;  // what pgbench printed, shown when it gave no rate
  while (p && std::fgets(line, sizeof line, p)) {
    if (std::sscanf(line, "tps = %lf", &tps) == 1) break;
    said += line;
    if (said.size() > 4000) said.erase(0, said.size() - 4000);
  }
  if (p) ::pclose(p);
  if (tps <= 0) std::printf("pgbench gave no rate:\n%s\n", said.c_str());
  std::remove(script.c_str());
  pg.Exec("DROP TABLE IF EXISTS bench_rows");
  return tps;
}

int Ceiling() {
  const double seconds = Num("seconds", 20);
  int worst = 0;
  for (int clients : {static_cast<int>(Num("clients", 64)), static_cast<int>(Num("clients2", 256))}) {
    if (clients <= 0) continue;
    Reset();
    auto o = Base(clients);
    o.answers = 1000000000;
    o.delta_every_s = 0;
    o.ragu_share = 0;
    o.wait_all_sheets = true;
    o.on_all_sheets = [seconds] { return seconds; };
    o.finish = false;
    o.run_limit_s = seconds + 120;
    Sampler sampler;
    auto r = examday::RunRoad(o);
    r.stats.Print(std::cout, "ceiling: closed-loop submits at " + std::to_string(clients) + " connections");
    Footer(sampler);
    const double rate = r.stats.Rate("submit");
    const double tps = PgbenchTps(clients, seconds);
    std::printf("submit %.0f/s; pgbench single-row update %.0f/s; ratio %.2f (goal >= 0.70)\n", rate, tps,
                tps > 0 ? rate / tps : 0);
    if (rate <= 0 || tps <= 0 || rate / tps < 0.70) worst = 1;
  }
  return worst;
}

int Steady() {
  const int pupils = static_cast<int>(Num("pupils", 10000));
  const double seconds = Num("seconds", 120);
  Reset();
  auto o = Base(pupils);
  o.arrive_over_s = Num("arrive", std::min(60.0, pupils / 200.0));
  o.think_mean_s = Num("think", 10);
  o.delta_every_s = Num("delta-every", 60);
  o.socket = !args.count("no-socket");
  // Every pupil holds a request connection and a websocket, in this process
  // and in the server; where the descriptor limit cannot hold both for all,
  // the last pupils go without a websocket and the run says so.
  if (rlimit rl{}; o.socket && ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    const long room = static_cast<long>(rl.rlim_cur) - pupils - 500;
    if (room < pupils) {
      o.socket_pupils = static_cast<int>(std::max(0L, room));
      std::printf("websockets held by %d of %d pupils (descriptor limit %ld)\n", o.socket_pupils, pupils,
                  static_cast<long>(rl.rlim_cur));
    }
  }
  o.focus_every_s = Num("focus-every", 120);
  o.answers = 1000000;
  o.wait_all_sheets = true;
  o.on_all_sheets = [seconds] { return seconds; };
  o.finish = false;
  o.run_limit_s = o.arrive_over_s + seconds + 300;
  Sampler sampler;
  auto r = examday::RunRoad(o);
  r.stats.Print(std::cout, "steady: " + std::to_string(pupils) + " pupils, a save every " +
                               std::to_string(static_cast<int>(o.think_mean_s)) + " s on average, " +
                               std::to_string(static_cast<int>(seconds)) + " s");
  Footer(sampler);
  r.stats.PrintTimeline(std::cout, "submit", r.started, 10);
  r.stats.PrintTimeline(std::cout, "sheet", r.started, 10);
  r.stats.PrintTimeline(std::cout, "delta", r.started, 10);
  // TIMELINE=1: every route of the road by 2 s windows, to see how long a
  // fresh server takes to settle.
  if (std::getenv("TIMELINE"))
    for (const char* route : {"device", "login", "jadwal", "enroll", "start", "sheet", "socket"})
      r.stats.PrintTimeline(std::cout, route, r.started, 2);
  auto routes = r.stats.Routes();
  const long errors = routes["submit"].errors;
  std::printf("sheets %d of %d; submit errors %ld (goal 0)\n", r.Sheets(), pupils, errors);
  bool ok = errors == 0 && r.Sheets() == pupils;
  // Arrival: every route of the road of a freshly started server.
  for (const char* route : {"device", "login", "jadwal", "enroll", "inquiry", "start", "sheet"})
    ok = Within(r.stats, route, 100) && ok;
  if (o.socket) ok = Within(r.stats, "socket", 100) && ok;
  ok = Within(r.stats, "submit", 50) && ok;
  const long connected = o.socket_pupils < 0 ? pupils : o.socket_pupils;
  ok = PerPupilWithin(sampler, connected, 12) && ok;
  int rc = ok ? 0 : 1;
  if (args.count("verify")) {
    Pg pg(Arg("pg"));
    const long missing = examday::MissingAnswers(r, pg.Answers());
    std::printf("acknowledged answers %ld, missing %ld (goal 0); longest stretch without a 200: %.1f s\n",
                r.Acknowledged(), missing, r.stats.LongestOutage());
    if (missing) rc = 1;
  }
  return rc;
}

int Sockets() {
  const int pupils = static_cast<int>(Num("pupils", 2000));
  const double seconds = Num("seconds", 30);
  Reset();
  auto o = Base(pupils);
  o.arrive_over_s = Num("arrive", 10);
  o.think_mean_s = 10;
  o.socket = true;
  o.monitors = static_cast<int>(Num("monitors", 5));
  o.focus_every_s = Num("focus-every", 10);
  o.answers = 1000000;
  o.wait_all_sheets = true;
  o.on_all_sheets = [seconds] { return seconds; };
  o.finish = false;
  o.run_limit_s = o.arrive_over_s + seconds + 240;
  Sampler sampler;
  auto r = examday::RunRoad(o);
  r.stats.Print(std::cout, "sockets: " + std::to_string(pupils) + " pupils and " + std::to_string(o.monitors) +
                               " monitors connected, a focus report every " +
                               std::to_string(static_cast<int>(o.focus_every_s)) + " s on average");
  Footer(sampler);
  auto routes = r.stats.Routes();
  std::printf("sockets open %ld of %d; focus reports sent %ld\n", routes["socket"].requests - routes["socket"].errors,
              pupils + o.monitors, static_cast<long>(r.stats.Samples("focus")));
  bool ok = routes["socket"].errors == 0 && routes["monitor"].errors == 0;
  ok = Within(r.stats, "focus>monitor", 100) && ok;
  ok = RssWithin(sampler, 300) && ok;
  // Memory per pupil is judged in the steady run, at 10,000 pupils; with
  // 2,000, what a busy server holds whatever the number of pupils weighs on
  // each.
  ok = PerPupilWithin(sampler, pupils, 0) && ok;
  return ok ? 0 : 1;
}

int StartSpike() {
  const int pupils = static_cast<int>(Num("pupils", 2000));
  Reset();
  auto o = Base(pupils);
  o.arrive_over_s = Num("arrive", 10);
  o.answers = 0;
  o.finish = false;
  o.run_limit_s = 300;
  Sampler sampler;
  auto r = examday::RunRoad(o);
  r.stats.Print(std::cout, "start spike: " + std::to_string(pupils) + " pupils arriving within " +
                               std::to_string(static_cast<int>(o.arrive_over_s)) + " s");
  Footer(sampler);
  double last = 0;
  for (const auto& p : r.pupils)
    if (p.sheet) last = std::max(last, std::chrono::duration<double>(p.sheet_at - r.started).count());
  std::printf("answer sheets %d of %d; the last %.1f s after the start (goal <= 30)\n", r.Sheets(), pupils, last);
  return r.Sheets() == pupils && last <= 30 ? 0 : 1;
}

int EndSpike() {
  const int pupils = static_cast<int>(Num("pupils", 2000));
  const double lead = Num("lead", 20);  // seconds of answering before the time runs out
  Reset();
  auto o = Base(pupils);
  o.arrive_over_s = Num("arrive", 10);
  o.think_mean_s = Num("think", 5);
  o.delta_every_s = 60;
  o.answers = 1000000;
  o.wait_all_sheets = true;
  Clock::time_point out_at{};
  // Every session's clock is moved so that the time of all runs out in the same second.
  o.on_all_sheets = [&] {
    Pg pg(Arg("pg"));
    pg.Exec("UPDATE siswa_ujians SET mulai_ujian_shadow = to_char((now() + interval '" +
            std::to_string(static_cast<int>(lead)) + " seconds' - jadwals.lama * interval '1 second') AT TIME ZONE '" +
            Arg("zone", "Asia/Jakarta") + "', 'YYYY-MM-DD HH24:MI:SS') FROM jadwals WHERE jadwals.id = jadwal_id");
    out_at = Clock::now() + std::chrono::seconds(static_cast<int>(lead));
    return lead;
  };
  o.run_limit_s = o.arrive_over_s + lead + 240;
  std::atomic<double> stored_after{-1};
  std::atomic<bool> done{false};
  std::thread watch([&] {
    Pg pg(Arg("pg"));
    const auto limit = Clock::now() + std::chrono::seconds(static_cast<int>(o.run_limit_s));
    while (!done && Clock::now() < limit) {
      if (out_at != Clock::time_point{} &&
          std::atol(pg.Exec("SELECT count(*) FROM hasil_ujians WHERE jadwal_id = 'bench-jadwal'").c_str()) >= pupils) {
        stored_after = std::chrono::duration<double>(Clock::now() - out_at).count();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  Sampler sampler;
  auto r = examday::RunRoad(o);
  done = true;
  watch.join();
  r.stats.Print(std::cout, "end spike: " + std::to_string(pupils) + " pupils whose time runs out in the same second");
  Footer(sampler);
  std::printf("finished %d of %d; every result stored %.1f s after the time ran out (goal <= 60; -1: never)\n",
              r.Finished(), pupils, stored_after.load());
  return r.Finished() == pupils && stored_after >= 0 && stored_after <= 60 ? 0 : 1;
}

// A PNG of side x side black RGBA pixels: a few dozen kilobytes that decode
// to side * side * 4 bytes.
std::string BlackPng(std::uint32_t side) {
  auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                               static_cast<uInt>(body.size()))));
  };
  std::string ihdr;
  be32(ihdr, side);
  be32(ihdr, side);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  std::string raw(static_cast<std::size_t>(side) * (side * 4 + 1), '\0');  // each row: filter 0, then zeros
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string idat(size, '\0');
  compress2(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  idat.resize(size);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", "");
  return png;
}

// One request on a connection of its own; the status and the envelope's
// message (status 0: no answer).
std::pair<int, std::string> CallOnce(const std::string& method, const std::string& target, const std::string& token,
                                     const std::string& body = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(Num("port", 0)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return {0, "connect failed"};
  }
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " +
                    token + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < req.size();) {
    ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string res;
  char buf[16384];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) res.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (res.size() < 12) return {0, "no answer"};
  auto head_end = res.find("\r\n\r\n");
  auto j = nlohmann::json::parse(head_end == std::string::npos ? "" : res.substr(head_end + 4), nullptr, false);
  std::string message = j.is_object() && j.contains("message") && j["message"].is_string() ? j["message"].get<std::string>() : "";
  return {std::atoi(res.c_str() + 9), message};
}

// That many pupils who have not sat the exam log in and get their answer
// sheets; each with its essay rows (none, and no token, for a pupil that got
// no sheet).
std::vector<examday::PhotoPupil> PhotoPupils(int pupils) {
  Reset();
  auto o = Base(pupils);
  o.answers = 0;
  o.finish = false;
  o.run_limit_s = 300;
  auto r = examday::RunRoad(o);
  std::map<std::string, std::vector<std::string>> essays;  // exam number -> its essay rows
  for (const auto& [no, rows] : Pg(Arg("pg")).Pairs(
           "SELECT p.no_ujian, string_agg(jp.id, ',' ORDER BY jp.id) FROM jawaban_pesertas jp JOIN soals s ON "
           "s.id = jp.soal_id AND s.tipe_soal = 2 JOIN pesertas p ON p.id = jp.peserta_id GROUP BY p.no_ujian")) {
    std::stringstream list(rows);
    for (std::string row; std::getline(list, row, ',');) essays[no].push_back(row);
  }
  std::vector<examday::PhotoPupil> out;
  for (int i = 0; i < pupils; ++i) {
    examday::PhotoPupil p{r.pupils[static_cast<std::size_t>(i)].token, essays[examday::NoUjian(i)]};
    if (p.essays.empty()) p.token.clear();
    out.push_back(std::move(p));
  }
  return out;
}

// Every pupil sends a burst of essay photos at once, each a small PNG that
// declares 4096 x 4096 pixels (64 MB once decoded).
int Photos() {
  const int pupils = static_cast<int>(Num("pupils", 20));
  const int burst = static_cast<int>(Num("burst", 16));
  const double goal_mb = Num("goal-mb", 700);
  const auto sheets = PhotoPupils(pupils);
  const std::string png = BlackPng(4096);
  const std::string image = "data:image/png;base64," + util::Base64Encode(png);
  std::mutex mu;
  std::map<std::string, long> outcomes;  // "200" or "500 <message>"
  Sampler sampler;
  const auto t0 = Clock::now();
  std::vector<std::thread> senders;
  for (const auto& pupil : sheets) {
    if (pupil.token.empty()) continue;
    const std::string body = nlohmann::json{{"id", pupil.essays.front()}, {"base64", image}}.dump();
    for (int k = 0; k < burst; ++k)
      senders.emplace_back([&, body, token = pupil.token] {
        auto [status, message] = CallOnce("POST", "/api/v1/ujian-peserta/upload", token, body);
        std::lock_guard lock(mu);
        ++outcomes[std::to_string(status) + (status == 200 ? "" : " " + message)];
      });
  }
  for (auto& t : senders) t.join();
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("photos: %d pupils sent %d uploads each at once of a %zu-byte PNG that declares 4096 x 4096 "
              "(%zu uploads in %.1f s)\n",
              pupils, burst, png.size(), senders.size(), took);
  for (const auto& [what, n] : outcomes) std::printf("  %6ld  %s\n", n, what.c_str());
  Footer(sampler);
  const bool ok = RssWithin(sampler, static_cast<long>(goal_mb));
  return outcomes.count("200") && ok ? 0 : 1;
}

// A field of the server's /proc status in MB ("VmRSS", or "VmHWM": the peak
// since the last ResetPeak); 0 when it cannot be read.
long ServerMb(const std::string& field) {
  std::ifstream pidfile(Arg("server-pidfile"));
  std::string pid, line;
  if (!(pidfile >> pid)) return 0;
  std::ifstream st("/proc/" + pid + "/status");
  while (std::getline(st, line))
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1) / 1024;
  return 0;
}

// Starts the server's peak memory afresh, so that it is one request's.
void ResetPeak() {
  std::ifstream pidfile(Arg("server-pidfile"));
  std::string pid;
  if (pidfile >> pid) std::ofstream("/proc/" + pid + "/clear_refs") << "5";
}

// The day after the exam: every pupil has finished, and the office exports
// the result workbook again and again, asks a workbook the bank cannot give,
// lists every result on one page and regenerates the whole schedule.
int Office() {
  const int pupils = static_cast<int>(Num("pupils", 10000));
  const int exports = static_cast<int>(Num("exports", 8));
  Reset();
  {
    Pg pg(Arg("pg"));
    examday::SeedOptions s;
    s.pupils = pupils;
    s.zone = Arg("zone", "Asia/Jakarta");
    pg.Exec(examday::FinishedSql(s));
    for (const char* table : {"jawaban_pesertas", "siswa_ujians", "hasil_ujians", "banksoals"})
      pg.Exec(std::string("VACUUM ANALYZE ") + table);
  }
  const std::string token = examday::kMonitorToken;
  const std::string jadwal = examday::kJadwalId;
  auto timed = [&](const std::string& method, const std::string& target) {
    const auto t0 = Clock::now();
    auto [status, message] = CallOnce(method, target, token);
    return std::tuple(status, message, std::chrono::duration<double>(Clock::now() - t0).count());
  };
  auto settled = [] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return ServerMb("VmRSS");
  };
  std::printf("office: %d pupils finished one exam of 40 questions (%d answer rows); the server started with %ld MB\n",
              pupils, pupils * 40, ServerMb("VmRSS"));
  // The answers graded as the finishes of the exam left them (a first
  // regeneration does just that), and the night's vacuum.
  {
    auto [graded, message, took] = timed("POST", "/api/v1/hasil-ujians/" + jadwal + "/regenerate");
    std::printf("  answers graded as the finishes leave them: %d in %.1f s\n", graded, took);
    Pg pg(Arg("pg"));
    for (const char* table : {"jawaban_pesertas", "siswa_ujians", "hasil_ujians", "check_answers"})
      pg.Exec(std::string("VACUUM ANALYZE ") + table);
  }
  const long idle = settled();
  std::printf("  server idle after that: %ld MB\n", idle);
  bool ok = true;
  long worst_peak = 0;
  for (int k = 1; k <= exports; ++k) {
    ResetPeak();
    auto [status, message, took] = timed("GET", "/api/v1/hasil-ujians/excel?jadwal_id=" + jadwal + "&excel_type=1");
    const long peak = ServerMb("VmHWM");
    worst_peak = std::max(worst_peak, peak);
    std::printf("  export %d: %d in %.1f s, peak %ld MB, resident after %ld MB%s\n", k, status, took, peak,
                ServerMb("VmRSS"), status == 200 ? "" : ("  " + message).c_str());
    ok = status == 200 && ok;
  }
  const long kept = settled();
  std::printf("  after %d exports: %ld MB resident 5 s later (idle %ld MB); peak of one export %ld MB "
              "(goals: kept <= idle + 20, peak <= 100)%s\n",
              exports, kept, idle, worst_peak, kept <= idle + 20 && worst_peak <= 100 ? "" : "  MISSED");
  ok = kept <= idle + 20 && worst_peak <= 100 && ok;

  ResetPeak();
  auto [refused, why, refused_took] = timed("GET", "/api/v1/hasil-ujians/excel?jadwal_id=" + jadwal + "&excel_type=3");
  std::printf("  competence workbook of a bank without competence: %d in %.2f s, peak %ld MB: %s\n", refused,
              refused_took, ServerMb("VmHWM"), why.c_str());

  ResetPeak();
  auto [listed, list_message, list_took] =
      timed("GET", "/api/v1/hasil-ujians?jadwal_id=" + jadwal + "&perPage=" + std::to_string(pupils));
  const long list_peak = ServerMb("VmHWM");
  std::printf("  result list of %d on one page: %d in %.1f s, peak %ld MB, resident 5 s later %ld MB\n", pupils,
              listed, list_took, list_peak, settled());

  // What regeneration gives is printed before and after, to compare runs.
  Pg pg(Arg("pg"));
  auto sums = [&] {
    // Rounded: a sum of doubles in the database depends on the order it adds them in.
    return pg.Exec("SELECT count(*) || ' results, auto points ' || round(sum(check_point_auto)::numeric, 6) || "
                   "', correct ' || sum(code01_correct + code04_correct + code06_correct) FROM hasil_ujians") +
           "; " +
           pg.Exec("SELECT count(*) FILTER (WHERE checked) || ' answers graded, points ' || "
                   "round(sum(point)::numeric, 6) FROM jawaban_pesertas");
  };
  ResetPeak();
  auto [regen, regen_message, regen_took] = timed("POST", "/api/v1/hasil-ujians/" + jadwal + "/regenerate");
  const std::string first = sums();
  auto [again, again_message, again_took] = timed("POST", "/api/v1/hasil-ujians/" + jadwal + "/regenerate");
  const std::string second = sums();
  std::printf("  regeneration: %d in %.1f s (%.0f pupils/s), again %d in %.1f s; peak %ld MB (goal <= 15 s)%s\n",
              regen, regen_took, pupils / std::max(regen_took, 0.001), again, again_took, ServerMb("VmHWM"),
              regen == 200 && again == 200 && regen_took <= 15 && again_took <= 15 ? "" : "  MISSED");
  std::printf("    after the first: %s\n    after the second: %s%s\n", first.c_str(), second.c_str(),
              first == second ? "" : "  DIFFERENT");
  ok = regen == 200 && again == 200 && regen_took <= 15 && again_took <= 15 && first == second && ok;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) == 0) {
      std::string key = a.substr(2), value = "1";
      if (auto eq = key.find('='); eq != std::string::npos) {
        value = key.substr(eq + 1);
        key = key.substr(0, eq);
      } else if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0 && key != "verify") {
        value = argv[++i];
      }
      args[key] = value;
    } else {
      scenario = a;
    }
  }
  try {
    if (scenario == "seed") {
      examday::SeedOptions s;
      s.pupils = static_cast<int>(Num("pupils", 10000));
      s.zone = Arg("zone", "Asia/Jakarta");
      Pg(Arg("pg")).Exec(examday::SeedSql(s));
      return 0;
    }
    if (scenario == "ceiling") return Ceiling();
    if (scenario == "steady") return Steady();
    if (scenario == "start") return StartSpike();
    if (scenario == "sockets") return Sockets();
    if (scenario == "end") return EndSpike();
    if (scenario == "photos") return Photos();
    if (scenario == "office") return Office();
    if (scenario == "halfopen") return examday::HalfOpen(args, Reset, [] { return ServerMb("VmRSS"); });
    if (scenario == "costly" || scenario == "class") return examday::Decodes(scenario, {PhotoPupils, CallOnce, Num, Arg});
    if (scenario == "wsflood" || scenario == "churn") return examday::WsLoad(scenario, args, Reset);
  } catch (const std::exception& e) {
    std::cerr << "exam_day: " << e.what() << "\n";
    return 2;
  }
  std::cerr << "usage: bench_exam_day --port P --pg CONNINFO [--pg-port N --pg-db NAME --server-pidfile F] "
               "seed|ceiling|steady|start|end|sockets|photos|office|costly|class|halfopen|wsflood|churn [--pupils N] [--seconds S] [--verify]\n";
  return 2;
}
