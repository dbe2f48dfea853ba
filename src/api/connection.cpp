#include "api/connection.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/respond.hpp"
#include "component/login_ends.hpp"
#include "domain/context.hpp"
#include "service/auth.hpp"
#include "service/auth_peserta.hpp"
#include "service/connection.hpp"
#include "service/device.hpp"
#include "service/hub.hpp"
#include "util/envelope.hpp"
#include "util/log.hpp"

namespace api {
namespace {

std::vector<std::string> SplitAct(std::string_view act) {
  std::vector<std::string> parts;
  for (;;) {
    auto semi = act.find(';');
    parts.emplace_back(act.substr(0, semi));
    if (semi == std::string_view::npos) break;
    act.remove_prefix(semi + 1);
  }
  return parts;
}

// Text frames from clients mean nothing to the hub; binary ones are noted.
// A client may send them by the thousand, so a connection logs its first one
// and then its count at each power of ten: a handful of lines, however many.
void IgnoreMessages(const std::shared_ptr<http::WsConn>& conn) {
  conn->OnMessage([binaries = std::uint64_t{0}, next = std::uint64_t{10}](bool binary, const std::string&) mutable {
    if (!binary) return;
    ++binaries;
    if (binaries == 1) return util::Info(domain::Context::Background(), "websocket message received of type binary");
    if (binaries < next) return;
    next *= 10;
    util::Info(domain::Context::Background(),
               "websocket messages received of type binary: " + std::to_string(binaries) + " on this connection");
  });
}

// What every socket may do, from the settings.
http::WsLimits SocketLimits(const config::Config& cfg) {
  http::WsLimits limits;
  limits.first_pong_seconds = static_cast<int>(std::min<long long>(cfg.Server.WsFirstPongSeconds, 24 * 3600));
  limits.messages_per_second = static_cast<unsigned>(std::min<long long>(cfg.Server.WsMessagesPerSecond, 1'000'000));
  limits.pings_per_second = static_cast<unsigned>(std::min<long long>(cfg.Server.WsPingsPerSecond, 1'000'000));
  limits.bytes_per_second = static_cast<std::uint64_t>(std::min<long long>(cfg.Server.WsBytesPerSecond, 1LL << 40));
  return limits;
}

// A login that opens sockets faster than the hub admits is answered 429
// with the envelope, before any upgrade, and its connection closes. The
// answer waits for the login's next turn (never more than a second): a
// client that asks again at once, however many attempts it has under way,
// asks about once a second and costs next to nothing.
void RefuseOpening(http::Ctx& c, std::chrono::milliseconds turn) {
  c.SetHeader("Retry-After", "1");
  c.JSON(429, util::NewErrResponse("terlalu banyak koneksi, coba lagi nanti ya"));
  c.res.close = true;
  c.res.delay = std::min(turn, std::chrono::milliseconds(1000));
}

// The connection handler: resolves the "act" token (token ";" kind) before
// the handshake completes, so that no database call runs on an I/O thread,
// asks the hub whether the login may open one more socket, and takes the
// login's seat there, so that handshakes under way count. A token that
// resolves to nobody gets its connection closed at once.
http::Handler ConnectionPortal(std::shared_ptr<service::HubService> hub, const container::Service& svc,
                               const config::Config& cfg, const http::WsLimits& limits) {
  auto peserta = svc.AuthPesertaService;
  auto users = svc.AuthService;
  auto devices = svc.DeviceService;
  bool behind_proxy = cfg.Server.BehindProxy;
  std::string proxy_header = cfg.Server.ProxyIpHeader;
  return [=](http::Ctx& c) {
    c.res.status = 101;
    c.res.websocket_limits = limits;
    auto close_now = [](std::shared_ptr<http::WsConn> conn) { conn->Close(); };
    auto parts = SplitAct(c.Query("act"));
    if (parts.size() < 2) {
      c.res.websocket = close_now;
      return;
    }
    const domain::Context ctx = c.base;  // no deadline: the look-ups belong to the connection
    if (parts[1] == "00") {
      // rangerConnectionPortal: a participant's exam client.
      auto who = peserta->ValidateToken(ctx, parts[0]);
      if (who.id.empty()) {
        c.res.websocket = close_now;
        return;
      }
      auto admitted = hub->AdmitRanger(who.id);
      if (admitted.wait.count()) return RefuseOpening(c, admitted.wait);
      c.res.websocket_limits.login_bytes = std::move(admitted.bytes);
      auto shown = devices->Show(ctx, who.id);
      if (!shown.ok()) {
        c.res.websocket = close_now;
        return;
      }
      dto::DeviceData device;
      device.device_os = shown.value.device_os;
      device.device_name = shown.value.device_name;
      device.peserta_id = shown.value.peserta_id;
      device.ip_address = behind_proxy ? std::string(c.Header(proxy_header)) : c.req.peer_addr;
      c.res.websocket = [hub, seat = hub->SeatRanger(who.id), id = who.id, device](std::shared_ptr<http::WsConn> conn) {
        IgnoreMessages(conn);
        hub->RegisterRanger(conn, seat, id, device);
      };
      return;
    }
    // evilConnectionPortal: an administrator's monitoring screen.
    auto user = users->ValidateToken(ctx, parts[0]);
    if (user.id.empty()) {
      c.res.websocket = close_now;
      return;
    }
    auto admitted = hub->AdmitEvil(user.id);
    if (admitted.wait.count()) return RefuseOpening(c, admitted.wait);
    c.res.websocket_limits.login_bytes = std::move(admitted.bytes);
    // A monitor is sent a burst (one event per connected pupil) and reads it
    // at its own pace; its queue limit, not a pong deadline, ends it.
    c.res.websocket_limits.pong_deadline = false;
    c.res.websocket = [hub, seat = hub->SeatEvil(user.id), user](std::shared_ptr<http::WsConn> conn) {
      IgnoreMessages(conn);
      hub->RegisterEvil(conn, seat, user);
    };
  };
}

}  // namespace

std::shared_ptr<service::HubService> NewConnection(http::App& app, const container::Repository& repo,
                                                   const container::Helper& help, const container::Service& svc,
                                                   const config::Config& cfg, const http::Middleware& b,
                                                   const http::Middleware& p) {
  std::shared_ptr<service::HubService> hub;
  if (cfg.Server.WebSocketActive) {
    const http::WsLimits limits = SocketLimits(cfg);
    hub = std::make_shared<service::HubService>(static_cast<std::size_t>(cfg.Server.WsMonitorsPerUser),
                                                limits.bytes_per_second, limits.BytesBurst());
    // Under "/ws" only websocket upgrades pass.
    app.Use("/ws", [](http::Ctx& c, const http::Next& next) {
      if (!c.req.upgrade) return c.SendStatus(426);
      next();
    });
    app.Get("/ws/message", {}, ConnectionPortal(hub, svc, cfg, limits));
    if (repo.LoginEnds) repo.LoginEnds->Listen([hub](const std::vector<std::string>& ids) { hub->EndRangers(ids); });
  }

  // focusChange: bare statuses; only a failed device read carries the envelope.
  auto focus = std::make_shared<service::ConnectionService>(repo, help, svc.AuthPesertaService, hub);
  auto report = [focus](http::Ctx& c, bool visibility) {
    const auto ctx = c.Context();
    if (!focus->AutoBlockActive(ctx)) {
      util::Info(ctx, "[ID:X961] auto-block in-active");
      return c.SendStatus(200);
    }
    service::FocusChange req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    std::string caller = visibility && c.base.peserta ? c.base.peserta->id : "";
    auto out = focus->Report(ctx, req, visibility ? &caller : nullptr);
    if (out.read_error) return Fail(c, out.read_error);
    c.SendStatus(out.status);
  };
  app.Post("/api/v1/zub-browser/focus-devices", {b}, [report](http::Ctx& c) { report(c, false); }, http::ExamBody());
  app.Post("/api/v1/zub-browser/c-visibility", {p}, [report](http::Ctx& c) { report(c, true); }, http::ExamBody());
  return hub;
}

}  // namespace api
