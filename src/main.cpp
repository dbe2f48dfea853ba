// Start-up: configuration, database, caches, containers, the HTTP application
// and its routes, then serve until the process is ended from outside.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "api/info_feature.hpp"
#include "component/cache.hpp"
#include "component/db.hpp"
#include "config/loader.hpp"
#include "container/container.hpp"
#include "helper/storage.hpp"
#include "http/app.hpp"
#include "http/static.hpp"
#include "middleware/middleware.hpp"
#include "repository/info_feature.hpp"
#include "service/info_feature.hpp"
#include "util/banner.hpp"
#include "util/log.hpp"

namespace {

[[noreturn]] void Fatal(const std::string& line) {
  if (!line.empty()) util::StdLog(line);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // 1. Configuration.
  auto loaded = config::GetConfig(argc, argv);
  if (loaded.cmd.exit_code >= 0) {
    std::cerr << loaded.cmd.message;
    return loaded.cmd.exit_code;
  }
  if (!loaded.error.empty()) Fatal(loaded.error);
  const config::Config cfg = loaded.config;

  // 2. Database pool.
  db::PoolOptions po;
  po.host = cfg.Database.Host;
  po.port = cfg.Database.Port;
  po.name = cfg.Database.Name;
  po.user = cfg.Database.User;
  po.password = cfg.Database.Pass;
  po.time_zone = cfg.Database.Tz;
  po.max_lifetime = std::chrono::minutes(cfg.Database.ConnMaxLifetime);
  po.max_idle_time = std::chrono::minutes(cfg.Database.ConnMaxIdleTime);
  po.max_idle = cfg.Database.ConnMaxIdleSize;
  po.max_open = cfg.Database.ConnMaxOpenSize;
  auto pool = db::GetDatabaseConnection(po);
  if (!pool.ok()) Fatal("failed open connection to db:  " + pool.err.Text());

  // 3-4. Repositories and the two caches.
  container::Repository repo;
  repo.DbRepository = pool.value;
  repo.InfoFeatureRepository = repository::NewInfoFeatureRepository(pool.value);
  repo.CacheExamRepository = std::make_shared<component::ShardedCache>(std::chrono::seconds(15));
  repo.CacheGeneralRepository = std::make_shared<component::ShardedCache>(std::chrono::hours(24 * 360));

  // 5. Helpers.
  container::Helper help;
  help.StorageHelper = std::make_shared<helper::StorageHelper>(cfg);

  // 6. Services.
  container::Service svc;
  svc.InfoFeatureService = std::make_shared<service::InfoFeatureService>(repo, help);
  svc.MatrixService = std::make_shared<service::MatrixService>();

  // 7. The HTTP application and its middleware chain.
  http::App app;
  app.Use(middleware::Recovery());
  app.Use(middleware::RequestId());
  app.Use(middleware::Cors());
  app.Use(middleware::Compress());
  if (cfg.Security.RateLimitActive)
    app.Use(middleware::Limiter({cfg.Security.RateLimitMax, cfg.Security.RateLimitExp, nullptr}));
  if (cfg.Server.LogReqActive) app.Use(middleware::AccessLog());

  // 8. From here on the plain logger writes JSON lines.
  util::InstallJsonLogger();

  // 10. Static mounts.
  app.Use("/", http::EmbeddedStatic("/", "stu", cfg.Server.ServerAssetCache));
  app.Use("/adm", http::EmbeddedStatic("/adm", "adm", cfg.Server.ServerAssetCache));
  // The change log of used banks lives in "violation" and is never served.
  app.Use("/wormhole", http::FolderDownload("/wormhole", cfg.Storage.Path, {"violation"}, cfg.Server.ServerAssetCache));

  // 11. Routes, in their fixed order.
  api::NewMatrix(app, svc);       // 30
  api::NewInfoFeature(app, svc);  // 36

  // 12. Banner.
  util::GoQuorvane();

  // 15. Serve.
  http::ServerSettings ss;
  ss.host = cfg.Server.Host;
  ss.port = cfg.Server.Port;
  ss.behind_proxy = cfg.Server.BehindProxy;
  ss.proxy_header = cfg.Server.ProxyIpHeader;
  ss.write_buffer = static_cast<std::size_t>(cfg.Server.WriteBufferSize);
  auto err = app.Listen(ss);
  if (!err.empty()) Fatal("error when run server:  " + err);
  return 0;
}
