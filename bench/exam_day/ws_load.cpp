#include "exam_day/ws_load.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "exam_day/road.hpp"
#include "exam_day/seed.hpp"
#include "exam_day/ws_source.hpp"

namespace examday {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using Ws = websocket::stream<beast::tcp_stream>;

class Args {
 public:
  explicit Args(const std::map<std::string, std::string>& a) : a_(a) {}
  std::string Text(const std::string& k, const std::string& def = "") const {
    auto it = a_.find(k);
    return it == a_.end() ? def : it->second;
  }
  double Num(const std::string& k, double def) const {
    auto it = a_.find(k);
    return it == a_.end() ? def : std::stod(it->second);
  }

 private:
  const std::map<std::string, std::string>& a_;
};

// The server's CPU time (user and system) in seconds, from /proc; -1 when
// it cannot be read.
double ServerCpuSeconds(const Args& a) {
  std::ifstream pidfile(a.Text("server-pidfile"));
  std::string pid;
  if (!(pidfile >> pid)) return -1;
  std::ifstream st("/proc/" + pid + "/stat");
  std::string all((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(all.substr(close + 2));
  std::string f;
  long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoll(f);
    if (i == 15) stime = std::stoll(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The server's cores over a window: started when made, read by Cores().
class CpuWindow {
 public:
  explicit CpuWindow(const Args& a) : a_(a), cpu_(ServerCpuSeconds(a)), wall_(Clock::now()) {}
  double Cores() const {
    const double cpu = ServerCpuSeconds(a_), wall = std::chrono::duration<double>(Clock::now() - wall_).count();
    return cpu_ < 0 || cpu < 0 || wall <= 0 ? -1 : (cpu - cpu_) / wall;
  }

 private:
  const Args& a_;
  double cpu_;
  Clock::time_point wall_;
};

// Event loops for the hostile clients, one thread each; a client's handlers
// stay on its loop.
class Loops {
 public:
  explicit Loops(int n) {
    for (int i = 0; i < std::max(1, n); ++i) {
      ios_.push_back(std::make_unique<asio::io_context>(1));
      work_.emplace_back(ios_.back()->get_executor());
    }
  }
  ~Loops() { Stop(); }
  asio::any_io_executor At(int i) { return ios_[static_cast<std::size_t>(i) % ios_.size()]->get_executor(); }
  void Run() {
    for (auto& io : ios_) threads_.emplace_back([io = io.get()] { io->run(); });
  }
  void Stop() {
    for (auto& io : ios_) io->stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> ios_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// The pupils' login tokens: each goes the road to its answer sheet and stops.
std::vector<std::string> LogIn(const Args& a, int first, int pupils) {
  RoadOptions o;
  o.port = static_cast<int>(a.Num("port", 0));
  o.first = first;
  o.pupils = pupils;
  o.threads = static_cast<int>(a.Num("threads", 4));
  o.arrive_over_s = pupils / 200.0;
  o.answers = 0;
  o.finish = false;
  o.run_limit_s = 300;
  auto r = RunRoad(o);
  std::vector<std::string> tokens;
  for (const auto& p : r.pupils)
    if (!p.token.empty()) tokens.push_back(p.token);
  return tokens;
}

struct Target {
  asio::ip::tcp::endpoint endpoint;
  std::string host = "127.0.0.1";
};

// Opens a websocket; null when it did not open, with the handshake's status
// in `status` (101 when it opened, 0 when no answer came).
awaitable<std::shared_ptr<Ws>> Open(const Target& t, std::string target, int pupil, int& status) {
  auto ws = std::make_shared<Ws>(co_await asio::this_coro::executor);
  beast::error_code ec;
  BindSource(beast::get_lowest_layer(*ws), t.endpoint, pupil);
  beast::get_lowest_layer(*ws).expires_after(std::chrono::seconds(10));
  co_await beast::get_lowest_layer(*ws).async_connect(t.endpoint, asio::redirect_error(use_awaitable, ec));
  websocket::response_type res;
  if (!ec) co_await ws->async_handshake(res, t.host, target, asio::redirect_error(use_awaitable, ec));
  status = ec ? static_cast<int>(res.result_int()) : 101;
  if (ec) co_return nullptr;
  beast::get_lowest_layer(*ws).expires_never();
  ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  co_return ws;
}

// ---------------------------------------------------------------------------
// wsflood

struct FloodCounts {
  std::atomic<long> attempts{0}, opened{0}, refused{0}, failed{0}, messages{0}, pings{0};
  std::atomic<long long> bytes{0};
  std::atomic<long> closed_1008{0}, closed_other{0}, dropped{0};
};

// Reads until the socket ends (the pending read answers the server's pings
// and its close); counts how it ended.
awaitable<void> ReadUntilEnd(std::shared_ptr<Ws> ws, std::shared_ptr<bool> ended, FloodCounts& n) {
  beast::flat_buffer buf;
  beast::error_code ec;
  while (!ec) {
    co_await ws->async_read(buf, asio::redirect_error(use_awaitable, ec));
    buf.consume(buf.size());
  }
  *ended = true;
  const int code = ws->reason().code;
  ++(code == 1008 ? n.closed_1008 : code ? n.closed_other : n.dropped);
}

// One hostile socket: every second two messages of `size` bytes and two
// pings; a socket the server ended is opened again at the next second (a
// refusal waits for the next second too).
awaitable<void> FloodSocket(const Target& t, std::string target, int pupil, int socket, std::size_t size,
                            FloodCounts& n) {
  auto ex = co_await asio::this_coro::executor;
  const std::string payload(size, 'x');
  std::shared_ptr<Ws> ws;
  auto ended = std::make_shared<bool>(true);
  asio::steady_timer tick(ex);
  // The sockets' seconds spread over the first one; they go on until the
  // flood's loops stop.
  auto next = Clock::now() + std::chrono::milliseconds((pupil * 2 + socket) * 7919 % 1000);
  for (;; next += std::chrono::seconds(1)) {
    beast::error_code ec;
    tick.expires_at(next);
    co_await tick.async_wait(asio::redirect_error(use_awaitable, ec));
    if (*ended) {
      int status = 0;
      ++n.attempts;
      ws = co_await Open(t, target, pupil, status);
      if (!ws) {
        ++(status == 429 ? n.refused : n.failed);
        continue;
      }
      ++n.opened;
      ended = std::make_shared<bool>(false);
      asio::co_spawn(ex, ReadUntilEnd(ws, ended, n), asio::detached);
    }
    ws->text(true);
    for (int i = 0; i < 2 && !ec && !*ended; ++i) {
      co_await ws->async_write(asio::buffer(payload), asio::redirect_error(use_awaitable, ec));
      if (!ec) {
        ++n.messages;
        n.bytes += static_cast<long long>(size);
      }
    }
    for (int i = 0; i < 2 && !ec && !*ended; ++i) {
      co_await ws->async_ping({}, asio::redirect_error(use_awaitable, ec));
      if (!ec) ++n.pings;
    }
    if (ec) {
      // The write failed: the socket goes; the reader sees its end.
      beast::error_code ignored;
      beast::get_lowest_layer(*ws).socket().close(ignored);
    }
  }
}

// The flood of `tokens` (two sockets each) on loops of its own, from its
// making until Stop.
class Flood {
 public:
  Flood(const Args& a, const Target& t, std::vector<std::string> tokens, int first)
      : loops_(static_cast<int>(a.Num("flood-threads", 4))), started_(Clock::now()) {
    const auto size = static_cast<std::size_t>(a.Num("message-bytes", 65000));
    for (std::size_t i = 0; i < tokens.size(); ++i)
      for (int k = 0; k < 2; ++k)
        asio::co_spawn(loops_.At(static_cast<int>(i)),
                       FloodSocket(t, ActTarget(tokens[i], "00"), first + static_cast<int>(i), k, size, counts),
                       asio::detached);
    loops_.Run();
  }
  // Stops the flood's loops: its sockets go with them.
  void Stop() {
    loops_.Stop();
    seconds_ = std::chrono::duration<double>(Clock::now() - started_).count();
  }
  void Print() const {
    const double seconds = seconds_;
    std::printf("  flood: %ld opens of %ld attempts (%ld refused 429, %ld failed); %.1f messages/s, %.2f MB/s of "
                "payload sent, %.1f pings/s; sockets ended: %ld with 1008, %ld with another code, %ld without one\n",
                counts.opened.load(), counts.attempts.load(), counts.refused.load(), counts.failed.load(),
                static_cast<double>(counts.messages) / seconds, static_cast<double>(counts.bytes) / seconds / 1e6,
                static_cast<double>(counts.pings) / seconds, counts.closed_1008.load(), counts.closed_other.load(),
                counts.dropped.load());
  }
  FloodCounts counts;

 private:
  Loops loops_;
  Clock::time_point started_;
  double seconds_ = 0;
};

// The honest class on the steady road: a submit every `think` seconds on
// average, each with its websocket, for `seconds` once all have their sheet.
// Gives its stats; `cores` gets the server's cores over the answering.
Stats Honest(const Args& a, int pupils, double seconds, double& cores) {
  RoadOptions o;
  o.port = static_cast<int>(a.Num("port", 0));
  o.pupils = pupils;
  o.threads = static_cast<int>(a.Num("threads", 4));
  o.arrive_over_s = pupils / 200.0;
  o.think_mean_s = a.Num("think", 2);
  o.delta_every_s = 60;
  o.ragu_share = 0.05;
  o.socket = true;
  o.answers = 1000000;
  o.wait_all_sheets = true;
  std::unique_ptr<CpuWindow> window;
  o.on_all_sheets = [&] {
    window = std::make_unique<CpuWindow>(a);
    return seconds;
  };
  o.finish = false;
  o.run_limit_s = o.arrive_over_s + seconds + 120;
  auto r = RunRoad(o);
  cores = window ? window->Cores() : -1;
  return std::move(r.stats);
}

int WsFlood(const Args& a, const std::function<void()>& reset) {
  const int honest = static_cast<int>(a.Num("honest", 200));
  const int hostile = static_cast<int>(a.Num("pupils", 100));
  const double seconds = a.Num("seconds", 30);
  const Target t{{asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(a.Num("port", 0))}};
  std::printf("wsflood: %d pupils, two sockets each, sending every second two text messages of %.0f bytes and two "
              "pings; beside %d honest pupils on the steady road; %.0f s each\n",
              hostile, a.Num("message-bytes", 65000), honest, seconds);

  reset();
  double alone_cores = -1;
  const Stats alone = Honest(a, honest, seconds, alone_cores);
  alone.Print(std::cout, "honest pupils alone");
  std::printf("  server %.2f cores over the answering\n", alone_cores);

  reset();
  double flood_cores = -1;
  {
    auto tokens = LogIn(a, honest, hostile);
    std::printf("\nthe flood alone (%zu pupils logged in)\n", tokens.size());
    const auto settle = Clock::now() + std::chrono::seconds(2);  // the logins' own work done
    std::this_thread::sleep_until(settle);
    CpuWindow window(a);
    Flood flood(a, t, tokens, honest);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    flood_cores = window.Cores();
    flood.Stop();
    flood.Print();
    std::printf("  server %.2f cores (goal <= 0.5)%s\n", flood_cores, flood_cores <= 0.5 ? "" : "  MISSED");
  }

  reset();
  double beside_cores = -1;
  std::unique_ptr<Stats> beside;
  {
    auto tokens = LogIn(a, honest, hostile);
    // The flood lasts through the honest pupils' arrival and their answering.
    Flood flood(a, t, tokens, honest);
    beside = std::make_unique<Stats>(Honest(a, honest, seconds, beside_cores));
    flood.Stop();
    beside->Print(std::cout, "honest pupils beside the flood");
    std::printf("  server %.2f cores over the answering\n", beside_cores);
    flood.Print();
  }

  const double p50 = alone.Percentile("submit", 50), p99 = alone.Percentile("submit", 99);
  const double b50 = beside->Percentile("submit", 50), b99 = beside->Percentile("submit", 99);
  const long errors = beside->Routes()["submit"].errors;
  const bool p99_ok = alone.Samples("submit") > 0 && beside->Samples("submit") > 0 && b99 <= p99 * 1.10;
  std::printf("\nwsflood: flood alone %.2f cores (goal <= 0.5)%s; honest submit p50 %.1f ms alone, %.1f beside; "
              "p99 %.1f ms alone, %.1f beside (goal within 10%%)%s; submit errors beside %ld\n",
              flood_cores, flood_cores <= 0.5 ? "" : "  MISSED", p50, b50, p99, b99, p99_ok ? "" : "  MISSED", errors);
  return flood_cores >= 0 && flood_cores <= 0.5 && p99_ok && errors == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// churn

// Counts a second at a time from the run's start.
class PerSecond {
 public:
  PerSecond(Clock::time_point from, int seconds) : from_(from), n_(static_cast<std::size_t>(seconds) + 2) {}
  void Add() {
    const auto s = static_cast<std::size_t>(std::chrono::duration<double>(Clock::now() - from_).count());
    if (s < n_.size()) ++n_[s];
  }
  long Max() const {
    long m = 0;
    for (const auto& v : n_) m = std::max(m, v.load());
    return m;
  }
  long Total() const {
    long t = 0;
    for (const auto& v : n_) t += v.load();
    return t;
  }

 private:
  Clock::time_point from_;
  std::vector<std::atomic<long>> n_;
};

struct ChurnCounts {
  std::atomic<long> attempts{0}, opened{0}, refused{0}, failed{0};
};

// One of a pupil's handshakes in flight: opens the pupil's socket, drops it
// as soon as it opened, and opens again, until `until`.
awaitable<void> Reopen(const Target& t, std::string target, int pupil, Clock::time_point until, ChurnCounts& n) {
  while (Clock::now() < until) {
    int status = 0;
    auto ws = co_await Open(t, target, pupil, status);
    ++n.attempts;
    if (!ws) {
      ++(status == 429 ? n.refused : n.failed);
      continue;
    }
    ++n.opened;
    beast::error_code ignored;
    beast::get_lowest_layer(*ws).socket().close(ignored);
  }
}

// A monitor: counts what it hears a second at a time; `lost` when the
// server ended it before the run did.
awaitable<void> Listen(const Target& t, PerSecond& heard, std::atomic<bool>& open, Clock::time_point until) {
  int status = 0;
  auto ws = co_await Open(t, ActTarget(kMonitorToken, "01"), -1, status);
  if (!ws) co_return;
  open = true;
  beast::flat_buffer buf;
  for (;;) {
    beast::error_code ec;
    co_await ws->async_read(buf, asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    heard.Add();
    buf.consume(buf.size());
  }
  if (Clock::now() < until) open = false;
}

int Churn(const Args& a, const std::function<void()>& reset) {
  const int pupils = static_cast<int>(a.Num("pupils", 20));
  const int in_flight = static_cast<int>(a.Num("in-flight", 4));
  const int monitors = static_cast<int>(a.Num("monitors", 2));
  const double seconds = a.Num("seconds", 10);
  const Target t{{asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(a.Num("port", 0))}};
  reset();
  auto tokens = LogIn(a, 0, pupils);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the logins' own work done

  const auto start = Clock::now();
  const auto until = start + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  std::vector<std::unique_ptr<PerSecond>> heard;
  std::vector<std::unique_ptr<std::atomic<bool>>> open;
  ChurnCounts n;
  // Made last, so gone first: its clients count into the above.
  Loops loops(static_cast<int>(a.Num("churn-threads", 4)));
  for (int m = 0; m < monitors; ++m) {
    heard.push_back(std::make_unique<PerSecond>(start, static_cast<int>(seconds) + 1));
    open.push_back(std::make_unique<std::atomic<bool>>(false));
    asio::co_spawn(loops.At(m), Listen(t, *heard.back(), *open.back(), until), asio::detached);
  }
  for (std::size_t p = 0; p < tokens.size(); ++p)
    for (int k = 0; k < in_flight; ++k)
      asio::co_spawn(loops.At(static_cast<int>(p) * in_flight + k),
                     Reopen(t, ActTarget(tokens[p], "00"), static_cast<int>(p), until, n), asio::detached);
  CpuWindow window(a);
  loops.Run();
  std::this_thread::sleep_until(until);
  const double cores = window.Cores();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the last handshakes and events
  loops.Stop();

  std::printf("churn: %zu pupils reopening their websocket as fast as they can, %d handshakes in flight each, "
              "%.0f s, %d monitors\n",
              tokens.size(), in_flight, seconds, monitors);
  std::printf("  handshakes a second: %.0f attempted, %.1f opened, %.0f refused 429, %.1f failed\n",
              static_cast<double>(n.attempts) / seconds, static_cast<double>(n.opened) / seconds,
              static_cast<double>(n.refused) / seconds, static_cast<double>(n.failed) / seconds);
  std::printf("  server %.2f cores (goal <= 0.3)%s\n", cores, cores >= 0 && cores <= 0.3 ? "" : "  MISSED");
  bool ok = cores >= 0 && cores <= 0.3;
  for (int m = 0; m < monitors; ++m) {
    const long most = heard[static_cast<std::size_t>(m)]->Max();
    const bool kept = *open[static_cast<std::size_t>(m)];
    std::printf("  monitor %d: %ld events, at most %ld in one second (goal <= 100)%s; %s\n", m + 1,
                heard[static_cast<std::size_t>(m)]->Total(), most, most <= 100 ? "" : "  MISSED",
                kept ? "open to the end" : "LOST before the end");
    ok = ok && most <= 100 && kept;
  }
  return ok ? 0 : 1;
}

}  // namespace

int WsLoad(const std::string& scenario, const std::map<std::string, std::string>& args,
           const std::function<void()>& reset) {
  const Args a(args);
  if (scenario == "wsflood") return WsFlood(a, reset);
  return Churn(a, reset);
}

}  // namespace examday
