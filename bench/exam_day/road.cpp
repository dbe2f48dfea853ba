/*
 * Drives many simulated exam pupils against a server over HTTP and websockets, and records
 * timings, failures and which answers were acknowledged. RunRoad builds the shared state, spreads
 * pupils and monitors over single-threaded event loops, and blocks until the last pupil is done or
 * the time limit stops the loops. A pupil is one coroutine that logs in, enrols, fetches its
 * sheet, submits answers and finishes, sending its HTTP requests one at a time over a kept
 * connection. Stats is shared by the loops behind its own mutex, while a pupil's record is written
 * only by that pupil's coroutine. MissingAnswers then compares those records with what the server
 * stored.
 */
#include "exam_day/road.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <netinet/in.h>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "exam_day/seed.hpp"
#include "exam_day/ws_source.hpp"

namespace examday {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::use_awaitable;
using Json = nlohmann::json;

// ---------------------------------------------------------------------------
// Stats

void Stats::Add(const std::string& route, double ms, int status, Clock::time_point start, Clock::time_point end,
                const std::string& why) {
  // Only 200 is a success. Another 2xx counts as an error too, and 0 stands for no answer at all.
  const bool ok = status == 200;
  std::lock_guard lock(mu_);
  auto& r = routes_[route];
  // Requests finish out of order, so first and last are kept as the earliest start and the latest
  // end, failures included.
  if (r.requests == 0 || start < r.first) r.first = start;
  if (end > r.last) r.last = end;
  ++r.requests;
  if (!ok) {
    ++r.errors;
    ++r.failed[status];
    if (!why.empty()) ++r.no_answer[why];
    // Failures leave before the samples are stored, so percentiles and rates cover successful
    // answers only.
    return;
  }
  r.ms.push_back(static_cast<float>(ms));
  // ms and at grow together: index i in both is the same request, which PrintTimeline relies on.
  r.at.push_back(start);
  // A default time_point means no success yet. The gap runs between successes on all routes
  // together and is counted once a later success ends it: successes ending at 10 s and 14 s give
  // an outage of 4 s.
  if (last_ok_ != Clock::time_point{}) {
    double gap = std::chrono::duration<double>(end - last_ok_).count();
    outage_s_ = std::max(outage_s_, gap);
  }
  // An answer that ended earlier but was recorded later must not move this back, or the next gap
  // would be too long.
  last_ok_ = std::max(last_ok_, end);
}

std::map<std::string, Stats::Route> Stats::Routes() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so the caller can read it without holding the lock while other threads keep
  // adding.
  return routes_;
}

// Successful answers per second, over the span from the first start to the last end on the route.
// An unknown route or an empty span gives 0 instead of a division by zero.
double Stats::Rate(const std::string& route) const {
  std::lock_guard lock(mu_);
  auto it = routes_.find(route);
  if (it == routes_.end()) return 0;
  double s = std::chrono::duration<double>(it->second.last - it->second.first).count();
  return s > 0 ? static_cast<double>(it->second.ms.size()) / s : 0;
}

// Takes the vector by value because nth_element reorders it; the stored samples must stay in step
// with their start times.
static double Pct(std::vector<float> v, double p) {
  if (v.empty()) return 0;
  // The rank is p percent of the size, rounded down and capped at the last index. With 4 samples,
  // p50 gives k = 2, the third smallest, and p100 would give 4 but is capped to 3.
  std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

double Stats::Percentile(const std::string& route, double p) const {
  std::lock_guard lock(mu_);
  auto it = routes_.find(route);
  return it == routes_.end() ? 0 : Pct(it->second.ms, p);
}

long Stats::Samples(const std::string& route) const {
  std::lock_guard lock(mu_);
  auto it = routes_.find(route);
  return it == routes_.end() ? 0 : static_cast<long>(it->second.ms.size());
}

double Stats::LongestOutage() const {
  std::lock_guard lock(mu_);
  return outage_s_;
}

void Stats::Print(std::ostream& out, const std::string& title) const {
  // Works on a snapshot, so formatting and slow output do not hold up threads that are recording.
  auto routes = Routes();
  out << "\n" << title << "\n";
  out << std::left << std::setw(12) << "route" << std::right << std::setw(10) << "requests" << std::setw(8) << "errors"
      << std::setw(10) << "p50 ms" << std::setw(10) << "p99 ms" << std::setw(10) << "max ms" << std::setw(10) << "ok/s"
      << "  failed by status\n";
  for (const auto& [name, r] : routes) {
    double s = std::chrono::duration<double>(r.last - r.first).count();
    char line[160];
    std::snprintf(line, sizeof line, "%-12s%10ld%8ld%10.1f%10.1f%10.1f%10.1f ", name.c_str(), r.requests, r.errors,
                  Pct(r.ms, 50), Pct(r.ms, 99), r.ms.empty() ? 0.0 : *std::max_element(r.ms.begin(), r.ms.end()),
                  s > 0 ? static_cast<double>(r.ms.size()) / s : 0.0);
    out << line;
    for (const auto& [status, n] : r.failed) out << " " << status << ":" << n;
    out << "\n";
  }
  for (const auto& [name, r] : routes)
    for (const auto& [why, n] : r.no_answer) out << "  " << name << " without an answer: " << why << " (" << n << ")\n";
}

// Groups a route's successful answers by the time their request started, not by when the answer
// came, and prints a line per window. Windows without answers in between are printed with zeros.
void Stats::PrintTimeline(std::ostream& out, const std::string& route, Clock::time_point from,
                          double window_s) const {
  std::vector<std::vector<float>> windows;
  {
    std::lock_guard lock(mu_);
    auto it = routes_.find(route);
    if (it == routes_.end()) return;
    for (std::size_t i = 0; i < it->second.ms.size(); ++i) {
      const double s = std::chrono::duration<double>(it->second.at[i] - from).count();
      // With 10 s windows, a request started 25 s after `from` falls in window 2. A start before
      // `from` is clamped into window 0, since a negative value cannot become an index.
      const auto w = static_cast<std::size_t>(std::max(0.0, s / window_s));
      if (w >= windows.size()) windows.resize(w + 1);
      windows[w].push_back(it->second.ms[i]);
    }
  }
  out << route << " by " << window_s << " s window (from the first arrival): answers p50/p99 ms\n";
  for (std::size_t w = 0; w < windows.size(); ++w) {
    char line[96];
    std::snprintf(line, sizeof line, "  %5.0f s %7zu %8.1f %8.1f\n", static_cast<double>(w) * window_s,
                  windows[w].size(), Pct(windows[w], 50), Pct(windows[w], 99));
    out << line;
  }
}

int RoadResult::Sheets() const {
  return static_cast<int>(std::count_if(pupils.begin(), pupils.end(), [](const auto& p) { return p.sheet; }));
}
int RoadResult::Finished() const {
  return static_cast<int>(std::count_if(pupils.begin(), pupils.end(), [](const auto& p) { return p.finished; }));
}
// Counts rows, not submissions: a row acknowledged three times adds one.
long RoadResult::Acknowledged() const {
  long n = 0;
  for (const auto& p : pupils)
    for (const auto& [id, row] : p.rows) n += row.has_ack ? 1 : 0;
  return n;
}

// Counts acknowledged rows whose stored value cannot be explained by what the pupil sent. `stored`
// maps a row id to its value.
long MissingAnswers(const RoadResult& r, const std::map<std::string, std::string>& stored) {
  long missing = 0;
  for (const auto& p : r.pupils)
    for (const auto& [id, row] : p.rows) {
      // Without a 200 the server promised nothing for this row, so its absence is no loss.
      if (!row.has_ack) continue;
      auto it = stored.find(id);
      if (it == stored.end()) {
        ++missing;
        continue;
      }
      if (it->second == row.acked) continue;
      // A submit sent after the last acknowledgement may have been stored although its reply was
      // lost. If "A" was acknowledged and "B" then got no 200, both "A" and "B" are accepted and
      // "C" counts as missing.
      if (std::find(row.later.begin(), row.later.end(), it->second) == row.later.end()) ++missing;
    }
  return missing;
}

// ---------------------------------------------------------------------------
// Sockets

// Pupils connect from addresses of their own, a hundred to an address, as in
// a school. Twenty thousand connections from one address to one port made
// every connect() walk the kernel's ephemeral ports one by one, a cost of the
// driver that grew through the arrival and landed in the figures. `pupil` < 0
// (a monitor), or a server not on IPv4 loopback, connects as before.
void BindSource(beast::tcp_stream& stream, const asio::ip::tcp::endpoint& to, int pupil) {
  if (pupil < 0 || !to.address().is_v4() || !to.address().is_loopback()) return;
  auto& s = stream.socket();
  beast::error_code ec;
  // bind() needs an open socket, and the connect that follows keeps the one opened here.
  if (!s.is_open()) s.open(asio::ip::tcp::v4(), ec);
  if (ec) return;
  const int on = 1;  // the port is chosen at connect(), by the whole four-tuple
  ::setsockopt(s.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  const unsigned block = static_cast<unsigned>(pupil) / 100;
  const asio::ip::address_v4 from((127u << 24) | (1u << 16) | ((block / 250 % 250) << 8) | (block % 250 + 1));
  s.bind(asio::ip::tcp::endpoint(from, 0), ec);
}

// The %3B is an encoded semicolon, so the act parameter reads as the token, a semicolon and the
// kind.
std::string ActTarget(const std::string& token, const char* kind) {
  return "/ws/message?act=" + token + "%3B" + kind;
}

// ---------------------------------------------------------------------------
// One pupil

namespace {

// State common to the pupils and monitors of one run. It holds references to the options and the
// result, so both must outlive it.
struct Shared {
  Shared(const RoadOptions& opts, RoadResult& r)
      : o(opts), result(r), endpoint(asio::ip::make_address(opts.host), static_cast<unsigned short>(opts.port)) {
    for (int t = 0; t < std::max(1, opts.threads); ++t) ios.push_back(std::make_unique<asio::io_context>(1));
  }
  // One event loop per driver thread, each pupil on one of them: a pupil's
  // handlers never cross threads, and no loop's queue or lock is shared.
  asio::io_context& Loop(int index) { return *ios[static_cast<std::size_t>(index) % ios.size()]; }
  // Called from whichever loop's thread finishes the run; io_context::stop may be called from
  // another thread.
  void Stop() {
    for (auto& io : ios) io->stop();
  }
  const RoadOptions& o;
  RoadResult& result;
  std::vector<std::unique_ptr<asio::io_context>> ios;
  asio::ip::tcp::endpoint endpoint;
  // After the deadline pupils start no new answers and Call makes no more retries. Both times are
  // set before the loops run and only read afterwards.
  Clock::time_point start, deadline;
  std::atomic<int> sheets{0};
  std::atomic<int> done{0};
  // Releases pupils that wait for the whole group to have a sheet. It is atomic because they poll
  // it from other threads.
  std::atomic<bool> all_sheets{false};
  std::mutex mu;  // guards answer_until and focus_sent
  Clock::time_point answer_until;
  std::map<std::string, Clock::time_point> focus_sent;  // per pupil id, the last report's send time

  Clock::time_point AnswerUntil() {
    std::lock_guard lock(mu);
    return answer_until;
  }
};

struct Reply {
  int status = 0;  // 0: no answer at all
  Json body;
};

// Turns a failed reply, or one without an answers array, into an empty array, so callers need only
// test empty().
Json SheetOf(const Reply& r) {
  if (r.status != 200 || !r.body.is_object() || !r.body.contains("data") || !r.body["data"].is_object()) return Json::array();
  const Json& a = r.body["data"]["answers"];
  return a.is_array() ? a : Json::array();
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Request bodies and reply fields, kept out of the coroutine.
Json DeviceBody(const std::string& device) {
  return Json{{"device_id", device}, {"device_os", "Linux"}, {"device_name", "Chrome"}};
}
Json LoginBody(const std::string& no, const std::string& pw, const std::string& device) {
  return Json{{"no_ujian", no}, {"password", pw}, {"device_id", device}};
}
Json EnrollBody() { return Json{{"jadwal_id", kJadwalId}, {"token", kExamToken}}; }
Json SubmitBody(const std::string& row, const std::string& value) { return Json{{"id", row}, {"jawab", value}}; }
Json RaguBody(const std::string& row) { return Json{{"id", row}, {"ragu", true}}; }
Json LogoutBody() { return Json{{"code", ""}}; }
Json FocusBody(const std::string& device, bool focus) { return Json{{"device_id", device}, {"is_focus", focus}}; }
// Gives an empty string when j is not an object, the key is absent or its value is not a string.
std::string Text(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}
bool CanStart(const Json& body) {
  return body.is_object() && body.contains("data") && body["data"].is_object() &&
         body["data"].value("can_start", false);
}

namespace websocket = beast::websocket;
using Ws = websocket::stream<beast::tcp_stream>;

// Opens a websocket on the hub; null when the server refused it.
awaitable<std::shared_ptr<Ws>> OpenSocket(Shared& sh, asio::any_io_executor ex, std::string target, int pupil) {
  auto ws = std::make_shared<Ws>(ex);
  beast::error_code ec;
  const auto t0 = Clock::now();
  BindSource(beast::get_lowest_layer(*ws), sh.endpoint, pupil);
  // One 10 s limit covers both the TCP connect and the websocket handshake, as it is not renewed
  // between them.
  beast::get_lowest_layer(*ws).expires_after(std::chrono::seconds(10));
  co_await beast::get_lowest_layer(*ws).async_connect(sh.endpoint, asio::redirect_error(use_awaitable, ec));
  if (!ec) co_await ws->async_handshake(sh.o.host, target, asio::redirect_error(use_awaitable, ec));
  sh.result.stats.Add("socket", std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), ec ? 0 : 200, t0,
                      Clock::now(), ec ? ec.message() : "");
  if (ec) co_return nullptr;
  // The websocket stream has its own timeouts, so the TCP stream's timer is switched off first;
  // left running, it would cut the open socket after 10 s.
  beast::get_lowest_layer(*ws).expires_never();
  ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  co_return ws;
}

// Reads until the socket closes; the pending read answers the hub's pings.
// A monitor measures how long each focus report took to reach it.
awaitable<void> ReadSocket(Shared& sh, std::shared_ptr<Ws> ws, bool monitor) {
  beast::flat_buffer buf;
  for (;;) {
    beast::error_code ec;
    co_await ws->async_read(buf, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      // The run stops the driver's loop with every socket still open, so a
      // monitor that gets here lost its connection while reports were flowing.
      if (monitor) sh.result.stats.Add("monitor", 0, 0, Clock::now(), Clock::now(), "closed: " + ec.message());
      co_return;
    }
    if (monitor) {
      const auto now = Clock::now();
      // Parsing without exceptions yields a discarded value for malformed text, which then fails
      // the is_object test and is skipped.
      Json f = Json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
      if (f.is_object() && f.value("event", std::string()) == "fc-dt" && f["data"].is_object()) {
        const std::string who = f["data"].value("peserta_id", std::string());
        Clock::time_point sent{};
        {
          std::lock_guard lock(sh.mu);
          if (auto it = sh.focus_sent.find(who); it != sh.focus_sent.end()) sent = it->second;
        }
        // No recorded send time means the report came from someone this run did not send for, so
        // there is nothing to measure.
        if (sent != Clock::time_point{})
          sh.result.stats.Add("focus>monitor", std::chrono::duration<double, std::milli>(now - sent).count(), 200,
                              sent, now);
      }
    }
    // async_read appends to the buffer, so without this the next message would be parsed together
    // with the old one.
    buf.consume(buf.size());
  }
}

awaitable<void> Monitor(Shared& sh, asio::any_io_executor ex) {
  auto ws = co_await OpenSocket(sh, ex, ActTarget(kMonitorToken, "01"), -1);
  if (ws) co_await ReadSocket(sh, ws, true);
}

// One simulated pupil. Its HTTP stream, socket reader and timers share one event loop, so its
// members need no lock. The object must outlive its coroutine, which works through `this`.
class Pupil {
 public:
  // rec_ refers into result.pupils, which must have its final size by now, since a later resize
  // would leave it dangling. The seed depends on the index alone, so a pupil gets the same random
  // sequence in each run.
  Pupil(Shared& sh, int index)
      : sh_(sh), index_(index), rec_(sh.result.pupils[static_cast<std::size_t>(index - sh.o.first)]),
        stream_(sh.Loop(index).get_executor()), rng_(static_cast<unsigned>(index) * 7919u + 17u) {}

  asio::any_io_executor Executor() { return stream_.get_executor(); }

  awaitable<void> Run() {
    co_await Road();
    co_await CloseSocket();
    beast::error_code ec;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    // Road may return early at several points, but they all lead here, so a pupil that dropped out
    // still counts. The last one stops the loops, which also ends the monitors.
    if (++sh_.done == sh_.o.pupils) sh_.Stop();
  }

 private:
  awaitable<void> Road();
  awaitable<void> CloseSocket() {
    if (!ws_) co_return;
    // Moving ws_ out first makes a second call return at once; Road closes the socket after logout
    // and Run calls this again.
    auto ws = std::move(ws_);
    beast::error_code ec;
    co_await ws->async_close(websocket::close_code::normal, asio::redirect_error(use_awaitable, ec));
  }
  awaitable<Reply> Call(http::verb verb, const char* target, const char* route, Json body = nullptr);
  // Suspends only this pupil's coroutine; the others on the same loop go on.
  awaitable<void> Sleep(double seconds) {
    asio::steady_timer t(stream_.get_executor(), std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    beast::error_code ec;
    co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
  }
  bool Late() const { return Clock::now() > sh_.deadline; }
  std::string AnswerFor(const Json& answer, int seq);

  Shared& sh_;
  int index_;
  PupilRecord& rec_;
  beast::tcp_stream stream_;
  // True while stream_ holds a connection kept from an earlier request.
  bool open_ = false;
  std::mt19937 rng_;
  // Lives as long as the connection, because a read may take in bytes beyond the current response.
  beast::flat_buffer buf_;
  std::string peserta_id_;
  std::shared_ptr<Ws> ws_;
};

// Option ids of a choice question, wherever the sheet puts them.
void OptionIds(const Json& j, std::vector<std::string>& out) {
  if (j.is_object()) {
    // An object counts as an option when it has both a text_jawaban and a string id. The search
    // still goes on inside it.
    if (j.contains("text_jawaban") && j.contains("id") && j["id"].is_string()) out.push_back(j["id"]);
    for (const auto& [k, v] : j.items()) OptionIds(v, out);
  } else if (j.is_array()) {
    for (const auto& v : j) OptionIds(v, out);
  }
}

// Makes up an answer in the shape the question type takes: one option id, a JSON list of up to two
// ids, an essay object, or plain text. A choice question without ids falls through to plain text.
std::string Pupil::AnswerFor(const Json& answer, int seq) {
  const int type = answer["question"].value("tipe_soal", 0);
  // Makes written answers differ between sends, so a stored value can be traced to one: pupil 7 at
  // seq 3 writes "short 7-3".
  const std::string tag = std::to_string(index_) + "-" + std::to_string(seq);
  std::vector<std::string> ids;
  OptionIds(answer["question"], ids);
  if ((type == 1 || type == 4) && !ids.empty()) {
    std::shuffle(ids.begin(), ids.end(), rng_);
    if (type == 1) return ids.front();
    return Json(std::vector<std::string>(ids.begin(), ids.begin() + std::min<std::size_t>(2, ids.size()))).dump();
  }
  if (type == 2) return Json{{"text", "essay " + tag}, {"images", Json::array()}}.dump();
  return "short " + tag;
}

// Sends one request and retries on connection errors and on 502 to 504, until give_up_s or the
// deadline has passed; then it returns status 0. Attempts are recorded separately under `route`,
// so one call can add several entries. Other statuses, 500 included, go straight back to the
// caller.
awaitable<Reply> Pupil::Call(http::verb verb, const char* target, const char* route, Json body) {
  const auto first = Clock::now();
  bool stale_retried = false;
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) {
      // Checked only before a retry, so a first attempt is made even after the deadline.
      if (Seconds(Clock::now() - first) > sh_.o.give_up_s || Late()) co_return Reply{};
      // Pauses 0.2 to 0.5 s, at random, so pupils that failed together do not all return at the
      // same moment.
      co_await Sleep(0.2 + 0.1 * (rng_() % 4));
    }
    beast::error_code ec;
    const auto t0 = Clock::now();
    // Must be read before connecting, which sets open_; it tells a stale kept connection from a
    // fresh one that failed.
    const bool reused = open_;
    if (!open_) {
      BindSource(stream_, sh_.endpoint, index_);
      stream_.expires_after(std::chrono::seconds(10));
      co_await stream_.async_connect(sh_.endpoint, asio::redirect_error(use_awaitable, ec));
      if (ec) {
        stream_.close();
        sh_.result.stats.Add(route, 0, 0, t0, Clock::now(), "connect: " + ec.message());
        continue;
      }
      open_ = true;
    }
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, sh_.o.host);
    req.set(http::field::user_agent, "Mozilla/5.0 Chrome/120 exam-day");
    // The token is empty until login succeeds, so the device and login calls go out without this
    // header.
    if (!rec_.token.empty()) req.set(http::field::authorization, "Bearer " + rec_.token);
    if (!body.is_null()) {
      req.set(http::field::content_type, "application/json");
      req.body() = body.dump();
    }
    req.keep_alive(true);
    req.prepare_payload();
    // Covers writing the request and reading the response together, and replaces the connect limit
    // set above.
    stream_.expires_after(std::chrono::seconds(30));
    co_await http::async_write(stream_, req, asio::redirect_error(use_awaitable, ec));
    http::response<http::string_body> res;
    if (!ec) co_await http::async_read(stream_, buf_, res, asio::redirect_error(use_awaitable, ec));
    const auto t1 = Clock::now();
    if (ec) {
      stream_.close();
      open_ = false;
      // Leftover bytes belong to the dead connection and would corrupt the first response on the
      // next one.
      buf_.clear();
      // The server closes a connection that stayed idle past its read
      // timeout; like a browser, send again at once on a new one.
      if (reused && !stale_retried &&
          (ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe || ec == asio::error::eof)) {
        stale_retried = true;
        // Cancels the loop's increment, so a stale first attempt goes from 0 to -1 and back to 0
        // and is resent without a pause. It is not recorded as an error, and happens at most once
        // per call.
        --attempt;
        continue;
      }
      sh_.result.stats.Add(route, 0, 0, t0, t1, (reused ? "kept connection: " : "new connection: ") + ec.message());
      continue;
    }
    if (!res.keep_alive()) {
      stream_.close();
      open_ = false;
    }
    const int status = static_cast<int>(res.result_int());
    sh_.result.stats.Add(route, std::chrono::duration<double, std::milli>(t1 - t0).count(), status, t0, t1);
    // The database was away: the server says so with a 5xx; try again like a client would.
    if (status >= 502 && status <= 504) continue;
    Reply r{status, Json::parse(res.body(), nullptr, false)};
    co_return r;
  }
}

// The pupil's whole exam day in order. A failed login, enrolment, start or first sheet ends it
// early, and Run then cleans up.
awaitable<void> Pupil::Road() {
  const auto& o = sh_.o;
  if (o.arrive_over_s > 0 && o.pupils > 1)
    co_await Sleep(o.arrive_over_s * (index_ - o.first) / o.pupils);
  const std::string no = NoUjian(index_), device = "bench-dev-" + no;
  // Bodies are built before each call: g++ 12 cannot keep braced literals
  // across a co_await.
  Json body = DeviceBody(device);
  auto r = co_await Call(http::verb::post, "/api/v1/zub-browser/devices", "device", body);
  body = LoginBody(no, Password(index_), device);
  r = co_await Call(http::verb::post, "/api/v1/token-peserta/generate", "login", body);
  if (r.status != 200) co_return;
  rec_.token = Text(r.body["data"], "token");
  if (r.body["data"].is_object() && r.body["data"]["peserta"].is_object())
    peserta_id_ = Text(r.body["data"]["peserta"], "id");
  if (o.socket && (o.socket_pupils < 0 || index_ - o.first < o.socket_pupils)) {
    // Needs the token from login, so it cannot be opened sooner.
    ws_ = co_await OpenSocket(sh_, stream_.get_executor(), ActTarget(rec_.token, "00"), index_);
    if (ws_) asio::co_spawn(stream_.get_executor(), ReadSocket(sh_, ws_, false), asio::detached);
  }
  r = co_await Call(http::verb::get, "/api/v1/ujian-peserta/jadwal", "jadwal");
  body = EnrollBody();
  r = co_await Call(http::verb::post, "/api/v1/ujian-peserta/enroll", "enroll", body);
  if (r.status != 200) co_return;
  // Asks about once a second, up to 600 times, whether the exam may start. When the tries or the
  // time run out, it still goes on to the start call.
  for (int i = 0; i < 600 && !Late(); ++i) {
    r = co_await Call(http::verb::get, "/api/v1/ujian-peserta/inquiry", "inquiry");
    if (r.status == 200 && CanStart(r.body)) break;
    co_await Sleep(1.0);
  }
  r = co_await Call(http::verb::get, "/api/v1/ujian-peserta/start", "start");
  if (r.status != 200) co_return;
  // The first sheet (the paper is built then) is a route of its own; the
  // refreshes later are "delta".
  r = co_await Call(http::verb::get, "/api/v1/ujian-peserta/delta", "sheet");
  Json answers = SheetOf(r);
  // An empty sheet must not get past here: the answer loop takes seq modulo the sheet's size.
  if (answers.empty()) co_return;
  rec_.sheet = true;
  rec_.sheet_at = Clock::now();
  // The atomic increment lets exactly one pupil, the last to get a sheet, see the full count and
  // run the callback. If a pupil dropped out earlier the count is not reached, and those waiting
  // go on once the deadline has passed.
  if (++sh_.sheets == o.pupils) {
    sh_.result.all_sheets = rec_.sheet_at;
    if (o.on_all_sheets) {
      double s = o.on_all_sheets();
      // The callback may set a new answering time, counted from now. A negative value keeps the
      // end set in RunRoad.
      if (s >= 0) {
        std::lock_guard lock(sh_.mu);
        sh_.answer_until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
      }
    }
    // Set after answer_until, so released pupils already see the new end time.
    sh_.all_sheets = true;
  }
  while (o.wait_all_sheets && !sh_.all_sheets && !Late()) co_await Sleep(0.05);

  // The rate is one over the mean: a mean of 20 s gives 0.05. With no think time the 1.0 only
  // keeps the distribution valid, as nothing is drawn from it.
  std::exponential_distribution<double> think(o.think_mean_s > 0 ? 1.0 / o.think_mean_s : 1.0);
  std::uniform_real_distribution<double> unit(0, 1);
  // Each exam client refreshes its sheet on its own clock, counted from the
  // sheet it got on arrival, so the refreshes spread as the arrivals did.
  auto last_delta = rec_.sheet_at;
  // The first report falls at a random point within one interval, so pupils do not all report
  // together.
  auto next_focus = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(o.focus_every_s > 0 ? o.focus_every_s * unit(rng_) : 0));
  bool focus = false;
  for (int seq = 0; seq < o.answers; ++seq) {
    if (o.think_mean_s > 0) {
      double wait = think(rng_);
      double left = Seconds(sh_.AnswerUntil() - Clock::now());
      // With 3 s left and a draw of 8 s, the pupil sleeps 3 s and stops answering, so it finishes
      // at the end time and not after it.
      if (wait >= left) {
        co_await Sleep(std::max(0.0, left));
        break;
      }
      co_await Sleep(wait);
    }
    // Still needed after the wait: with no think time nothing above checks the clock, and the
    // deadline may have passed meanwhile.
    if (Clock::now() >= sh_.AnswerUntil() || Late()) break;
    if (o.delta_every_s > 0 && Seconds(Clock::now() - last_delta) >= o.delta_every_s) {
      last_delta = Clock::now();
      r = co_await Call(http::verb::get, "/api/v1/ujian-peserta/delta", "delta");
      Json fresh = SheetOf(r);
      // A failed refresh keeps the old sheet, so answers never becomes empty.
      if (!fresh.empty()) answers = std::move(fresh);
    }
    if (o.focus_every_s > 0 && Clock::now() >= next_focus) {
      // The next report comes after 0.5 to 1.5 intervals: with 60 s, between 30 and 90 s.
      next_focus = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(o.focus_every_s * (0.5 + unit(rng_))));
      body = FocusBody("bench-dev-" + NoUjian(index_), focus);
      focus = !focus;
      {
        // Stored before the request goes out, so the monitor cannot receive the event first.
        // Retries inside Call do not renew it and so count in the measured delay. The lock ends
        // with this block and is not held across the co_await.
        std::lock_guard lock(sh_.mu);
        sh_.focus_sent[peserta_id_] = Clock::now();
      }
      co_await Call(http::verb::post, "/api/v1/zub-browser/c-visibility", "focus", body);
    }
    // Starts again from the top when there are more answers than rows: with 10 rows, seq 12
    // answers row 2 again.
    const Json& a = answers[static_cast<std::size_t>(seq) % answers.size()];
    const std::string row = Text(a, "id"), value = AnswerFor(a, seq);
    // Noted before sending, because the server may store the value even if its reply never
    // arrives.
    rec_.rows[row].later.push_back(value);
    body = SubmitBody(row, value);
    r = co_await Call(http::verb::post, "/api/v1/ujian-peserta/submit", "submit", body);
    if (r.status == 200) {
      auto& rec = rec_.rows[row];
      rec.acked = value;
      rec.has_ack = true;
      // The acknowledged value replaces all earlier attempts, so only values sent after it remain
      // possible.
      rec.later.clear();
    }
    // unit draws from 0 up to but not including 1, so a share of 0 never marks a row and 0.1 marks
    // about one in ten.
    if (unit(rng_) < o.ragu_share) {
      body = RaguBody(row);
      co_await Call(http::verb::post, "/api/v1/ujian-peserta/ragu", "ragu", body);
    }
  }
  if (!o.finish) co_return;
  r = co_await Call(http::verb::post, "/api/v1/ujian-peserta/finish", "finish");
  rec_.finished = r.status == 200;
  r = co_await Call(http::verb::get, "/api/v1/ujian-peserta/result", "result");
  rec_.result = r.status == 200;
  body = LogoutBody();
  co_await Call(http::verb::post, "/api/v1/token-peserta/revoke", "logout", body);
  co_await CloseSocket();
}

}  // namespace

// Runs the whole load and blocks the calling thread, which serves the first loop itself. The
// options must stay valid until it returns.
RoadResult RunRoad(const RoadOptions& o) {
  RoadResult result;
  // Sized before any Pupil is built, since pupils keep references to their elements.
  result.pupils.resize(static_cast<std::size_t>(o.pupils));
  Shared sh(o, result);
  sh.start = result.started = Clock::now();
  auto seconds = [](double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
  sh.deadline = sh.start + seconds(o.run_limit_s);
  sh.answer_until = sh.start + seconds(o.answer_for_s);
  std::vector<std::unique_ptr<Pupil>> pupils;
  for (int i = 0; i < o.pupils; ++i) pupils.push_back(std::make_unique<Pupil>(sh, o.first + i));
  for (int m = 0; m < o.monitors; ++m) {
    asio::any_io_executor ex = sh.Loop(m).get_executor();
    // Monitors are not counted in done, so they do not delay the end of the run.
    asio::co_spawn(ex, Monitor(sh, ex), asio::detached);
  }
  // Nothing runs yet: the coroutines wait in their loops until run() is called below, so this
  // setup needs no locking.
  for (auto& p : pupils) asio::co_spawn(p->Executor(), p->Run(), asio::detached);
  // The run limit holds even when a pupil is stuck in a call.
  asio::steady_timer limit(sh.Loop(0), seconds(o.run_limit_s + 40));
  limit.async_wait([&sh](beast::error_code ec) {
    if (!ec) sh.Stop();
  });
  std::vector<std::thread> threads;
  // Starts at 1 because loop 0 runs on the calling thread. A loop with no work returns from run()
  // at once.
  for (std::size_t t = 1; t < sh.ios.size(); ++t) threads.emplace_back([&sh, t] { sh.ios[t]->run(); });
  sh.ios[0]->run();
  // The other threads write into result and use sh, so they must have ended before either goes
  // away.
  for (auto& t : threads) t.join();
  return result;
}

}  // namespace examday
