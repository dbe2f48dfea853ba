#pragma once
// The websocket connection behind http::WsConn. Included only by server.cpp,
// the one translation unit that speaks Beast.
//
// Everything runs on the connection's strand (the socket's executor). Send,
// Close and Evict may be called from any thread: they count the queue atomically
// and hop onto the strand, so a caller never waits for the peer. One write is
// in flight at a time; pings go out between messages.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <list>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "domain/context.hpp"
#include "http/frame_watch.hpp"
#include "http/websocket.hpp"
#include "util/log.hpp"
#include "util/token_bucket.hpp"

namespace http::detail {

class WatchedSocket;

// A read on the watched socket: completes through the handler it wraps, after
// the watch has seen what came in.
template <class Buffers, class Handler>
struct WatchedRead {
  Handler handler;
  WatchedSocket* socket;
  Buffers buffers;
  void operator()(boost::system::error_code ec, std::size_t n);
};

// The connection's socket as the websocket's next layer: reads pass through
// the frame watch, which fails a read (error::message_size) once the peer
// passes a bound. Writes and the teardown go to the socket as they are.
class WatchedSocket {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using executor_type = Socket::executor_type;

  explicit WatchedSocket(Socket&& s) : socket_(std::move(s)) {}
  executor_type get_executor() noexcept { return socket_.get_executor(); }
  Socket& next_layer() noexcept { return socket_; }
  const Socket& next_layer() const noexcept { return socket_; }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(boost::system::error_code, std::size_t)>(
        [this](auto h, const Buffers& b) {
          socket_.async_read_some(b, WatchedRead<Buffers, decltype(h)>{std::move(h), this, b});
        },
        handler, buffers);
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return socket_.async_write_some(buffers, std::forward<Handler>(handler));
  }

  FrameWatch& watch() noexcept { return watch_; }

  // Shows the watch the first `n` bytes of `buffers`; false once a bound is passed.
  template <class Buffers>
  bool Watch(const Buffers& buffers, std::size_t n) {
    const std::int64_t now = util::TokenBucket::Now();
    for (auto it = boost::asio::buffer_sequence_begin(buffers); n > 0; ++it) {
      const boost::asio::const_buffer b(*it);
      const std::size_t k = std::min(n, b.size());
      if (!watch_.Feed(static_cast<const unsigned char*>(b.data()), k, now)) return false;
      n -= k;
    }
    return true;
  }

 private:
  Socket socket_;
  FrameWatch watch_;
};

template <class Buffers, class Handler>
void WatchedRead<Buffers, Handler>::operator()(boost::system::error_code ec, std::size_t n) {
  if (!ec && !socket->Watch(buffers, n)) ec = boost::asio::error::message_size;
  std::move(handler)(ec, n);
}

// Found by the websocket's close and failure paths (argument-dependent lookup).
inline void teardown(boost::beast::role_type role, WatchedSocket& s, boost::beast::error_code& ec) {
  boost::beast::websocket::teardown(role, s.next_layer(), ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, WatchedSocket& s, Handler&& handler) {
  boost::beast::websocket::async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

}  // namespace http::detail

// A watched read keeps the executor, allocator and cancellation slot of the
// handler it wraps.
template <template <class, class> class Associator, class Buffers, class Handler, class Default>
struct boost::asio::associator<Associator, http::detail::WatchedRead<Buffers, Handler>, Default>
    : Associator<Handler, Default> {
  using Read = http::detail::WatchedRead<Buffers, Handler>;
  static typename Associator<Handler, Default>::type get(const Read& r) noexcept {
    return Associator<Handler, Default>::get(r.handler);
  }
  static auto get(const Read& r, const Default& d) noexcept
      -> decltype(Associator<Handler, Default>::get(r.handler, d)) {
    return Associator<Handler, Default>::get(r.handler, d);
  }
};

namespace http::detail {

class WsSession final : public WsConn, public std::enable_shared_from_this<WsSession> {
 public:
  // On the bare socket (watched): the session keeps its own deadline, so the
  // timers a stream with timeouts carries would only be held by every idle pupil.
  using Stream = boost::beast::websocket::stream<WatchedSocket>;

  // `owner` keeps the accepting connection (and its place in the connection
  // count) alive while the websocket lasts.
  WsSession(std::shared_ptr<void> owner, boost::beast::tcp_stream&& s, WsLimits limits)
      : owner_(std::move(owner)),
        ws_(s.release_socket()),
        limits_(limits),
        ping_timer_(ws_.get_executor()),
        deadline_(ws_.get_executor()) {
    Watch().Bound(limits_.messages_per_second, limits_.pings_per_second, limits_.bytes_per_second,
                  limits_.max_message, std::move(limits_.login_bytes));
  }

  template <class Request>
  void Accept(const Request& req, std::function<void(std::shared_ptr<WsConn>)> on_open) {
    namespace websocket = boost::beast::websocket;
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(10);
    t.idle_timeout = websocket::stream_base::none();  // the pong deadline below does this job
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(boost::beast::http::field::server, "Quorvane CBT"); }));
    ws_.read_message_max(limits_.max_message);
    ws_.auto_fragment(false);
    ws_.async_accept(req, [self = shared_from_this(), on_open = std::move(on_open)](boost::beast::error_code ec) {
      if (ec) return self->Teardown(0);
      self->Opened(on_open);
    });
  }

  bool Send(std::string text) override {
    if (closed_.load()) return false;
    const std::size_t size = text.size();
    if (queued_.fetch_add(size) + size > limits_.max_queue_bytes) {
      // The peer stopped reading: drop it rather than hold messages for it.
      queued_.fetch_sub(size);
      boost::asio::dispatch(ws_.get_executor(), [self = shared_from_this()] {
        util::Warn(domain::Context::Background(), "websocket: outgoing queue full, connection closed");
        self->Teardown(0);
      });
      return false;
    }
    boost::asio::post(ws_.get_executor(), [self = shared_from_this(), t = std::move(text)]() mutable {
      if (self->done_ || self->ending_) return void(self->queued_.fetch_sub(t.size()));
      self->out_.push_back(std::move(t));
      self->Pump();
    });
    return true;
  }

  void Close(int code, std::string reason) override {
    boost::asio::post(ws_.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)]() mutable {
      if (self->done_ || self->close_wanted_) return;
      self->close_wanted_ = true;
      self->SetClose(static_cast<std::uint16_t>(code), reason);
      // What the peer had under way may still come; then only its close frame.
      self->Watch().Closing();
      // A peer that reads nothing would hold up the close frame behind its
      // messages: it gets as long as it gets to answer the close frame.
      self->ArmDeadline(kCloseSeconds);
      self->Pump();
    });
  }

  void Evict() override {
    boost::asio::post(ws_.get_executor(), [self = shared_from_this()] { self->End(1000, {}); });
  }

  void OnClose(std::function<void(int)> fn) override { on_close_ = std::move(fn); }
  void OnMessage(std::function<void(bool, const std::string&)> fn) override { on_message_ = std::move(fn); }
  bool Closed() const override { return closed_.load(); }

 private:
  FrameWatch& Watch() { return ws_.next_layer().watch(); }

  void Opened(const std::function<void(std::shared_ptr<WsConn>)>& on_open) {
    namespace websocket = boost::beast::websocket;
    auto self = shared_from_this();
    if (limits_.pong_deadline) {
      ws_.control_callback([this](websocket::frame_type kind, boost::beast::string_view) {
        if (kind == websocket::frame_type::pong && !close_wanted_)
          ArmDeadline(std::chrono::seconds(limits_.pong_seconds));
      });
      // A longer deadline until the first pong: an exam browser slow to answer
      // its first ping (a busy machine, a school's network at the bell) stays.
      ArmDeadline(std::chrono::seconds(limits_.first_pong_seconds));
    }
    if (on_open) {
      try {
        on_open(self);
      } catch (const std::exception& e) {
        util::Warn(domain::Context::Background(), std::string("websocket: open failed: ") + e.what());
        return Teardown(0);
      }
    }
    if (done_) return;
    Tick();
    Read();
  }

  // Reads into the tail of the message being put together, as much as the
  // frame under way holds, up to kReadMost: Beast reads a payload straight
  // into it when its own buffer is empty, so a long message costs a few
  // reads, not one per piece, and bytes announced but not come hold little.
  // Between messages the read offers only the room a string holds without a
  // block of its own: an idle socket (exam browsers send next to nothing)
  // holds no read buffer.
  void Read() {
    reading_ = true;
    const std::size_t have = in_.size();
    // Mid-message: the frame's rest (for a frame not the last of its message,
    // at least Beast's own buffer's worth), never past the largest message.
    const std::size_t left = std::min(limits_.max_message > have ? limits_.max_message - have : 0, kReadMost);
    const std::size_t room =
        std::max<std::size_t>(ws_.is_message_done() ? in_.capacity() - have : std::min(ws_.read_size_hint(), left), 1);
    in_.resize(have + room);
    ws_.async_read_some(boost::asio::buffer(in_.data() + have, room), [self = shared_from_this(), have](
                                                                          boost::beast::error_code ec, std::size_t n) {
      self->reading_ = false;
      self->in_.resize(have + (ec ? 0 : n));
      if (self->ending_) return self->Pump();
      if (ec) return self->ReadFailed(ec);
      if (self->ws_.is_message_done()) {
        if (self->on_message_ && !self->done_) {
          try {
            self->on_message_(!self->ws_.got_text(), self->in_);
          } catch (...) {
          }
        }
        std::string().swap(self->in_);
      }
      if (!self->done_) self->Read();
    });
  }

  void ReadFailed(boost::beast::error_code ec) {
    using Verdict = FrameWatch::Verdict;
    const Verdict verdict = ec == boost::asio::error::message_size ? Watch().verdict() : Verdict::kNone;
    if (verdict == Verdict::kMessage && !done_)
      util::Warn(domain::Context::Background(),
                 "websocket: a message of too many frames, or of many empty ones; connection ended");
    if (verdict == Verdict::kRate && !done_ && !close_wanted_) {
      util::Warn(domain::Context::Background(),
                 "websocket: messages, bytes, pings or pongs faster than a socket may send them; closed with 1008");
      return End(1008, "too many frames");
    }
    int code = 0;
    if (ec == boost::beast::websocket::error::closed) code = static_cast<int>(ws_.reason().code);
    Teardown(code);
  }

  // Stops serving the connection at once: queued messages and pings go, the
  // read under way ends, and once no write of the stream is under way a
  // close frame goes straight onto the socket, which then closes without
  // waiting for the peer's answer. Beast's own close would read on until the
  // peer answered; after a passed bound its stream has failed anyway.
  void End(std::uint16_t code, std::string_view reason) {
    if (done_ || ending_) return;
    ending_ = close_wanted_ = true;
    for (const auto& m : out_) queued_.fetch_sub(m.size());
    out_.clear();
    ping_timer_.cancel();
    SetClose(code, reason);
    // A peer whose window stays shut cannot hold the socket.
    ArmDeadline(kCloseSeconds);
    // The read under way (ours, or that of a close already sent) ends on it.
    if (reading_ || close_sent_) {
      boost::beast::error_code ignored;
      boost::beast::get_lowest_layer(ws_).shutdown(boost::asio::socket_base::shutdown_receive, ignored);
    }
    Pump();
  }

  // What a close frame holds: the code and at most 123 bytes of text.
  void SetClose(std::uint16_t code, std::string_view reason) {
    close_code_ = code;
    close_text_.assign(reason.substr(0, 123));
  }

  void Tick() {
    ping_timer_.expires_after(std::chrono::seconds(limits_.ping_seconds));
    ping_timer_.async_wait([self = shared_from_this()](boost::beast::error_code ec) {
      if (ec || self->done_ || self->ending_) return;
      self->ping_due_ = true;
      self->Pump();
      self->Tick();
    });
  }

  void ArmDeadline(std::chrono::seconds d) {
    if (done_) return;
    deadline_.expires_after(d);
    deadline_.async_wait([self = shared_from_this()](boost::beast::error_code ec) {
      if (!ec) self->Teardown(0);  // no pong in time
    });
  }

  void Pump() {
    if (writing_ || done_) return;
    auto self = shared_from_this();
    if (ending_) {
      // After a close already sent, its own read ends the connection.
      if (reading_ || close_sent_) return;
      writing_ = true;
      auto frame = std::make_shared<std::string>(std::string{'\x88', static_cast<char>(2 + close_text_.size()),
                                                             static_cast<char>(close_code_ >> 8),
                                                             static_cast<char>(close_code_ & 0xff)} +
                                                 close_text_);
      boost::asio::async_write(boost::beast::get_lowest_layer(ws_), boost::asio::buffer(*frame),
                               [self, frame](boost::beast::error_code, std::size_t) {
                                 self->writing_ = false;
                                 self->Teardown(0);
                               });
      return;
    }
    if (ping_due_) {
      ping_due_ = false;
      writing_ = true;
      Watch().PingSent();
      ws_.async_ping({}, [self](boost::beast::error_code ec) {
        self->writing_ = false;
        if (ec && !self->ending_) {
          if (!self->done_) util::Info(domain::Context::Background(), "heartbeat invalidation [ID:AN5KW]");
          return self->Teardown(0);
        }
        self->Pump();
      });
      return;
    }
    if (!out_.empty()) {
      auto msg = std::make_shared<std::string>(std::move(out_.front()));
      out_.pop_front();
      writing_ = true;
      ws_.text(true);
      ws_.async_write(boost::asio::buffer(*msg), [self, msg](boost::beast::error_code ec, std::size_t) {
        self->writing_ = false;
        self->queued_.fetch_sub(msg->size());
        if (ec && !self->ending_) {
          if (!self->done_)
            util::Error(domain::Context::Background(), "M4OAM", "write to connection failed: " + ec.message());
          return self->Teardown(0);
        }
        self->Pump();
      });
      return;
    }
    if (close_wanted_ && !close_sent_) {
      close_sent_ = true;
      writing_ = true;
      // The peer gets a moment to answer the close frame; then the socket goes.
      ArmDeadline(kCloseSeconds);
      const boost::beast::websocket::close_reason reason(static_cast<boost::beast::websocket::close_code>(close_code_), close_text_);
      ws_.async_close(reason, [self](boost::beast::error_code) {
        self->writing_ = false;
        self->Teardown(0);
      });
    }
  }

  // Ends the connection once: timers stop, the socket closes, queued
  // messages are dropped and the close function runs.
  void Teardown(int peer_code) {
    if (done_) return;
    done_ = true;
    closed_.store(true);
    boost::beast::error_code ignored;
    ping_timer_.cancel();
    deadline_.cancel();
    auto& sock = boost::beast::get_lowest_layer(ws_);
    sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    sock.close(ignored);
    for (const auto& m : out_) queued_.fetch_sub(m.size());
    out_.clear();
    auto fn = std::move(on_close_);
    on_close_ = nullptr;
    on_message_ = nullptr;
    if (fn) {
      try {
        fn(peer_code);
      } catch (...) {
      }
    }
  }

  static constexpr std::chrono::seconds kCloseSeconds{2};
  static constexpr std::size_t kReadMost = 16 << 10;  // bytes of one read into a message

  std::shared_ptr<void> owner_;
  Stream ws_;
  WsLimits limits_;
  boost::asio::steady_timer ping_timer_;
  boost::asio::steady_timer deadline_;
  std::string in_;              // the message read so far, and the room of the read under way
  std::list<std::string> out_;  // a list holds nothing while empty
  std::atomic<std::size_t> queued_{0};  // bytes in out_ and in the write under way
  std::atomic<bool> closed_{false};
  // The close frame this side sends: kept as a code and a text, not as
  // Beast's close reason, which holds room for the longest text on every socket.
  std::uint16_t close_code_ = 1000;
  std::string close_text_;
  bool writing_ = false, reading_ = false, ping_due_ = false, close_wanted_ = false, close_sent_ = false;
  bool ending_ = false, done_ = false;
  std::function<void(int)> on_close_;
  std::function<void(bool, const std::string&)> on_message_;
};

}  // namespace http::detail
