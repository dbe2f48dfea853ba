#pragma once
// The websocket connection behind http::WsConn. Included only by server.cpp,
// the one translation unit that speaks Beast.
//
// Everything runs on the connection's strand (the socket's executor). Send
// and Close may be called from any thread: they count the queue atomically
// and hop onto the strand, so a caller never waits for the peer. One write is
// in flight at a time; pings go out between messages.
#include <algorithm>
#include <array>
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

#include "domain/context.hpp"
#include "http/websocket.hpp"
#include "util/log.hpp"

namespace http::detail {

// The frame headers of what a peer sends, seen as the bytes arrive. Beast
// reads empty frames inside its own read and hands nothing up for them, so
// without this a peer could keep a core busy with them unseen. Payload is
// skipped by its length, not looked at.
class FrameWatch {
 public:
  static constexpr std::uint16_t kMaxFrames = 1024;  // data frames of one message
  static constexpr std::uint8_t kMaxEmpty = 32;      // empty data frames in a row within one message

  // False once the peer has passed a bound.
  bool Feed(const unsigned char* p, std::size_t n) {
    while (n > 0) {
      if (pos_ == kPayload) {
        const auto k = static_cast<std::uint32_t>(std::min<std::size_t>(left_, n));
        left_ -= k;
        p += k;
        n -= k;
        if (left_ == 0) pos_ = 0;
        continue;
      }
      const unsigned char c = *p++;
      --n;
      if (pos_ == 0) {
        b0_ = c;
      } else if (pos_ == 1) {
        b1_ = c;
        left_ = (c & 0x7f) < 126 ? (c & 0x7f) : 0;
      } else if (pos_ < 2 + ExtendedLength()) {
        // Lengths past 4 GiB saturate: Beast refuses such a frame (the message limit) anyway.
        left_ = left_ > 0xffffff ? 0xffffffff : (left_ << 8 | c);
      }
      if (++pos_ < 2 || pos_ < HeaderSize()) continue;
      if (!Frame()) return false;
      pos_ = left_ ? kPayload : 0;
    }
    return true;
  }

 private:
  static constexpr std::uint8_t kPayload = 0xff;
  unsigned ExtendedLength() const { return (b1_ & 0x7f) == 126 ? 2 : (b1_ & 0x7f) == 127 ? 8 : 0; }
  unsigned HeaderSize() const { return 2 + ExtendedLength() + ((b1_ & 0x80) ? 4 : 0); }

  bool Frame() {
    if (b0_ & 0x08) return true;  // control frames are no part of a message
    if (++frames_ > kMaxFrames) return false;
    empty_ = left_ == 0 ? static_cast<std::uint8_t>(empty_ + 1) : 0;
    if (empty_ > kMaxEmpty) return false;
    if (b0_ & 0x80) {  // the message is complete
      frames_ = 0;
      empty_ = 0;
    }
    return true;
  }

  std::uint32_t left_ = 0;  // while in a header, the length read so far; then the payload still to come
  std::uint16_t frames_ = 0;
  std::uint8_t b0_ = 0, b1_ = 0, pos_ = 0, empty_ = 0;  // pos_: header byte due next, or kPayload
};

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

  // Shows the watch the first `n` bytes of `buffers`; false once a bound is passed.
  template <class Buffers>
  bool Watch(const Buffers& buffers, std::size_t n) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); n > 0; ++it) {
      const boost::asio::const_buffer b(*it);
      const std::size_t k = std::min(n, b.size());
      if (!watch_.Feed(static_cast<const unsigned char*>(b.data()), k)) return false;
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
        deadline_(ws_.get_executor()) {}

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
      if (self->done_) return void(self->queued_.fetch_sub(t.size()));
      self->out_.push_back(std::move(t));
      self->Pump();
    });
    return true;
  }

  void Close() override {
    boost::asio::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->done_ || self->close_wanted_) return;
      self->close_wanted_ = true;
      // A peer that reads nothing would hold up the close frame behind its
      // messages: it gets as long as it gets to answer the close frame.
      self->ArmDeadline(kCloseSeconds);
      self->Pump();
    });
  }

  void OnClose(std::function<void(int)> fn) override { on_close_ = std::move(fn); }
  void OnMessage(std::function<void(bool, const std::string&)> fn) override { on_message_ = std::move(fn); }
  bool Closed() const override { return closed_.load(); }

 private:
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

  // Reads in small pieces into a buffer of the session's own: a whole-message
  // read would hold a read buffer of its own on every idle connection, and
  // exam browsers send next to nothing.
  void Read() {
    ws_.async_read_some(boost::asio::buffer(chunk_), [self = shared_from_this()](boost::beast::error_code ec,
                                                                                 std::size_t n) {
      if (ec) {
        int code = 0;
        if (ec == boost::beast::websocket::error::closed) code = static_cast<int>(self->ws_.reason().code);
        if (ec == boost::asio::error::message_size && !self->done_)
          util::Warn(domain::Context::Background(),
                     "websocket: a message of too many frames, or of many empty ones; connection ended");
        return self->Teardown(code);
      }
      self->in_.append(self->chunk_.data(), n);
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

  void Tick() {
    ping_timer_.expires_after(std::chrono::seconds(limits_.ping_seconds));
    ping_timer_.async_wait([self = shared_from_this()](boost::beast::error_code ec) {
      if (ec || self->done_) return;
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
    if (ping_due_) {
      ping_due_ = false;
      writing_ = true;
      ws_.async_ping({}, [self](boost::beast::error_code ec) {
        self->writing_ = false;
        if (ec) {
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
        if (ec) {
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
      ws_.async_close(boost::beast::websocket::close_code::normal, [self](boost::beast::error_code) {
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

  std::shared_ptr<void> owner_;
  Stream ws_;
  WsLimits limits_;
  boost::asio::steady_timer ping_timer_;
  boost::asio::steady_timer deadline_;
  std::array<char, 64> chunk_{};
  std::string in_;              // the message read so far
  std::list<std::string> out_;  // a list holds nothing while empty
  std::atomic<std::size_t> queued_{0};  // bytes in out_ and in the write under way
  std::atomic<bool> closed_{false};
  bool writing_ = false, ping_due_ = false, close_wanted_ = false, close_sent_ = false, done_ = false;
  std::function<void(int)> on_close_;
  std::function<void(bool, const std::string&)> on_message_;
};

}  // namespace http::detail
