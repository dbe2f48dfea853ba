// Start-up: configuration, database, containers, the HTTP application and its
// routes, then serve until the process is ended from outside.
#include <chrono>
#include <iostream>
#include <thread>

#include "api/routes.hpp"
#include "config/loader.hpp"
#include "container/wiring.hpp"
#include "helper/openai.hpp"
#include "helper/setting_singleton.hpp"
#include "http/app.hpp"
#include "middleware/middleware.hpp"
#include "service/auth_peserta.hpp"
#include "service/role_menu.hpp"
#include "util/banner.hpp"
#include "util/log.hpp"
#include "util/memory_release.hpp"

namespace {

[[noreturn]] void Fatal(const std::string& line) {
  if (!line.empty()) util::StdLog(line);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  util::TuneMalloc();
  auto loaded = config::GetConfig(argc, argv);
  if (loaded.cmd.exit_code >= 0) {
    std::cerr << loaded.cmd.message;
    return loaded.cmd.exit_code;
  }
  if (!loaded.error.empty()) Fatal(loaded.error);
  const config::Config cfg = loaded.config;

  // Before any thread starts: the pool settles the process's local zone.
  auto pool = container::OpenPool(cfg);
  if (!pool.ok()) Fatal(pool.err.Text());
  const container::Repository repo = container::NewRepositories(pool.value, cfg);
  auto helpers = container::NewHelpers(repo, cfg);
  if (!helpers.ok()) Fatal(helpers.err.Text());
  const container::Helper help = helpers.value;
  const container::Service svc = container::NewServices(repo, help, cfg);

  http::App app;
  app.Use(middleware::Recovery());
  app.Use(middleware::RequestId());
  app.Use(middleware::Cors());
  app.Use(middleware::Compress());
  if (cfg.Security.RateLimitActive)
    app.Use(middleware::Limiter({cfg.Security.RateLimitMax, cfg.Security.RateLimitExp, nullptr}));
  if (cfg.Server.LogReqActive) app.Use(middleware::AccessLog());

  // From here on the plain logger writes JSON lines.
  util::InstallJsonLogger();
  const auto hub = api::NewRoutes(app, repo, help, svc, cfg);

  util::GoQuorvane();
  // Role-menu grants and every setting into the general cache.
  if (svc.RoleMenuService->Init(domain::Context::Background())) Fatal("error initialize authorization checking");
  if (help.SettingSingletonHelper->Load(domain::Context::Background())) Fatal("error loading settings into singleton");
  svc.AuthPesertaService->CheckClientRules(domain::Context::Background());

  util::StartMemoryRelease();
  auto err = app.Listen(container::ServerSettingsOf(cfg));
  helper::CancelAllChatCalls();
  if (!err.empty()) Fatal("error when run server:  " + err);
  return 0;
}
