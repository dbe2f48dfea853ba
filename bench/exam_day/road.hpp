#pragma once
// The pupils' whole road on exam day, driven by asynchronous clients in one
// process: each simulated pupil has its own keep-alive connection to the
// server on 127.0.0.1 and goes device, login, schedule list, enrol, inquiry
// until it may start, start, answer sheet, answers with think time and
// periodic sheets, finish, result, logout. Every loop is bounded in count and
// in time, so a run ends by itself even when the server does not answer.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace examday {

using Clock = std::chrono::steady_clock;

// Latencies and outcomes per route.
class Stats {
 public:
  Stats() = default;
  Stats(Stats&& o) noexcept {
    std::lock_guard lock(o.mu_);
    routes_ = std::move(o.routes_);
    last_ok_ = o.last_ok_;
    outage_s_ = o.outage_s_;
  }
  // `status` 0: no answer (connection refused, reset or timed out).
  // `why` says what went wrong when there was no answer.
  void Add(const std::string& route, double ms, int status, Clock::time_point start, Clock::time_point end,
           const std::string& why = "");
  struct Route {
    long requests = 0, errors = 0;
    std::vector<float> ms;
    std::vector<Clock::time_point> at;   // when each of `ms` started
    std::map<int, long> failed;          // answers other than 200 by status
    std::map<std::string, long> no_answer;  // why there was none
    Clock::time_point first{}, last{};
  };
  std::map<std::string, Route> Routes() const;
  // Successful answers of one route per second between its first start and last end.
  double Rate(const std::string& route) const;
  double Percentile(const std::string& route, double p) const;
  // How many successful answers a route had: a figure of none is no figure.
  long Samples(const std::string& route) const;
  // The longest stretch in which no request at all succeeded, in seconds.
  double LongestOutage() const;
  void Print(std::ostream& out, const std::string& title) const;
  // One route's answers, p50 and p99 in windows of `window_s` from `from`.
  void PrintTimeline(std::ostream& out, const std::string& route, Clock::time_point from, double window_s) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;
  Clock::time_point last_ok_{};
  double outage_s_ = 0;
};

struct RoadOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  int pupils = 20;
  int first = 0;                   // index of the first pupil
  int threads = 2;                 // I/O threads of the driver
  double arrive_over_s = 0;        // arrivals spread evenly over this many seconds
  int answers = 40;                // submits per pupil at most
  double think_mean_s = 0;         // mean think time before a submit (exponential)
  double delta_every_s = 60;       // a fresh answer sheet this often
  double ragu_share = 0.1;         // share of answers also marked unsure
  double answer_for_s = 600;       // no new submit after this many seconds from the run's start
  bool wait_all_sheets = false;    // hold answering until every pupil has its sheet
  std::function<double()> on_all_sheets;  // called once then; gives answer_for_s counted from then (<0: keep)
  bool finish = true;              // finish, result and logout at the end
  bool socket = false;             // a websocket held open from login to logout
  int socket_pupils = -1;          // only the first this many pupils hold one (-1: all)
  double focus_every_s = 0;        // a focus report this often on average (0: none)
  int monitors = 0;                // administrators' websockets that hear the focus reports
  double give_up_s = 60;           // a call retried after connection errors for at most this long
  double run_limit_s = 900;        // the whole run never lasts longer
};

// What one pupil had acknowledged: per answer row, the last value answered
// with 200 and any value sent after it (a submit that reached the database
// but whose answer was lost may have replaced it).
struct PupilRecord {
  std::string token;
  bool sheet = false, finished = false, result = false;
  Clock::time_point sheet_at{};
  struct Row {
    std::string acked;
    bool has_ack = false;
    std::vector<std::string> later;
  };
  std::map<std::string, Row> rows;
};

struct RoadResult {
  Stats stats;
  std::vector<PupilRecord> pupils;
  Clock::time_point started{}, all_sheets{};
  int Sheets() const;
  int Finished() const;
  long Acknowledged() const;
};

RoadResult RunRoad(const RoadOptions& o);

// Compares every acknowledged answer with the stored one; gives how many
// rows hold neither the acknowledged value nor a later one sent. `stored`
// maps answer row ids to their stored "jawab".
long MissingAnswers(const RoadResult& r, const std::map<std::string, std::string>& stored);

}  // namespace examday
