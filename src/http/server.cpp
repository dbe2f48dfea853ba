// The only translation unit that speaks Beast: accepts connections, reads
// requests on the I/O threads, runs the application on the worker pool (its
// handlers block on the database) and writes the answers back.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>

#include "http/stream_body.hpp"
#include "http/ws_session.hpp"
#include "http/app.hpp"
#include "http/body_budget.hpp"
#include "http/spool_body.hpp"
#include "util/disk.hpp"
#include "util/envelope.hpp"
#include "util/log.hpp"
#include "util/log_pace.hpp"

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace http {
namespace {

// Open connections, in all and per peer address. A connection over either cap
// is closed as soon as it is accepted.
//
// The last sixteenth below the cap is its headroom: once the connections
// reach into it, every new one makes the connection that has waited longest
// for a request header give way (HeaderWaits), so that connections that
// never finish a header cannot keep a complete request out. A shed
// connection gives up its place at once but closes its socket a moment
// later, on its own strand: the headroom keeps those descriptors below the
// cap (1,250 at the default cap, where one wake of the accept loop takes up
// to 256 connections), and shedding starts only at 94% of the cap, so the
// idle kept connections of an ordinary day are left alone.
class ConnectionCount {
 public:
  ConnectionCount(std::size_t max_all, std::size_t max_per_ip)
      : max_all_(max_all),
        max_per_ip_(max_per_ip),
        shed_from_(max_all - std::min(max_all, std::max<std::size_t>(1, max_all / 16))) {}
  enum class Took { kYes, kAllFull, kAddressFull };
  // Takes a place for a connection from `addr`; `near` tells whether the
  // connections now reach into the headroom.
  Took Take(const std::string& addr, bool* near) {
    std::lock_guard lock(mu_);
    if (all_ >= max_all_) return Took::kAllFull;
    if (max_per_ip_ > 0 && per_ip_[addr] >= max_per_ip_) return Took::kAddressFull;
    ++all_;
    ++per_ip_[addr];
    *near = all_ > shed_from_;
    return Took::kYes;
  }
  void Give(const std::string& addr) {
    std::lock_guard lock(mu_);
    --all_;
    auto it = per_ip_.find(addr);
    if (it != per_ip_.end() && --it->second == 0) per_ip_.erase(it);
  }

 private:
  std::mutex mu_;
  std::size_t all_ = 0;
  std::unordered_map<std::string, std::size_t> per_ip_;
  std::size_t max_all_, max_per_ip_, shed_from_;
};

class Session;

// The connections waiting for a request header, the longest waiting first: a
// new connection, or a kept one waiting for its next request. Entering,
// leaving and taking the oldest cost the same however many wait (a list
// threaded through the sessions, under one lock). A connection leaves on its
// own strand; one taken to give way is marked, so that it goes on no further
// even when its header completed meanwhile.
class HeaderWaits {
 public:
  struct Entry {
    Entry* prev = nullptr;
    Entry* next = nullptr;
    bool listed = false;
    bool shed = false;
    std::weak_ptr<Session> session;
  };
  // Puts the entry last unless it is listed already; false once it was shed.
  bool Enter(Entry& e, std::weak_ptr<Session> session) {
    std::lock_guard lock(mu_);
    if (e.shed) return false;
    if (e.listed) return true;
    e.session = std::move(session);
    e.prev = tail_;
    e.next = nullptr;
    (tail_ ? tail_->next : head_) = &e;
    tail_ = &e;
    e.listed = true;
    return true;
  }
  // Takes the entry out; false when it was shed.
  bool Leave(Entry& e) {
    std::lock_guard lock(mu_);
    if (e.listed) Unlink(e);
    return !e.shed;
  }
  // The connection that has waited longest, taken out and marked shed; null
  // when none waits.
  std::shared_ptr<Session> TakeOldest() {
    std::lock_guard lock(mu_);
    while (head_) {
      Entry& e = *head_;
      Unlink(e);
      e.shed = true;
      if (auto s = e.session.lock()) return s;  // else it is closing already
    }
    return nullptr;
  }

 private:
  void Unlink(Entry& e) {
    (e.prev ? e.prev->next : head_) = e.next;
    (e.next ? e.next->prev : tail_) = e.prev;
    e.prev = e.next = nullptr;
    e.listed = false;
  }

  std::mutex mu_;
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
};

struct Shared {
  Shared(const App* a, ServerSettings s, asio::thread_pool* w, std::size_t max_all, std::size_t max_per_ip)
      : app(a),
        settings(std::move(s)),
        workers(w),
        connections(max_all, max_per_ip),
        bodies(std::make_shared<BodyBudget>(settings.body_memory_limit, settings.body_caller_limit)),
        buffers(std::make_shared<BufferBudget>(settings.header_memory_limit)) {}
  const App* app;
  ServerSettings settings;
  asio::thread_pool* workers;
  ConnectionCount connections;
  HeaderWaits waits;
  std::shared_ptr<BodyBudget> bodies;
  std::shared_ptr<BufferBudget> buffers;
};

constexpr std::string_view kNoRoom = "ruang disk server tidak cukup untuk request body ini";
constexpr std::string_view kBusy = "server sedang sibuk menerima request lain, silakan coba lagi";
// How long a body waits for room in the memory budget, and how often it looks.
constexpr auto kBudgetWait = std::chrono::seconds(2);
constexpr auto kBudgetStep = std::chrono::milliseconds(50);
// The most one read of a body brings into the connection's buffer.
constexpr std::size_t kReadSize = 65536;
// The first read of a header; a buffer that fills doubles.
constexpr std::size_t kHeaderRead = 512;
// What a parsed header holds besides twice its bytes (the parser's fields and
// the request's copy of them), per field: the nodes they are kept in.
constexpr std::size_t kFieldBytes = 128;
// What is read and dropped after a refusal, at most, before the connection closes.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kDrainBytes = 256 << 10;

// Whether the temporary folder's disk can take an upload body of `size`: the
// spooled body and, beside it, the file taken out of it.
bool RoomForUpload(std::uint64_t size) {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  auto free = util::FreeDiskBytes(ec ? std::string("/tmp") : dir.string());
  return !free || size <= *free / 2;
}

// A connection's place in the connection count, given back when its last
// holder (the connection, or the websocket it became) lets go, or at once
// when the connection is shed for a newcomer.
class Slot {
 public:
  Slot(std::shared_ptr<Shared> sh, std::string peer) : shared_(std::move(sh)), peer_(std::move(peer)) {}
  ~Slot() { Release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  const std::string& peer() const { return peer_; }
  void Release() {
    if (!given_.exchange(true)) shared_->connections.Give(peer_);
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::string peer_;
  std::atomic<bool> given_{false};
};

// One line per refused request or dropped connection, paced per kind.
void LogDrop(std::string_view what, std::string_view why) {
  static util::LogPace pace;
  const auto left_out = pace.Take(what, util::TokenBucket::Now());
  if (!left_out) return;
  std::string line = std::string("http: ") + std::string(what) + ": " + std::string(why);
  if (*left_out) line += " (" + std::to_string(*left_out) + " more like it not logged)";
  util::Warn(domain::Context::Background(), line);
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, std::shared_ptr<Shared> sh, std::shared_ptr<Slot> slot)
      : strand_(s.get_executor()),
        stream_(std::move(s)),
        shared_(std::move(sh)),
        slot_(std::move(slot)),
        buffers_(shared_->buffers) {}
  ~Session() { shared_->waits.Leave(waiting_); }
  // Called on the accept loop: the connection waits for its header from now.
  void Start() {
    shared_->waits.Enter(waiting_, weak_from_this());
    asio::dispatch(strand_, [self = shared_from_this()] { self->Guard([&] { self->Read(); }); });
  }
  // Closes the connection, which has waited longest for a header, for a
  // newcomer near the connection cap: its place is given up now, and its
  // socket closed on its own strand.
  void Shed() {
    slot_->Release();
    asio::post(strand_, [self = shared_from_this()] { self->Close(); });
  }

 private:
  const ServerSettings& Settings() const { return shared_->settings; }

  // Runs one step of the connection. Whatever it throws ends this connection
  // only: the error is logged and the socket closed.
  template <class F>
  void Guard(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      LogDrop("connection closed", e.what());
      Close();
    } catch (...) {
      LogDrop("connection closed", "unknown error");
      Close();
    }
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  // Reads the next request. Until its header is complete the connection is
  // among those that wait for one (HeaderWaits).
  void Read() {
    if (!shared_->waits.Enter(waiting_, weak_from_this())) return Close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(Settings().header_limit));
    // Beast would compare a declared length with the limit while the header is
    // still being read; the limit depends on the route, so it is set after.
    parser_->body_limit(boost::none);
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(Settings().request_timeout);
    ReadHeader();
  }

  // The header is read a piece at a time into the connection's buffer, which
  // starts small and doubles as it fills, within the connection's share of
  // the buffer budget: a header that finds no room there is refused.
  void ReadHeader() {
    if (buffer_.size() > 0) {
      beast::error_code ec;
      const std::size_t n = parser_->put(buffer_.data(), ec);
      buffer_.consume(n);
      if (ec == bhttp::error::need_more) ec = {};
      if (ec || parser_->is_header_done()) {
        header_bytes_ = n;
        return OnHeader(ec);
      }
    }
    const std::size_t size = buffer_.size(), spare = buffer_.capacity() - size;
    const std::size_t room =
        Room(spare >= kHeaderRead ? spare : std::max(kHeaderRead, std::min(size, Settings().header_limit)));
    if (room == 0) return RefuseRoom();
    ArmRead();
    stream_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->Guard([&] {
        if (ec) return self->Close();  // ended, reset, or stalled past the deadline
        self->buffer_.commit(n);
        self->ReadHeader();
      });
    });
  }

  // Room in the buffer for a read of up to `n` bytes. The buffer grows to
  // take them when the connection's share of the buffer budget may grow so
  // far, else only as far as its free part goes. 0: no room at all.
  std::size_t Room(std::size_t n) {
    const std::size_t size = buffer_.size(), cap = buffer_.capacity();
    if (cap - size >= n) return n;
    std::size_t want = size + n;
    if (!buffers_.Resize(want + parsed_)) {
      const std::size_t free = BufferBudget::kFreeBytes - std::min(parsed_, BufferBudget::kFreeBytes);
      if (free <= cap) return cap - size;
      want = std::min(want, free);
      buffers_.Resize(want + parsed_);  // within the free part: always
    }
    // Exactly that much: the buffer would otherwise double.
    buffer_.max_size(want);
    buffer_.reserve(want);
    return want - size;
  }

  // A request the buffer budget had no room for: one line that says whose.
  void RefuseRoom() {
    LogDrop("request refused with 503", "the connections' buffer budget is full (address " + slot_->peer() + ")");
    Refuse(503, kBusy);
  }

  void OnHeader(beast::error_code ec) {
    // Past its header: no longer waiting for one. A connection shed
    // meanwhile goes no further.
    if (!shared_->waits.Leave(waiting_)) return Close();
    if (ec == bhttp::error::header_limit) return Refuse(431, "request header terlalu besar");
    if (ec == bhttp::error::body_limit) return Refuse(413, "request body terlalu besar");
    if (ec) {
      // A request that does not parse: say so once, then close.
      if (ec.category() == beast::error_code(bhttp::error::bad_method).category()) {
        LogDrop("bad request", ec.message());
        return Refuse(400, "request tidak valid");
      }
      return Close();
    }
    const auto& h = parser_->get();
    // A transfer coding that does not end in chunked leaves the body's end
    // unknown: its bytes cannot be told from the next request.
    if (h.find(bhttp::field::transfer_encoding) != h.end() && !parser_->chunked()) {
      LogDrop("bad request", "a transfer coding that does not end in chunked");
      return Refuse(400, "request tidak valid");
    }
    auto rule = shared_->app->BodyRuleFor(h.method_string(), PathOf(h.target()), Settings());
    auto declared = parser_->content_length();
    if (declared && *declared > rule.limit) return Refuse(413, "request body terlalu besar");
    if (rule.upload && declared && *declared > Settings().spool_threshold && !RoomForUpload(*declared))
      return Refuse(507, kNoRoom);
    parser_->body_limit(rule.limit);
    body_limit_ = rule.limit;
    if (rule.upload) parser_->get().body().threshold = Settings().spool_threshold;
    // An upload (a restore may be gigabytes) goes to disk once its guards let
    // it in, and may take as long as it keeps arriving.
    if (rule.upload) deadline_ = std::chrono::steady_clock::time_point::max();
    // The usual small request comes whole with its header: it goes straight
    // to Handle, whose chain runs the guards before the handler. A body still
    // to come is read only after the route's guards let its caller in, and
    // its caller's login is checked again once the body is complete.
    bool whole = parser_->is_done() || (declared && buffer_.size() >= *declared);
    if (!whole) {
      // While its body is awaited, the request holds its parsed header; the
      // buffer keeps only what came of the body.
      buffer_.shrink_to_fit();
      const auto fields = static_cast<std::size_t>(std::distance(h.begin(), h.end()));
      parsed_ = 2 * header_bytes_ + fields * kFieldBytes;
      if (!buffers_.Resize(buffer_.capacity() + parsed_)) return RefuseRoom();
    }
    body_exam_ = rule.exam;
    if (!rule.guarded || whole) return StartBody(nullptr, whole);
    auto ctx = std::make_shared<Ctx>();
    Head(*ctx, parser_->get());
    asio::post(*shared_->workers, [self = shared_from_this(), ctx] {
      bool admitted = false;
      try {
        admitted = self->shared_->app->Admit(*ctx);
      } catch (const std::exception& e) {
        ctx->Send(500, e.what());
      } catch (...) {
        ctx->Send(500, "unknown error");
      }
      asio::dispatch(self->stream_.get_executor(), [self, ctx, admitted] {
        self->Guard([&] {
          if (admitted) return self->StartBody(ctx, false);
          // The body is not read: the connection cannot serve another request.
          ctx->req.keep_alive = false;
          ctx->res.close = true;
          self->drain_ = true;
          self->Write(ctx);
        });
      });
    });
  }

  // A read ends after the idle time without progress, and in any case at the
  // request's own deadline.
  void ArmRead() {
    stream_.expires_at(
        std::min(std::chrono::steady_clock::now() + std::chrono::seconds(Settings().read_timeout), deadline_));
  }

  // Reads the body within its share of the memory budget (http/body_budget.hpp).
  // A body that came whole with its header (or no body) is in the
  // connection's buffer already, as a header is, and takes no share.
  void StartBody(std::shared_ptr<Ctx> admitted, bool whole) {
    admitted_ = std::move(admitted);
    parser_->eager(true);
    give_up_.reset();
    if (!whole) {
      const bool login = admitted_ && (admitted_->base.peserta || admitted_->base.user);
      hold_ = std::make_shared<BodyBudget::Hold>(shared_->bodies, Caller(), login, body_exam_);
      // A body that could never fit is refused at once.
      auto declared = parser_->content_length();
      if (declared && *declared > BodyBudget::kFreeBytes &&
          (*declared - BodyBudget::kFreeBytes) * BodyBudget::kParseFactor > shared_->bodies->Ceiling(login, body_exam_))
        return RefuseBody(login ? BodyBudget::Full::kServer : BodyBudget::Full::kPublic);
      parser_->get().body().reserve = [h = hold_](std::size_t n) { return h->Use(n); };
    }
    ReadBody();
  }

  // Whose body this is: the login the route's guards found, else the address.
  std::string Caller() const {
    if (admitted_ && admitted_->base.peserta) return "peserta " + admitted_->base.peserta->id;
    if (admitted_ && admitted_->base.user) return "user " + admitted_->base.user->id;
    return "address " + ClientIp(parser_->get());
  }

  // How many of `n` body bytes may go to memory: within what the body may
  // still bring and, for an upload, what it keeps before it goes to a file.
  std::size_t InMemory(std::size_t n) const {
    const auto& b = parser_->get().body();
    if (b.file) return 0;
    if (auto left = parser_->content_length_remaining()) n = std::min<std::uint64_t>(n, *left);
    n = std::min<std::uint64_t>(n, body_limit_ - std::min<std::uint64_t>(body_limit_, b.size));
    if (b.threshold) n = std::min(n, b.threshold - std::min(b.threshold, b.data.size()));
    return n;
  }

  // The body is read into the connection's buffer a piece at a time, and a
  // piece goes into the body only once the budget has room for it: bytes
  // that have not arrived hold nothing. Past the budget the body waits a
  // little on a timer, holding no thread, then is refused. The read deadline
  // counts from the last progress, so a slow but steady upload finishes and a
  // stalled one ends; the request's deadline ends a trickle.
  void ReadBody() {
    for (;;) {
      if (hold_ && parser_->get().body().file) hold_->Spilled();
      if (parser_->is_done()) {
        if (hold_) hold_->Settle();
        return OnRead();
      }
      if (buffer_.size() == 0) break;
      if (hold_) {
        if (auto full = hold_->Ensure(InMemory(buffer_.size())); full != BodyBudget::Full::kNone)
          return WaitForRoom(full);
      }
      give_up_.reset();
      beast::error_code ec;
      const std::size_t n = parser_->put(buffer_.data(), ec);
      buffer_.consume(n);
      if (hold_) hold_->Settle();
      if (ec && ec != bhttp::error::need_more) return OnBodyError(ec);
      if (n == 0) break;  // the parser needs more bytes than are buffered
    }
    // Framing that never ends (a chunk line without its end) is no body.
    if (buffer_.size() > Settings().header_limit + kReadSize) return Refuse(400, "request tidak valid");
    const std::size_t room = Room(kReadSize);
    if (room == 0) return RefuseRoom();
    ArmRead();
    stream_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->Guard([&] {
        if (ec) return self->Close();  // stalled past the deadline, reset, or ended
        self->buffer_.commit(n);
        self->ReadBody();
      });
    });
  }

  void OnBodyError(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) return Refuse(413, "request body terlalu besar");
    if (ec == boost::system::errc::no_space_on_device) return Refuse(507, kNoRoom);
    if (ec == boost::system::errc::not_enough_memory) return RefuseBody(BodyBudget::Full::kServer);
    if (ec.category() == beast::error_code(bhttp::error::bad_method).category()) return Refuse(400, "request tidak valid");
    Close();
  }

  void WaitForRoom(BodyBudget::Full full) {
    auto now = std::chrono::steady_clock::now();
    if (!give_up_) give_up_ = now + kBudgetWait;
    if (now >= *give_up_) return RefuseBody(full);
    if (!wait_) wait_ = std::make_unique<asio::steady_timer>(stream_.get_executor());
    wait_->expires_after(kBudgetStep);
    wait_->async_wait([self = shared_from_this()](beast::error_code) { self->Guard([&] { self->ReadBody(); }); });
  }

  // A body the budget had no room for: one line that says whose and why.
  void RefuseBody(BodyBudget::Full full) {
    LogDrop("body refused with 503", std::string(FullText(full)) + " (" + (hold_ ? hold_->caller() : "") + ")");
    Refuse(503, kBusy);
  }

  static std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

  // The request line, header fields and client address of a request.
  template <class Header>
  void Head(Ctx& ctx, const Header& h) const {
    Request& r = ctx.req;
    r.method = std::string(h.method_string());
    r.target = std::string(h.target());
    auto q = r.target.find('?');
    // Routes and mounts see one spelling of a path: "//ws/message" is
    // "/ws/message", with what guards that path.
    r.path = CollapseSlashes(std::string_view(r.target).substr(0, q));
    if (q != std::string::npos) r.query_string = r.target.substr(q + 1);
    for (const auto& f : h) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.peer_addr = slot_->peer();
    ctx.ip = ClientIp(h);
  }

  // The client's address: the connection's peer, or behind a proxy the
  // address its header names.
  template <class Header>
  std::string ClientIp(const Header& h) const {
    if (Settings().behind_proxy && !Settings().proxy_header.empty()) {
      auto it = h.find(Settings().proxy_header);
      if (it != h.end() && !it->value().empty()) return std::string(it->value());
    }
    return slot_->peer();
  }

  void OnRead() {
    stream_.expires_never();
    auto msg = parser_->release();
    parser_.reset();
    // A kept connection waits most of its life for the next request: what the
    // last one needed of the buffer is given back.
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
    parsed_ = 0;
    buffers_.Resize(buffer_.capacity());
    wait_.reset();
    // An admitted request goes on with the context its guards filled.
    auto ctx = admitted_ ? std::move(admitted_) : std::make_shared<Ctx>();
    Request& r = ctx->req;
    if (r.method.empty()) Head(*ctx, msg);
    r.body_hold = std::move(hold_);
    auto& body = msg.body();
    if (body.file) {
      r.body_file = body.file->path;
      ::close(body.file->fd);
      body.file->fd = -1;
      r.body_file_owner = body.file;
    } else {
      r.body = std::move(body.data);
    }
    r.keep_alive = msg.keep_alive();
    r.upgrade = beast::websocket::is_upgrade(msg);
    // The handshake answers from the request's header; the body is empty.
    if (r.upgrade) upgrade_ = std::make_shared<bhttp::request<bhttp::empty_body>>(msg.base());
    r.version = static_cast<int>(msg.version());
    asio::post(*shared_->workers, [self = shared_from_this(), ctx] {
      try {
        self->shared_->app->Handle(*ctx);
      } catch (const std::exception& e) {
        ctx->Send(500, e.what());
      } catch (...) {
        ctx->Send(500, "unknown error");
      }
      asio::dispatch(self->stream_.get_executor(), [self, ctx] { self->Guard([&] { self->Write(ctx); }); });
    });
  }

  // Writes the answer once its delay has passed (Response::delay).
  void Delay(std::shared_ptr<Ctx> ctx) {
    if (!wait_) wait_ = std::make_unique<asio::steady_timer>(stream_.get_executor());
    wait_->expires_after(ctx->res.delay);
    ctx->res.delay = {};
    wait_->async_wait([self = shared_from_this(), ctx](beast::error_code) { self->Guard([&] { self->Write(ctx); }); });
  }

  // Answers a request the server refuses before routing it (header or body
  // too large, unreadable request) and closes the connection: its unread rest
  // cannot be told from the next request.
  void Refuse(int status, std::string_view message) {
    // A connection shed while its header was read only closes.
    if (!shared_->waits.Leave(waiting_)) return Close();
    // What was read of the request, and its shares of the budgets, go now:
    // the connection closes after the answer.
    parser_.reset();
    parsed_ = 0;
    buffer_.clear();
    buffer_.shrink_to_fit();
    buffers_.Resize(0);
    hold_.reset();
    admitted_.reset();
    wait_.reset();
    auto ctx = std::make_shared<Ctx>();
    ctx->req.keep_alive = false;
    ctx->JSON(status, util::NewErrResponse(message));
    ctx->res.close = true;
    drain_ = true;
    Write(ctx);
  }

  // After a refusal the client may still be sending: read and drop a little
  // of it, so that closing does not reset the connection before the client
  // has read the answer; a short time and a little room in all (within the
  // connection's free part of the buffer budget), however the client keeps
  // sending.
  void Drain() {
    if (!scratch_) {
      scratch_ = std::make_unique<Scratch>();
      stream_.expires_after(kDrainTime);
    }
    stream_.async_read_some(asio::buffer(*scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->Guard([&] {
        self->drained_ += n;
        if (ec || self->drained_ > kDrainBytes) return self->Close();
        self->Drain();
      });
    });
  }

  template <class Msg>
  void Finish(Msg& m, const Ctx& c) {
    m.version(11);
    m.result(static_cast<unsigned>(c.res.status));
    for (const auto& [k, v] : c.res.headers) m.insert(k, v);
    m.set(bhttp::field::server, "Quorvane CBT");
    bool keep = c.req.keep_alive && !c.res.close;
    m.keep_alive(keep);
    // An HTTP/1.0 client closes unless told the connection stays.
    if (keep && c.req.version < 11) m.set(bhttp::field::connection, "keep-alive");
  }

  void AfterWrite(beast::error_code ec, bool keep) {
    if (ec || !keep) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      if (ec) return stream_.socket().close(ignored);
      if (drain_) Drain();
      return;
    }
    Read();
  }

  // Writes piece by piece with a deadline from the last progress: a client
  // that stops reading loses its connection (and the file it held open).
  template <class Body>
  void Send(std::shared_ptr<bhttp::response<Body>> m, std::shared_ptr<Ctx> ctx, bool keep) {
    auto sr = std::make_shared<bhttp::response_serializer<Body>>(*m);
    WriteSome(std::move(m), std::move(sr), std::move(ctx), keep);
  }

  template <class Body>
  void WriteSome(std::shared_ptr<bhttp::response<Body>> m, std::shared_ptr<bhttp::response_serializer<Body>> sr,
                 std::shared_ptr<Ctx> ctx, bool keep) {
    stream_.expires_after(std::chrono::seconds(Settings().write_timeout));
    auto* srp = sr.get();
    bhttp::async_write_some(stream_, *srp,
                            [self = shared_from_this(), m = std::move(m), sr = std::move(sr), ctx = std::move(ctx),
                             keep](beast::error_code ec, std::size_t) mutable {
                              self->Guard([&] {
                                if (ec || !sr->is_done()) {
                                  if (ec) return self->AfterWrite(ec, keep);
                                  return self->WriteSome(std::move(m), std::move(sr), std::move(ctx), keep);
                                }
                                self->stream_.expires_never();
                                self->AfterWrite(ec, keep);
                              });
                            });
  }

  void Write(std::shared_ptr<Ctx> ctx) {
    if (ctx->res.delay.count() > 0) return Delay(std::move(ctx));
    // Only an upgrade switches protocols.
    if (ctx->res.status == 101 && !upgrade_) {
      ctx->res = Response{};
      ctx->SendStatus(426);
    }
    const Response& res = ctx->res;
    if (res.websocket && upgrade_) {  // the handler took the connection over (http/websocket.hpp)
      // The websocket holds the connection's place in the count, not this
      // object and its buffers.
      auto ws = std::make_shared<detail::WsSession>(slot_, std::move(stream_), res.websocket_limits);
      auto req = std::move(upgrade_);
      ws->Accept(*req, std::move(ctx->res.websocket));
      return;
    }
    upgrade_.reset();
    bool head = ctx->req.method == "HEAD";
    if (res.stream && !head) {  // the handler writes the body later (http/stream_body.hpp)
      auto m = std::make_shared<bhttp::response<bhttp::empty_body>>();
      Finish(*m, *ctx);
      return detail::StartStreamBody(shared_from_this(), stream_.socket(), *shared_->workers,
                                     std::chrono::seconds(Settings().write_timeout), m, std::move(ctx->res.stream));
    }
    bool keep = ctx->req.keep_alive && !res.close;
    if (!res.file_path.empty()) {
      bhttp::file_body::value_type file;
      beast::error_code ec;
      file.open(res.file_path.c_str(), beast::file_mode::scan, ec);
      if (ec) {
        ctx->Send(500, ec.message());
      } else {
        auto size = file.size();
        if (head) {
          auto e = std::make_shared<bhttp::response<bhttp::empty_body>>();
          Finish(*e, *ctx);
          e->content_length(size);
          return Send(std::move(e), ctx, keep);
        }
        auto m = std::make_shared<bhttp::response<bhttp::file_body>>();
        Finish(*m, *ctx);
        m->body() = std::move(file);
        m->content_length(size);
        return Send(std::move(m), ctx, keep);
      }
    }
    std::string_view body = res.body.empty() ? res.static_body : std::string_view(res.body);
    if (head) {
      auto e = std::make_shared<bhttp::response<bhttp::empty_body>>();
      Finish(*e, *ctx);
      e->content_length(body.size());
      return Send(std::move(e), ctx, keep);
    }
    auto m = std::make_shared<bhttp::response<bhttp::span_body<const char>>>();
    Finish(*m, *ctx);
    m->body() = boost::beast::span<const char>(body.data(), body.size());
    m->content_length(body.size());
    // ctx keeps the body alive until the write completes.
    Send(std::move(m), ctx, keep);
  }

  const asio::any_io_executor strand_;  // the connection's own, kept for sheds from the accept loop
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<SpoolBody>> parser_;
  std::shared_ptr<bhttp::request<bhttp::empty_body>> upgrade_;
  std::chrono::steady_clock::time_point deadline_;  // the current request's, header and body
  std::shared_ptr<BodyBudget::Hold> hold_;          // the current body's share of the memory budget
  std::shared_ptr<Ctx> admitted_;                   // the current request, once its guards let it in
  std::unique_ptr<asio::steady_timer> wait_;        // only while a body waits for the budget or an answer its delay
  // While a body waits for room in the budget: when it is refused.
  std::optional<std::chrono::steady_clock::time_point> give_up_;
  std::uint64_t body_limit_ = 0;                    // the current body's route limit
  bool body_exam_ = false;                          // the current body's route is a pupil's exam route
  std::size_t header_bytes_ = 0;                    // the current request's header
  std::size_t parsed_ = 0;                          // what its parsed header holds while its body is awaited
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Slot> slot_;
  BufferBudget::Hold buffers_;                      // the buffer and parsed header's share of the buffer budget
  HeaderWaits::Entry waiting_;                      // while the connection waits for a header
  bool drain_ = false;
  std::size_t drained_ = 0;
  using Scratch = std::array<char, BufferBudget::kFreeBytes>;
  std::unique_ptr<Scratch> scratch_;  // only while draining
};

struct Acceptor {
  tcp::acceptor& acc;
  asio::io_context& ioc;
  std::shared_ptr<Shared> sh;
  asio::steady_timer backoff;
  std::chrono::milliseconds delay{0};
};

// The connection that has waited longest for a header gives way; false when
// none waits.
bool ShedOldest(Shared& sh) {
  auto oldest = sh.waits.TakeOldest();
  if (oldest) oldest->Shed();
  return oldest != nullptr;
}

// Takes one accepted connection unless it is over the caps. Near the cap
// the connection that has waited longest for a header gives it its place.
void Admit(const std::shared_ptr<Acceptor>& a, tcp::socket s) {
  beast::error_code pec;
  auto ep = s.remote_endpoint(pec);
  std::string peer = pec ? "" : ep.address().to_string();
  bool near = false;
  auto took = a->sh->connections.Take(peer, &near);
  if (took == ConnectionCount::Took::kAllFull && ShedOldest(*a->sh)) took = a->sh->connections.Take(peer, &near);
  if (took != ConnectionCount::Took::kYes) {
    s.close(pec);  // over the caps: refuse this one, keep serving the rest
    return;
  }
  if (near) ShedOldest(*a->sh);
  auto slot = std::make_shared<Slot>(a->sh, std::move(peer));
  s.set_option(tcp::no_delay(true), pec);
  std::make_shared<Session>(std::move(s), a->sh, std::move(slot))->Start();
}

// Waits until connections are queued, then takes every one of them: a
// morning of pupils connects hundreds a second, and one accept per trip
// through the busy event loop left them waiting in the listen queue.
void Accept(std::shared_ptr<Acceptor> a) {
  a->acc.async_wait(tcp::acceptor::wait_read, [a](beast::error_code ec) {
    if (ec == asio::error::operation_aborted) return;
    for (int taken = 0; !ec && taken < 256; ++taken) {
      tcp::socket s(asio::make_strand(a->ioc));
      a->acc.accept(s, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        ec = {};
        break;
      }
      if (ec == asio::error::connection_aborted) {
        ec = {};  // the peer gave up while queued: take the next
        continue;
      }
      if (ec) break;
      a->delay = std::chrono::milliseconds(0);
      try {
        Admit(a, std::move(s));
      } catch (const std::exception& e) {
        LogDrop("accept", e.what());
      }
    }
    if (ec) {
      // Out of descriptors (or a like failure): wait before trying again
      // instead of spinning on an error that repeats at once.
      a->delay = std::min<std::chrono::milliseconds>(std::max(a->delay * 2, std::chrono::milliseconds(10)),
                                                     std::chrono::milliseconds(1000));
      LogDrop("accept failed", ec.message());
      a->backoff.expires_after(a->delay);
      a->backoff.async_wait([a](beast::error_code) { Accept(a); });
      return;
    }
    Accept(a);
  });
}

}  // namespace

std::string App::Listen(const ServerSettings& s) {
  ::signal(SIGPIPE, SIG_IGN);
  int io_threads = s.io_threads > 0 ? s.io_threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int workers = s.workers > 0 ? s.workers : 64;
  asio::io_context ioc(io_threads);
  asio::thread_pool pool(static_cast<std::size_t>(workers));
  std::string addr = s.host + ":" + s.port;

  tcp::acceptor acc(ioc);
  beast::error_code ec;
  tcp::endpoint ep;
  {
    tcp::resolver res(ioc);
    std::string host = s.host.empty() ? "0.0.0.0" : s.host;
    auto results = res.resolve(host, s.port, tcp::resolver::passive, ec);
    if (ec) return "listen tcp " + addr + ": " + ec.message();
    if (results.empty()) return "listen tcp " + addr + ": no address";
    ep = results.begin()->endpoint();
  }
  acc.open(ep.protocol(), ec);
  if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(ep, ec);
  if (ec) return "listen tcp " + addr + ": bind: " + ec.message();
  acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return "listen tcp " + addr + ": listen: " + ec.message();

  // Leave room under the descriptor limit for files, database and logs.
  std::size_t max_conn = s.max_connections;
  if (rlimit rl{}; ::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < rl.rlim_max) {
      rl.rlim_cur = rl.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &rl);
      ::getrlimit(RLIMIT_NOFILE, &rl);
    }
    if (rl.rlim_cur != RLIM_INFINITY) {
      std::size_t room = rl.rlim_cur > 256 ? static_cast<std::size_t>(rl.rlim_cur) - 128 : static_cast<std::size_t>(rl.rlim_cur) / 2;
      max_conn = std::min(max_conn, room);
    }
  }
  auto sh = std::make_shared<Shared>(this, s, &pool, max_conn, s.behind_proxy ? 0 : s.max_connections_per_ip);
  acc.non_blocking(true, ec);
  if (ec) return "listen tcp " + addr + ": " + ec.message();
  Accept(std::make_shared<Acceptor>(Acceptor{acc, ioc, sh, asio::steady_timer(ioc), std::chrono::milliseconds(0)}));

  std::string banner = "\n ┌───────────────────────────────────────────────┐\n"
                       " │ Quorvane CBT                                   │\n"
                       " │ http://" + (s.host.empty() ? std::string("127.0.0.1") : s.host) + ":" + s.port +
                       "\n │ Handlers " + std::to_string(layers_.size()) + "  Processes 1  PID " +
                       std::to_string(::getpid()) + "\n └───────────────────────────────────────────────┘\n";
  util::WriteStdout(banner);

  // The last net: whatever escapes a connection's own guard is logged and
  // the thread goes back to serving.
  auto run = [&ioc] {
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        LogDrop("io loop", e.what());
      } catch (...) {
        LogDrop("io loop", "unknown error");
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < io_threads; ++i) threads.emplace_back(run);
  run();
  for (auto& t : threads) t.join();
  pool.join();
  return "";
}

}  // namespace http
