// The exam-day load driver. Prepared by bench/exam_day.sh (database, seed,
// server); see bench/README.md. Sends traffic to 127.0.0.1 only; every
// scenario is bounded in count and time.
//
//   bench_exam_day --port P --pg CONNINFO [--server-pidfile F] SCENARIO [options]
//   scenarios: seed | ceiling | steady | start | end | sockets
#include <libpq-fe.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "exam_day/road.hpp"
#include "exam_day/seed.hpp"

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
          if (line.rfind("VmRSS:", 0) == 0) rss_kb_ = std::max<long>(rss_kb_, std::atol(line.c_str() + 6));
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
  std::atomic<long> rss_kb_{0}, conns_{0};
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
  while (p && std::fgets(line, sizeof line, p))
    if (std::sscanf(line, "tps = %lf", &tps) == 1) break;
  if (p) ::pclose(p);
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
    if (tps <= 0 || rate / tps < 0.70) worst = 1;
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
  r.stats.PrintTimeline(std::cout, "delta", r.started, 10);
  auto routes = r.stats.Routes();
  const double p99 = r.stats.Percentile("submit", 99);
  const long errors = routes["submit"].errors;
  std::printf("sheets %d of %d; submit p99 %.1f ms (goal <= 100), submit errors %ld (goal 0)\n", r.Sheets(), pupils, p99,
              errors);
  int rc = (p99 <= 100 && errors == 0 && r.Sheets() == pupils) ? 0 : 1;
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
  const double p99 = r.stats.Percentile("focus>monitor", 99);
  std::printf("sockets open %ld of %d; focus report to monitor p99 %.1f ms (goal <= 100); server RSS max %ld MB "
              "(goal <= 300)\n",
              routes["socket"].requests - routes["socket"].errors, pupils + o.monitors, p99, sampler.MaxRssMb());
  return p99 <= 100 && sampler.MaxRssMb() <= 300 && routes["socket"].errors == 0 ? 0 : 1;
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
  } catch (const std::exception& e) {
    std::cerr << "exam_day: " << e.what() << "\n";
    return 2;
  }
  std::cerr << "usage: bench_exam_day --port P --pg CONNINFO [--pg-port N --pg-db NAME --server-pidfile F] "
               "seed|ceiling|steady|start|end|sockets [--pupils N] [--seconds S] [--verify]\n";
  return 2;
}
