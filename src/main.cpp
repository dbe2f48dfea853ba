// Start-up: configuration, database, caches, containers, the HTTP application
// and its routes, then serve until the process is ended from outside.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "api/agama.hpp"
#include "api/auth.hpp"
#include "api/auth_peserta.hpp"
#include "api/backup.hpp"
#include "api/banksoal.hpp"
#include "api/competence.hpp"
#include "api/competence_item.hpp"
#include "api/group.hpp"
#include "api/group_member.hpp"
#include "api/device.hpp"
#include "api/siswa_ujian.hpp"
#include "api/connection.hpp"
#include "api/evaluation.hpp"
#include "api/hasil_ujian.hpp"
#include "api/info_feature.hpp"
#include "api/shortcut.hpp"
#include "api/soal.hpp"
#include "api/ujian.hpp"
#include "api/jurusan.hpp"
#include "api/matpel.hpp"
#include "api/media.hpp"
#include "api/prompt.hpp"
#include "api/menu.hpp"
#include "api/peserta.hpp"
#include "api/role_menu.hpp"
#include "api/setting.hpp"
#include "api/user.hpp"
#include "api/event.hpp"
#include "api/jadwal.hpp"
#include "api/token.hpp"
#include "api/room.hpp"
#include "api/student_card.hpp"
#include "api/hasil_ujian_excel.hpp"
#include "api/ledger_peserta.hpp"
#include "api/banksoal_summary.hpp"
#include "component/cache.hpp"
#include "component/db.hpp"
#include "config/loader.hpp"
#include "container/container.hpp"
#include "helper/readers.hpp"
#include "helper/evaluate.hpp"
#include "helper/openai.hpp"
#include "helper/setting_singleton.hpp"
#include "helper/storage.hpp"
#include "helper/token.hpp"
#include "http/app.hpp"
#include "http/static.hpp"
#include "middleware/guards.hpp"
#include "middleware/middleware.hpp"
#include "repository/access_token.hpp"
#include "repository/agama.hpp"
#include "repository/backup.hpp"
#include "repository/banksoal.hpp"
#include "repository/check_answer.hpp"
#include "repository/banksoal_chain.hpp"
#include "repository/competence.hpp"
#include "repository/group.hpp"
#include "repository/group_member.hpp"
#include "repository/device.hpp"
#include "repository/device.hpp"
#include "repository/group.hpp"
#include "repository/group_member.hpp"
#include "repository/hasil_ujian.hpp"
#include "repository/banksoal_summary.hpp"
#include "repository/soal_summary.hpp"
#include "repository/info_feature.hpp"
#include "repository/shortcut.hpp"
#include "repository/trash.hpp"
#include "repository/jawaban_peserta.hpp"
#include "repository/jawaban_soal.hpp"
#include "repository/jurusan.hpp"
#include "repository/matpel.hpp"
#include "repository/media.hpp"
#include "repository/menu.hpp"
#include "repository/peserta.hpp"
#include "repository/prompt.hpp"
#include "repository/role_menu.hpp"
#include "repository/setting.hpp"
#include "repository/siswa_ujian.hpp"
#include "repository/soal.hpp"
#include "repository/tool.hpp"
#include "repository/user.hpp"
#include "repository/event.hpp"
#include "repository/jadwal.hpp"
#include "repository/sesi_schedule.hpp"
#include "repository/token.hpp"
#include "repository/room.hpp"
#include "repository/room_member.hpp"
#include "service/agama.hpp"
#include "service/auth.hpp"
#include "service/auth_peserta.hpp"
#include "service/backup.hpp"
#include "service/banksoal.hpp"
#include "service/banksoal_backup.hpp"
#include "service/banksoal_import.hpp"
#include "service/competence.hpp"
#include "service/competence_item.hpp"
#include "service/group.hpp"
#include "service/group_member.hpp"
#include "service/device.hpp"
#include "service/evaluation.hpp"
#include "service/hasil_ujian.hpp"
#include "service/hasil_ujian_peserta.hpp"
#include "service/hasil_ujian_excel.hpp"
#include "service/ledger_peserta.hpp"
#include "service/banksoal_summary.hpp"
#include "service/soal_summary.hpp"
#include "service/info_feature.hpp"
#include "service/jadwal_peserta.hpp"
#include "service/jadwal_peserta_master.hpp"
#include "service/jawaban_peserta.hpp"
#include "service/shortcut.hpp"
#include "service/soal.hpp"
#include "service/jurusan.hpp"
#include "service/matpel.hpp"
#include "service/media.hpp"
#include "service/prompt.hpp"
#include "service/menu.hpp"
#include "service/peserta.hpp"
#include "service/role_menu.hpp"
#include "service/setting.hpp"
#include "service/siswa_ujian_peserta.hpp"
#include "service/siswa_ujian.hpp"
#include "service/user.hpp"
#include "service/event.hpp"
#include "service/jadwal.hpp"
#include "service/sesi_schedule.hpp"
#include "service/token.hpp"
#include "service/room.hpp"
#include "service/student_card.hpp"
#include "util/banner.hpp"
#include "util/local_time.hpp"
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

  // 2. Local time and the database pool. Start texts are written by this
  // process and compared by the database, so both must read local time in one
  // zone: DB_TZ becomes the process's own, or without it every session takes
  // the process's. Settled before any thread starts.
  const std::string zone = util::SettleLocalZone(cfg.Database.Tz);
  db::PoolOptions po;
  po.host = cfg.Database.Host;
  po.port = cfg.Database.Port;
  po.name = cfg.Database.Name;
  po.user = cfg.Database.User;
  po.password = cfg.Database.Pass;
  po.time_zone = zone;
  po.max_lifetime = std::chrono::minutes(cfg.Database.ConnMaxLifetime);
  po.max_idle_time = std::chrono::minutes(cfg.Database.ConnMaxIdleTime);
  po.max_idle = cfg.Database.ConnMaxIdleSize;
  po.max_open = cfg.Database.ConnMaxOpenSize;
  auto pool = db::GetDatabaseConnection(po);
  if (!pool.ok()) Fatal("failed open connection to db:  " + pool.err.Text());
  if (auto err = db::CheckLocalTime(*pool.value)) Fatal("local time differs from the database's:  " + err.Text());

  // 3-4. Repositories and the two caches.
  container::Repository repo;
  repo.AccessTokenRepository = repository::NewAccessTokenRepository(pool.value);
  repo.AgamaRepository = repository::NewAgamaRepository(pool.value);
  repo.BanksoalRepository = repository::NewBanksoalRepository(pool.value);
  repo.BanksoalChainRepository = repository::NewBanksoalChainRepository(pool.value);
  repo.CheckAnswerRepository = repository::NewCheckAnswerRepository(pool.value);
  repo.CompetenceRepository = repository::NewCompetenceRepository(pool.value);
  repo.DbRepository = pool.value;
  repo.GroupRepository = repository::NewGroupRepository(pool.value);
  repo.GroupMemberRepository = repository::NewGroupMemberRepository(pool.value);
  repo.DeviceRepository = repository::NewDeviceRepository(pool.value);
  repo.DeviceRepository = repository::NewDeviceRepository(pool.value);
  repo.GroupRepository = repository::NewGroupRepository(pool.value);
  repo.GroupMemberRepository = repository::NewGroupMemberRepository(pool.value);
  repo.HasilUjianRepository = repository::NewHasilUjianRepository(pool.value);
  repo.InfoFeatureRepository = repository::NewInfoFeatureRepository(pool.value);
  repo.ShortcutRepository = repository::NewShortcutRepository(pool.value);
  repo.TrashRepository = repository::NewTrashRepository(cfg);
  repo.JawabanPesertaRepository = repository::NewJawabanPesertaRepository(pool.value, cfg);
  repo.JawabanSoalRepository = repository::NewJawabanSoalRepository(pool.value, cfg);
  repo.JurusanRepository = repository::NewJurusanRepository(pool.value);
  repo.MatpelRepository = repository::NewMatpelRepository(pool.value);
  repo.MediaRepository = repository::NewMediaRepository(pool.value);
  repo.MenuRepository = repository::NewMenuRepository(pool.value);
  repo.PesertaRepository = repository::NewPesertaRepository(pool.value);
  repo.PromptRepository = repository::NewPromptRepository(pool.value);
  repo.RoleMenuRepository = repository::NewRoleMenuRepository(pool.value);
  repo.SettingRepository = repository::NewSettingRepository(pool.value);
  repo.SiswaUjianRepository = repository::NewSiswaUjianRepository(pool.value);
  repo.SoalRepository = repository::NewSoalRepository(pool.value, cfg);
  repo.ToolRepository = repository::NewToolRepository(pool.value, cfg);
  repo.UserRepository = repository::NewUserRepository(pool.value);
  repo.JadwalRepository = repository::NewJadwalRepository(pool.value);
  repo.JadwalPesertaRepository = repository::NewJadwalPesertaRepository(pool.value);
  repo.EventRepository = repository::NewEventRepository(pool.value);
  repo.SesiScheduleRepository = repository::NewSesiScheduleRepository(pool.value);
  repo.TokenRepository = repository::NewTokenRepository(pool.value);
  repo.RoomRepository = repository::NewRoomRepository(pool.value);
  repo.RoomMemberRepository = repository::NewRoomMemberRepository(pool.value);
  repo.BackupRepository = repository::NewBackupRepository(pool.value);
  repo.BanksoalSummaryRepository = repository::NewBanksoalSummaryRepository(pool.value);
  repo.SoalSummaryRepository = repository::NewSoalSummaryRepository(pool.value);
  repo.CacheExamRepository = std::make_shared<component::ShardedCache>(std::chrono::seconds(15));
  repo.CacheGeneralRepository = std::make_shared<component::ShardedCache>(std::chrono::hours(24 * 360));

  // 5. Helpers.
  container::Helper help;
  help.SettingSingletonHelper = std::make_shared<helper::SettingSingletonHelper>(repo);
  help.StorageHelper = std::make_shared<helper::StorageHelper>(cfg);
  help.WordProcessingHelper = helper::NewWordProcessing();
  help.HTMLProcessingHelper = helper::NewHTMLProcessing();
  help.ZIPProcessingHelper = helper::NewZIPProcessing();
  if (auto godoc = helper::NewGodocProcessing(cfg); godoc.ok())
    help.GodocProcessingHelper = godoc.value;
  else
    Fatal(godoc.err.Text());
  help.TokenHelper = std::make_shared<helper::TokenHelper>(repo);
  help.EvaluationHelper = helper::NewEvaluateHelper(repo);

  // 6. Services.
  container::Service svc;
  svc.AgamaService = std::make_shared<service::AgamaService>(repo);
  svc.AuthService = std::make_shared<service::AuthService>(repo);
  svc.AuthPesertaService = std::make_shared<service::AuthPesertaService>(repo, help, cfg);
  svc.BanksoalService = service::NewBanksoalService(repo, help, cfg);
  svc.BanksoalImportService = service::NewBanksoalImportService(repo, help, cfg);
  svc.CompetenceService = std::make_shared<service::CompetenceService>(repo);
  svc.CompetenceItemService = std::make_shared<service::CompetenceItemService>(repo);
  svc.GroupService = std::make_shared<service::GroupService>(repo);
  svc.GroupMemberService = std::make_shared<service::GroupMemberService>(repo);
  svc.DeviceService = std::make_shared<service::DeviceService>(repo);
  svc.JadwalPesertaService = std::make_shared<service::JadwalPesertaService>(repo, cfg);
  svc.HasilUjianPesertaService = service::NewHasilUjianPesertaService(repo);
  svc.HasilUjianService = service::NewHasilUjianService(repo, help);
  svc.EvaluationService = service::NewEvaluation(repo, help, cfg);
  svc.InfoFeatureService = std::make_shared<service::InfoFeatureService>(repo, help);
  svc.JawabanPesertaService = service::NewJawabanPesertaService(repo, help, cfg);
  svc.ShortcutService = std::make_shared<service::ShortcutService>(repo, help);
  svc.JurusanService = std::make_shared<service::JurusanService>(repo);
  svc.MatpelService = std::make_shared<service::MatpelService>(repo);
  svc.MatrixService = std::make_shared<service::MatrixService>();
  svc.MediaService = service::NewMediaService(repo, help, cfg);
  svc.MenuService = std::make_shared<service::MenuService>(repo);
  svc.PesertaService = std::make_shared<service::PesertaService>(repo, help);
  svc.RoleMenuService = std::make_shared<service::RoleMenuService>(repo);
  svc.SettingService = std::make_shared<service::SettingService>(repo, help, cfg);
  svc.SiswaUjianPesertaService = std::make_shared<service::SiswaUjianPesertaService>(repo, help);
  svc.SiswaUjianService = std::make_shared<service::SiswaUjianService>(repo, help);
  svc.UserService = std::make_shared<service::UserService>(repo);
  svc.SoalService = service::NewSoalService(repo, help, cfg);
  svc.JadwalService = std::make_shared<service::JadwalService>(repo, help);
  svc.JadwalPesertaMasterService = std::make_shared<service::JadwalPesertaMasterService>(repo);
  svc.EventService = std::make_shared<service::EventService>(repo);
  svc.SesiScheduleService = std::make_shared<service::SesiScheduleService>(repo, help);
  svc.TokenService = std::make_shared<service::TokenService>(repo, help);
  svc.RoomService = std::make_shared<service::RoomService>(repo);
  svc.StudentCardService = std::make_shared<service::StudentCardService>(repo, help);
  svc.PromptService = service::NewPrompt(repo, cfg);
  svc.HasilUjianExcelService = service::NewHasilUjianExcelService(repo, help);
  svc.LedgerPesertaService = service::NewLedgerPesertaService(repo, help);
  svc.BanksoalSummaryService = service::NewBanksoalSummary(repo, help, cfg);
  svc.SoalSummaryService = service::NewSoalSummary(repo);
  svc.BanksoalBackupService = service::NewBanksoalBackupService(repo, help, cfg);
  // A full restore replaces administrators and grants: what the server holds
  // of them in its cache is read again, so a removed account stays out.
  svc.BackupService = service::NewBackupService(
      repo, help, cfg,
      [auth = svc.AuthService, roles = svc.RoleMenuService, settings = help.SettingSingletonHelper](
          const domain::Context& ctx, const std::vector<std::string>& old_users) {
        auth->ForgetUsers(ctx, old_users);
        if (roles->Init(ctx)) util::StdLog("[ID:1730622700] reloading role grants failed");
        if (settings->Load(ctx)) util::StdLog("[ID:1730622701] reloading settings failed");
      });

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

  // 9. The guards.
  const http::Middleware U = middleware::AuthenticateUser(svc);
  const middleware::GuardFactory Z = middleware::AuthorizationCheck(svc);
  const http::Middleware P = middleware::AuthenticatePeserta(svc);
  const http::Middleware B = middleware::AuthenticateBrowser(help);

  // 10. Static mounts.
  app.Use("/", http::EmbeddedStatic("/", "stu", cfg.Server.ServerAssetCache));
  app.Use("/adm", http::EmbeddedStatic("/adm", "adm", cfg.Server.ServerAssetCache));
  // The change log of used banks lives in "violation" and is never served.
  app.Use("/wormhole", http::FolderDownload("/wormhole", cfg.Storage.Path, {"violation"}, cfg.Server.ServerAssetCache));

  // 11. Routes, in their fixed order.
  api::NewAuth(app, svc, U, B);         // 1
  api::NewSoal(app, svc, U, Z);         // 2
  api::NewBanksoal(app, svc, U, Z);     // 3
  api::NewJadwal(app, svc, U, Z);       // 4
  api::NewJadwalPeserta(app, svc, U, Z);  // 5
  api::NewEventUjian(app, svc, U, Z);   // 6
  api::NewStudentCard(app, svc, U, Z);  // 6, with the event routes
  api::NewGroup(app, svc, U, Z);        // 7
  api::NewAuthPeserta(app, svc, P);     // 8
  api::NewUjian(app, svc, P);           // 9
  api::NewMatpel(app, svc, U, Z);       // 10
  api::NewCompetence(app, svc, U, Z);   // 11
  api::NewCompetenceItem(app, svc, U, Z);  // 12
  api::NewPeserta(app, svc, U, Z);      // 13
  api::NewJurusan(app, svc, U, Z);      // 14
  app.Get("/api/v1/agamas-select", {U}, api::AgamaSelect(svc));  // 15
  api::NewUser(app, svc, U, Z);         // 16
  api::NewMedia(app, svc, U);           // 17
  api::NewHasilUjianExcel(app, svc, U, Z);  // 18, before the result routes
  api::NewHasilUjian(app, svc, U, Z);   // 18
  api::NewEvaluation(app, svc, U, Z);   // 19
  api::NewSetting(app, svc, cfg, U);    // 20
  api::NewBanksoalSummary(app, svc, U, Z);  // 21
  api::NewSoalSummary(app, svc, U, Z);      // 22
  api::NewLedgerPeserta(app, svc, U, Z);  // 23
  api::NewToken(app, svc, U, Z);        // 24
  api::NewSiswaUjian(app, svc, U, Z);   // 25
  api::NewMenu(app, svc, U, Z);         // 26
  api::NewRoleMenu(app, svc, U, Z);     // 27
  api::NewDevice(app, svc, U, Z);       // 28
  const auto hub = api::NewConnection(app, repo, help, svc, cfg, B, P);  // 29
  api::NewMatrix(app, svc);       // 30
  api::NewGroupMember(app, svc, U, Z);  // 31
  api::NewSesiSchedule(app, svc, U, Z);  // 32
  api::NewRoom(app, svc, U, Z);         // 33
  api::NewRoomMember(app, svc, U, Z);   // 34
  api::NewInfoFeature(app, svc);  // 36
  api::NewPrompt(app, svc, U, Z);    // 37
  api::NewShortcut(app, svc, U, Z);  // 38
  api::NewBackup(app, svc, U, Z);

  // 12. Banner.
  util::GoQuorvane();

  // 13. Role-menu grants into the general cache.
  if (svc.RoleMenuService->Init(domain::Context::Background())) Fatal("error initialize authorization checking");

  // 14. Every setting into the general cache.
  if (help.SettingSingletonHelper->Load(domain::Context::Background())) Fatal("error loading settings into singleton");
  svc.AuthPesertaService->CheckClientRules(domain::Context::Background());

  // 15. Serve.
  http::ServerSettings ss;
  ss.host = cfg.Server.Host;
  ss.port = cfg.Server.Port;
  ss.behind_proxy = cfg.Server.BehindProxy;
  ss.proxy_header = cfg.Server.ProxyIpHeader;
  ss.write_buffer = static_cast<std::size_t>(cfg.Server.WriteBufferSize);
  ss.header_limit = static_cast<std::size_t>(cfg.Server.HeaderLimit);
  ss.body_limit = static_cast<std::size_t>(cfg.Server.BodyLimit);
  ss.upload_limit = static_cast<std::size_t>(cfg.Server.UploadLimit);
  ss.archive_limit = static_cast<std::size_t>(cfg.Server.RestoreLimit);
  ss.read_timeout = static_cast<int>(cfg.Server.ReadTimeout);
  ss.write_timeout = static_cast<int>(cfg.Server.WriteTimeout);
  ss.max_connections = static_cast<std::size_t>(cfg.Server.MaxConnections);
  ss.max_connections_per_ip = static_cast<std::size_t>(cfg.Server.MaxConnectionsPerIp);
  // Handlers block on the database: a worker for every pooled connection, so
  // a larger pool is used in full.
  ss.workers = static_cast<int>(std::clamp<long long>(cfg.Database.ConnMaxOpenSize, 64, 1024));
  auto err = app.Listen(ss);
  helper::CancelAllChatCalls();
  if (!err.empty()) Fatal("error when run server:  " + err);
  return 0;
}
