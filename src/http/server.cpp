// The only translation unit that speaks Beast: accepts connections, reads
// requests on the I/O threads, runs the application on the worker pool (its
// handlers block on the database) and writes the answers back.
#include <signal.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <iostream>
#include <thread>
#include <variant>

#include "http/stream_body.hpp"
#include "http/app.hpp"
#include "util/log.hpp"

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace http {
namespace {

struct Shared {
  const App* app;
  ServerSettings settings;
  asio::thread_pool* workers;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, std::shared_ptr<Shared> sh) : stream_(std::move(s)), shared_(std::move(sh)) {}
  void Start() { asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); }); }

 private:
  void Read() {
    parser_.emplace();
    parser_->body_limit(boost::none);  // bodies are read as they arrive, never refused for size
    parser_->header_limit(1 << 20);
    stream_.expires_after(std::chrono::seconds(120));
    bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->OnRead(ec);
    });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      if (ec != bhttp::error::end_of_stream) {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      }
      return;
    }
    stream_.expires_never();
    auto msg = parser_->release();
    auto ctx = std::make_shared<Ctx>();
    Request& r = ctx->req;
    r.method = std::string(msg.method_string());
    r.target = std::string(msg.target());
    auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query_string = r.target.substr(q + 1);
    for (const auto& f : msg) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = std::move(msg.body());
    r.keep_alive = msg.keep_alive();
    beast::error_code pec;
    auto ep = stream_.socket().remote_endpoint(pec);
    r.peer_addr = pec ? "" : ep.address().to_string();
    ctx->ip = r.peer_addr;
    if (shared_->settings.behind_proxy && !shared_->settings.proxy_header.empty()) {
      auto v = ctx->Header(shared_->settings.proxy_header);
      if (!v.empty()) ctx->ip = std::string(v);
    }
    asio::post(*shared_->workers, [self = shared_from_this(), ctx] {
      try {
        self->shared_->app->Handle(*ctx);
      } catch (const std::exception& e) {
        ctx->Send(500, e.what());
      } catch (...) {
        ctx->Send(500, "unknown error");
      }
      asio::dispatch(self->stream_.get_executor(), [self, ctx] { self->Write(ctx); });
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
  }

  void Write(std::shared_ptr<Ctx> ctx) {
    const Response& res = ctx->res;
    bool head = ctx->req.method == "HEAD";
    if (res.stream && !head) {  // the handler writes the body later (http/stream_body.hpp)
      auto m = std::make_shared<bhttp::response<bhttp::empty_body>>();
      Finish(*m, *ctx);
      return detail::StartStreamBody(shared_from_this(), stream_.socket(), *shared_->workers, m, std::move(ctx->res.stream));
    }
    bool keep = ctx->req.keep_alive && !res.close;
    auto done = [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
      if (ec || !keep) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->Read();
    };
    if (!res.file_path.empty()) {
      bhttp::file_body::value_type file;
      beast::error_code ec;
      file.open(res.file_path.c_str(), beast::file_mode::scan, ec);
      if (ec) {
        ctx->Send(500, ec.message());
      } else {
        auto m = std::make_shared<bhttp::response<bhttp::file_body>>();
        Finish(*m, *ctx);
        auto size = file.size();
        m->body() = std::move(file);
        m->content_length(size);
        if (head) {
          auto e = std::make_shared<bhttp::response<bhttp::empty_body>>();
          Finish(*e, *ctx);
          e->content_length(size);
          bhttp::async_write(stream_, *e, [e, done](beast::error_code ec2, std::size_t n) { done(ec2, n); });
          return;
        }
        bhttp::async_write(stream_, *m, [m, done](beast::error_code ec2, std::size_t n) { done(ec2, n); });
        return;
      }
    }
    std::string_view body = res.body.empty() ? res.static_body : std::string_view(res.body);
    if (head) {
      auto e = std::make_shared<bhttp::response<bhttp::empty_body>>();
      Finish(*e, *ctx);
      e->content_length(body.size());
      bhttp::async_write(stream_, *e, [e, ctx, done](beast::error_code ec, std::size_t n) { done(ec, n); });
      return;
    }
    auto m = std::make_shared<bhttp::response<bhttp::span_body<const char>>>();
    Finish(*m, *ctx);
    m->body() = boost::beast::span<const char>(body.data(), body.size());
    m->content_length(body.size());
    // ctx keeps the body alive until the write completes.
    bhttp::async_write(stream_, *m, [m, ctx, done](beast::error_code ec, std::size_t n) { done(ec, n); });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<Shared> shared_;
};

void Accept(tcp::acceptor& acc, std::shared_ptr<Shared> sh, asio::io_context& ioc) {
  acc.async_accept(asio::make_strand(ioc), [&acc, sh, &ioc](beast::error_code ec, tcp::socket s) {
    if (!ec) {
      s.set_option(tcp::no_delay(true), ec);
      std::make_shared<Session>(std::move(s), sh)->Start();
    }
    Accept(acc, sh, ioc);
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

  auto sh = std::make_shared<Shared>(Shared{this, s, &pool});
  Accept(acc, sh, ioc);

  std::string banner = "\n ┌───────────────────────────────────────────────┐\n"
                       " │ Quorvane CBT                                   │\n"
                       " │ http://" + (s.host.empty() ? std::string("127.0.0.1") : s.host) + ":" + s.port +
                       "\n │ Handlers " + std::to_string(layers_.size()) + "  Processes 1  PID " +
                       std::to_string(::getpid()) + "\n └───────────────────────────────────────────────┘\n";
  util::WriteStdout(banner);

  std::vector<std::thread> threads;
  for (int i = 1; i < io_threads; ++i) threads.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : threads) t.join();
  pool.join();
  return "";
}

}  // namespace http
