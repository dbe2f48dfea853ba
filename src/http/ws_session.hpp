#pragma once
// The websocket connection behind http::WsConn. Included only by server.cpp,
// the one translation unit that speaks Beast.
//
// Everything runs on the connection's strand (the socket's executor). Send
// and Close may be called from any thread: they count the queue atomically
// and hop onto the strand, so a caller never waits for the peer. One write is
// in flight at a time; pings go out between messages.
#include <array>
#include <atomic>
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

class WsSession final : public WsConn, public std::enable_shared_from_this<WsSession> {
 public:
  // On the bare socket: the session keeps its own deadline, so the timers a
  // stream with timeouts carries would only be held by every idle pupil.
  using Stream = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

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
      if (self->done_) return;
      self->close_wanted_ = true;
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
        if (kind == websocket::frame_type::pong) ArmDeadline(std::chrono::seconds(limits_.pong_seconds));
      });
      // No deadline until the first pong: an exam browser slow to answer its
      // first ping (a busy machine, a school's network at the bell) stays.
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
      ArmDeadline(std::chrono::seconds(2));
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
    auto& sock = ws_.next_layer();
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
