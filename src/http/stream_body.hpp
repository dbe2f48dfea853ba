#pragma once
// A response body written after its handler has returned (event streams).
// Included only by server.cpp, the one translation unit that speaks Beast.
//
// The header goes out first (chunked); then each Write becomes one chunk and
// End the last chunk, after which the connection closes. A read kept pending
// on the socket notices the client going away; every write has the server's
// write deadline, so a client that stops reading loses the connection as it
// would for any other answer. All state lives on the connection's strand (the
// socket's executor); the writer handed to the handler may be used from any
// thread.
#include <boost/asio.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "domain/reply_stream.hpp"
#include "util/log.hpp"

namespace http::detail {

class StreamState : public std::enable_shared_from_this<StreamState> {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  // `owner` keeps the connection (and so the socket) alive while the body lasts.
  StreamState(std::shared_ptr<void> owner, Socket& sock, std::chrono::seconds write_timeout)
      : owner_(std::move(owner)), sock_(sock), write_timeout_(write_timeout), deadline_(sock.get_executor()) {}

  Socket& socket() { return sock_; }

  void Write(std::string bytes) {
    if (done_ || end_ || bytes.empty()) return;  // an empty chunk would end the body
    out_.push_back(std::move(bytes));
    Pump();
  }
  void End() {
    if (done_ || end_) return;
    end_ = true;
    Pump();
  }
  void OnGone(std::function<void()> fn) {
    if (gone_) return fn();
    if (!done_) on_gone_ = std::move(fn);
  }
  void WatchPeer() {
    sock_.async_read_some(boost::asio::buffer(probe_), [self = shared_from_this()](boost::system::error_code ec,
                                                                                  std::size_t) {
      if (self->done_) return;
      if (ec) return self->Gone();
      self->WatchPeer();  // bytes after the request are not read as a request
    });
  }
  void Abandon() {
    done_ = true;
    Disarm();
    Close();
  }
  // A write under way must finish within the write deadline, else the client
  // counts as gone.
  void Arm() {
    deadline_.expires_after(write_timeout_);
    deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->Gone();
    });
  }
  void Disarm() { deadline_.cancel(); }

 private:
  void Pump() {
    namespace bhttp = boost::beast::http;
    if (writing_ || done_) return;
    auto self = shared_from_this();
    if (!out_.empty()) {
      auto data = std::make_shared<std::string>(std::move(out_.front()));
      out_.pop_front();
      writing_ = true;
      Arm();
      boost::asio::async_write(sock_, bhttp::make_chunk(boost::asio::buffer(*data)),
                               [self, data](boost::system::error_code ec, std::size_t) {
                                 self->writing_ = false;
                                 self->Disarm();
                                 if (ec) return self->Gone();
                                 self->Pump();
                               });
      return;
    }
    if (!end_) return;
    writing_ = true;
    Arm();
    boost::asio::async_write(sock_, bhttp::make_chunk_last(), [self](boost::system::error_code, std::size_t) {
      self->writing_ = false;
      self->Disarm();
      self->done_ = true;
      self->on_gone_ = nullptr;
      self->Close();
    });
  }
  void Gone() {
    if (done_) return;
    done_ = true;
    gone_ = true;
    out_.clear();
    auto fn = std::move(on_gone_);
    on_gone_ = nullptr;
    Disarm();
    Close();
    if (fn) fn();
  }
  void Close() {
    boost::system::error_code ignored;
    sock_.shutdown(Socket::shutdown_both, ignored);
    sock_.close(ignored);
  }

  std::shared_ptr<void> owner_;
  Socket& sock_;
  std::chrono::seconds write_timeout_;
  boost::asio::steady_timer deadline_;
  std::deque<std::string> out_;
  bool writing_ = false, end_ = false, done_ = false, gone_ = false;
  std::function<void()> on_gone_;
  char probe_[512];
};

// The writer handed to the handler: every call hops onto the strand.
// Dropping it ends the body.
class StreamBody final : public domain::ReplyStream {
 public:
  StreamBody(std::shared_ptr<StreamState> st, boost::asio::thread_pool& workers) : st_(std::move(st)), workers_(workers) {}
  ~StreamBody() override { End(); }
  void Write(std::string bytes) override {
    boost::asio::dispatch(st_->socket().get_executor(),
                          [st = st_, b = std::move(bytes)]() mutable { st->Write(std::move(b)); });
  }
  void End() override {
    boost::asio::dispatch(st_->socket().get_executor(), [st = st_] { st->End(); });
  }
  void OnGone(std::function<void()> fn) override {
    boost::asio::dispatch(st_->socket().get_executor(),
                          [st = st_, fn = std::move(fn)]() mutable { st->OnGone(std::move(fn)); });
  }
  void Run(std::function<void()> fn) override { boost::asio::post(workers_, std::move(fn)); }

 private:
  std::shared_ptr<StreamState> st_;
  boost::asio::thread_pool& workers_;
};

// Sends `head` as a chunked header on the connection's socket (call on its
// strand), then hands the body's writer to `start` on the worker pool. Each
// write may take at most `write_timeout`.
inline void StartStreamBody(std::shared_ptr<void> owner, boost::asio::ip::tcp::socket& sock,
                            boost::asio::thread_pool& workers, std::chrono::seconds write_timeout,
                            std::shared_ptr<boost::beast::http::response<boost::beast::http::empty_body>> head,
                            std::function<void(std::shared_ptr<domain::ReplyStream>)> start) {
  namespace bhttp = boost::beast::http;
  head->erase(bhttp::field::transfer_encoding);
  head->erase(bhttp::field::content_length);
  head->chunked(true);
  auto st = std::make_shared<StreamState>(std::move(owner), sock, write_timeout);
  auto sr = std::make_shared<bhttp::response_serializer<bhttp::empty_body>>(*head);
  st->Arm();
  bhttp::async_write_header(sock, *sr, [st, head, sr, &workers, start = std::move(start)](
                                           boost::system::error_code ec, std::size_t) mutable {
    if (ec) return st->Abandon();
    st->Disarm();
    st->WatchPeer();
    auto body = std::make_shared<StreamBody>(st, workers);
    boost::asio::post(workers, [start = std::move(start), body]() mutable {
      try {
        start(body);
      } catch (const std::exception& e) {
        util::WriteStderr(std::string("stream handler failed: ") + e.what() + "\n");
        body->End();
      } catch (...) {
        body->End();
      }
    });
  });
}

}  // namespace http::detail
