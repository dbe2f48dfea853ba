/*
 * A websocket client for tests, with blocking calls on top of an asynchronous Beast stream. The
 * constructor connects and shakes hands on the caller's thread, then starts one thread that runs
 * the io_context. After that, reads, writes and closes are posted to that thread, while the caller
 * waits on a condition variable or a promise. Received text queues up under a mutex until Next
 * takes it. A client can also be left not reading, so that frames stay in the socket.
 */
#include "support/ws_client.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <poll.h>
#include <thread>

namespace qvtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// Shared, because the thread and pending handlers hold references to it. The mutex guards frames,
// closed and close_reason; open is set before the thread starts and doesn't change afterwards.
struct WsClient::Impl : std::enable_shared_from_this<WsClient::Impl> {
  asio::io_context ioc;
  // Without it run() would return at once for a client that isn't reading, and later posts would
  // never be carried out.
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};  // held until the end
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buf;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> frames;
  bool open = false, closed = false;
  std::atomic<bool> reading{false};
  std::atomic<int> pings{0}, close_code{0};
  std::string close_reason;  // under mu

  void ReadLoop() {
    reading = true;
    // Only one read may be pending at a time, so the next starts from this handler. Any error ends
    // the loop for good and wakes the waiters.
    ws.async_read(buf, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      std::lock_guard lock(self->mu);
      if (ec) {
        self->close_code = self->ws.reason().code;  // none: 0 (also when our own close read it)
        self->close_reason.assign(self->ws.reason().reason.data(), self->ws.reason().reason.size());
        self->closed = true;
        self->cv.notify_all();
        return;
      }
      // Binary messages are read and dropped; only text reaches Next.
      if (self->ws.got_text()) self->frames.push_back(beast::buffers_to_string(self->buf.data()));
      // Without this the next message would be appended to the current one.
      self->buf.consume(self->buf.size());
      self->cv.notify_all();
      // Called with the lock held, which can't deadlock: it only starts a read, and asio never
      // runs the handler inside the starting call.
      self->ReadLoop();
    });
  }
};

WsClient::WsClient(int port, const std::string& target, bool reading) : impl_(std::make_shared<Impl>()) {
  beast::error_code ec;
  auto& ws = impl_->ws;
  beast::get_lowest_layer(ws).socket().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                                               ec);
  // On a failed connect or handshake open stays false and no thread exists, which is why the other
  // methods check open first.
  if (ec) return;
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
  ws.handshake("127.0.0.1:" + std::to_string(port), target, ec);
  beast::get_lowest_layer(ws).expires_never();
  if (ec) return;
  impl_->open = true;
  // Runs only while a read is in progress, so pings go uncounted until reading starts. It holds a
  // plain pointer because the stream belongs to Impl, and a shared one would keep Impl alive for
  // ever.
  ws.control_callback([p = impl_.get()](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) ++p->pings;
  });
  if (reading) {
    impl_->reading = true;
    impl_->ReadLoop();
  }
  impl_->thread = std::thread([p = impl_] { p->ioc.run(); });
}

WsClient::~WsClient() {
  if (impl_->thread.joinable()) {
    // The socket is closed on its own thread, which makes a pending read finish with an error.
    // Dropping the work guard then lets run() return, so the join can end.
    asio::post(impl_->ioc, [p = impl_] {
      beast::error_code ignored;
      beast::get_lowest_layer(p->ws).socket().close(ignored);
      p->work.reset();
    });
    impl_->thread.join();
  }
}

bool WsClient::Open() const { return impl_->open; }

void WsClient::StartReading() {
  if (!impl_->open) return;
  // Set before the post, so a Closed call right after this one waits for the read loop instead of
  // polling the socket. Call this once at most, and only on a client built without reading, as two
  // reads may not overlap.
  impl_->reading = true;
  asio::post(impl_->ioc, [p = impl_] { p->ReadLoop(); });
}

std::optional<std::string> WsClient::Next(std::chrono::milliseconds wait) {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, wait, [&] { return !impl_->frames.empty() || impl_->closed; });
  // Frames that came before the close are still handed out, one per call. An empty result means
  // either a timeout or a closed connection; Closed tells which.
  if (impl_->frames.empty()) return std::nullopt;
  auto f = std::move(impl_->frames.front());
  impl_->frames.pop_front();
  return f;
}

bool WsClient::Closed(std::chrono::milliseconds wait) {
  // With no read running nothing would ever set closed, so the socket itself is asked. A client
  // that never opened takes the other path, waits the full time and gets false.
  if (!impl_->reading && impl_->open) {
    // Unread frames stay in the socket; the server's end of the connection
    // shows on it all the same.
    pollfd fd{beast::get_lowest_layer(impl_->ws).socket().native_handle(), POLLRDHUP, 0};
    return ::poll(&fd, 1, static_cast<int>(wait.count())) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR));
  }
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, wait, [&] { return impl_->closed; });
}

int WsClient::CloseCode() const { return impl_->close_code.load(); }

std::string WsClient::CloseReason() const {
  std::lock_guard lock(impl_->mu);
  return impl_->close_reason;
}

int WsClient::Pings() const { return impl_->pings.load(); }

// The handler owns what the write needs, so a wait that gives up leaves
// nothing behind that the write could still reach.
bool WsClient::WriteAndWait(const std::shared_ptr<Impl>& p, std::function<void(Impl&, std::function<void()>)> start) {
  // True means the write ended within 5 seconds, not that it succeeded.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::post(p->ioc, [p, done, start = std::move(start)] { start(*p, [done] { done->set_value(); }); });
  return finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

void WsClient::Pong() {
  if (!impl_->open) return;
  WriteAndWait(impl_, [](Impl& p, std::function<void()> finished) {
    p.ws.async_pong({}, [finished](beast::error_code) { finished(); });
  });
}

void WsClient::Send(const std::string& text, bool binary) {
  if (!impl_->open) return;
  // A copy, since the caller's text may be gone before a late write ends.
  auto data = std::make_shared<std::string>(text);
  WriteAndWait(impl_, [data, binary](Impl& p, std::function<void()> finished) {
    p.ws.binary(binary);
    p.ws.async_write(asio::buffer(*data), [data, finished](beast::error_code, std::size_t) { finished(); });
  });
}

bool WsClient::SendRaw(const std::string& bytes) {
  if (!impl_->open) return false;
  auto data = std::make_shared<std::string>(bytes);
  auto sent = std::make_shared<std::atomic<bool>>(false);
  return WriteAndWait(impl_,
                      [data, sent](Impl& p, std::function<void()> finished) {
                        // Writes beneath the websocket layer, so nothing is framed or masked: the
                        // caller supplies the frame's bytes exactly as they go out.
                        asio::async_write(beast::get_lowest_layer(p.ws).socket(), asio::buffer(*data),
                                          [data, sent, finished](beast::error_code ec, std::size_t) {
                                            *sent = !ec;
                                            // Comes after the result is stored, so that the waiter
                                            // reads the final value.
                                            finished();
                                          });
                      }) &&
         *sent;
}

void WsClient::Close() {
  if (!impl_->open) return;
  asio::post(impl_->ioc, [p = impl_] {
    p->ws.async_close(websocket::close_code::normal, [](beast::error_code) {});
  });
  // Waits up to 3 seconds for the end of the connection, whether or not the client is reading.
  Closed(std::chrono::milliseconds(3000));
}

void WsClient::Drop() {
  if (!impl_->open) return;
  asio::post(impl_->ioc, [p = impl_] {
    beast::error_code ignored;
    // Ends the TCP connection without a close frame, unlike Close, which performs the websocket
    // closing handshake.
    beast::get_lowest_layer(p->ws).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(p->ws).socket().close(ignored);
  });
  Closed(std::chrono::milliseconds(3000));
}

}  // namespace qvtest
