/*
 * Builds the program's object graph from the configuration and derives the HTTP server's settings.
 * The order of calls follows the parameters: OpenPool gives the pool, NewRepositories wraps it,
 * NewHelpers needs the repositories, and NewServices needs both. OpenPool and NewHelpers can fail
 * and return a Result, while the other two return their struct directly. The worker count comes
 * from one function, used both for the server's threads and for the share of them that image
 * decodes may hold, so the two stay in step.
 */
#include "container/wiring.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "component/cache.hpp"
#include "component/db.hpp"
#include "component/login_ends.hpp"
#include "helper/evaluate.hpp"
#include "helper/readers.hpp"
#include "helper/setting_singleton.hpp"
#include "helper/storage.hpp"
#include "helper/token.hpp"
#include "repository/access_token.hpp"
#include "repository/agama.hpp"
#include "repository/backup.hpp"
#include "repository/banksoal.hpp"
#include "repository/banksoal_chain.hpp"
#include "repository/banksoal_summary.hpp"
#include "repository/check_answer.hpp"
#include "repository/competence.hpp"
#include "repository/device.hpp"
#include "repository/event.hpp"
#include "repository/group.hpp"
#include "repository/group_member.hpp"
#include "repository/hasil_ujian.hpp"
#include "repository/info_feature.hpp"
#include "repository/jadwal.hpp"
#include "repository/jawaban_peserta.hpp"
#include "repository/jawaban_soal.hpp"
#include "repository/jurusan.hpp"
#include "repository/matpel.hpp"
#include "repository/media.hpp"
#include "repository/menu.hpp"
#include "repository/peserta.hpp"
#include "repository/prompt.hpp"
#include "repository/role_menu.hpp"
#include "repository/room.hpp"
#include "repository/room_member.hpp"
#include "repository/sesi_schedule.hpp"
#include "repository/setting.hpp"
#include "repository/shortcut.hpp"
#include "repository/siswa_ujian.hpp"
#include "repository/soal.hpp"
#include "repository/soal_summary.hpp"
#include "repository/token.hpp"
#include "repository/tool.hpp"
#include "repository/trash.hpp"
#include "repository/user.hpp"
#include "service/agama.hpp"
#include "service/auth.hpp"
#include "service/auth_peserta.hpp"
#include "service/backup.hpp"
#include "service/banksoal.hpp"
#include "service/banksoal_backup.hpp"
#include "service/banksoal_import.hpp"
#include "service/banksoal_summary.hpp"
#include "service/competence.hpp"
#include "service/competence_item.hpp"
#include "service/device.hpp"
#include "service/evaluation.hpp"
#include "service/event.hpp"
#include "service/group.hpp"
#include "service/group_member.hpp"
#include "service/hasil_ujian.hpp"
#include "service/hasil_ujian_excel.hpp"
#include "service/hasil_ujian_peserta.hpp"
#include "service/info_feature.hpp"
#include "service/jadwal.hpp"
#include "service/jadwal_peserta.hpp"
#include "service/jadwal_peserta_master.hpp"
#include "service/jawaban_peserta.hpp"
#include "service/jurusan.hpp"
#include "service/ledger_peserta.hpp"
#include "service/matpel.hpp"
#include "service/media.hpp"
#include "service/menu.hpp"
#include "service/peserta.hpp"
#include "service/prompt.hpp"
#include "service/role_menu.hpp"
#include "service/room.hpp"
#include "service/sesi_schedule.hpp"
#include "service/setting.hpp"
#include "service/shortcut.hpp"
#include "service/siswa_ujian.hpp"
#include "service/siswa_ujian_peserta.hpp"
#include "service/soal.hpp"
#include "service/soal_summary.hpp"
#include "service/student_card.hpp"
#include "service/token.hpp"
#include "service/user.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"

namespace container {

// Opens the pool and then compares clocks through it, so a caller receives a pool only when both
// steps succeed. Each failure gets its own prefix, which tells a connection problem from a time
// zone problem in the log.
domain::Result<std::shared_ptr<db::Pool>> OpenPool(const config::Config& cfg) {
  db::PoolOptions po;
  po.host = cfg.Database.Host;
  po.port = cfg.Database.Port;
  po.name = cfg.Database.Name;
  po.user = cfg.Database.User;
  po.password = cfg.Database.Pass;
  // Uses the zone that SettleLocalZone returns rather than the raw DB_TZ text, so that the process
  // and the database sessions agree; CheckLocalTime below tests the outcome.
  po.time_zone = util::SettleLocalZone(cfg.Database.Tz);
  // The configuration holds plain numbers and the unit is fixed here: 30 means thirty minutes. An
  // unset variable arrives as 0.
  po.max_lifetime = std::chrono::minutes(cfg.Database.ConnMaxLifetime);
  po.max_idle_time = std::chrono::minutes(cfg.Database.ConnMaxIdleTime);
  po.max_idle = cfg.Database.ConnMaxIdleSize;
  po.max_open = cfg.Database.ConnMaxOpenSize;
  // The tables every pupil's road through an exam morning reads or writes.
  po.warm_tables = {"pesertas", "devices",       "jadwals",   "siswa_ujians", "jawaban_pesertas",
                    "groups",   "group_members", "banksoals", "matpels",      "tokens",
                    "soals",    "jawaban_soals", "competences", "paper_input_versions"};
  auto pool = db::GetDatabaseConnection(po);
  if (!pool.ok()) return domain::Error::New("failed open connection to db:  " + pool.err.Text());
  // Needs a live connection, so it has to follow the check above; pool.value must not be
  // dereferenced before ok() has been tested.
  if (auto err = db::CheckLocalTime(*pool.value))
    return domain::Error::New("local time differs from the database's:  " + err.Text());
  return pool.value;
}

// Creates one object per member, with the same pool shared by all that use the database. The
// assignments do not read one another, so their order is free. Nothing here returns an error.
Repository NewRepositories(const std::shared_ptr<db::Pool>& pool, const config::Config& cfg) {
  Repository repo;
  repo.AccessTokenRepository = repository::NewAccessTokenRepository(pool);
  repo.AgamaRepository = repository::NewAgamaRepository(pool);
  repo.BanksoalRepository = repository::NewBanksoalRepository(pool);
  repo.BanksoalChainRepository = repository::NewBanksoalChainRepository(pool);
  repo.CheckAnswerRepository = repository::NewCheckAnswerRepository(pool);
  repo.CompetenceRepository = repository::NewCompetenceRepository(pool);
  // Hands out the pool itself for code that needs it directly; this shares ownership and opens
  // nothing new.
  repo.DbRepository = pool;
  repo.GroupRepository = repository::NewGroupRepository(pool);
  repo.GroupMemberRepository = repository::NewGroupMemberRepository(pool);
  repo.DeviceRepository = repository::NewDeviceRepository(pool);
  repo.HasilUjianRepository = repository::NewHasilUjianRepository(pool);
  repo.InfoFeatureRepository = repository::NewInfoFeatureRepository(pool);
  repo.ShortcutRepository = repository::NewShortcutRepository(pool);
  // Takes only the configuration, so it has no access to the pool.
  repo.TrashRepository = repository::NewTrashRepository(cfg);
  repo.JawabanPesertaRepository = repository::NewJawabanPesertaRepository(pool, cfg);
  repo.JawabanSoalRepository = repository::NewJawabanSoalRepository(pool, cfg);
  repo.JurusanRepository = repository::NewJurusanRepository(pool);
  repo.MatpelRepository = repository::NewMatpelRepository(pool);
  repo.MediaRepository = repository::NewMediaRepository(pool);
  repo.MenuRepository = repository::NewMenuRepository(pool);
  repo.PesertaRepository = repository::NewPesertaRepository(pool);
  repo.PromptRepository = repository::NewPromptRepository(pool);
  repo.RoleMenuRepository = repository::NewRoleMenuRepository(pool);
  repo.SettingRepository = repository::NewSettingRepository(pool);
  repo.SiswaUjianRepository = repository::NewSiswaUjianRepository(pool);
  repo.SoalRepository = repository::NewSoalRepository(pool, cfg);
  repo.ToolRepository = repository::NewToolRepository(pool, cfg);
  repo.UserRepository = repository::NewUserRepository(pool);
  repo.JadwalRepository = repository::NewJadwalRepository(pool);
  repo.JadwalPesertaRepository = repository::NewJadwalPesertaRepository(pool);
  repo.EventRepository = repository::NewEventRepository(pool);
  repo.SesiScheduleRepository = repository::NewSesiScheduleRepository(pool);
  repo.TokenRepository = repository::NewTokenRepository(pool);
  repo.RoomRepository = repository::NewRoomRepository(pool);
  repo.RoomMemberRepository = repository::NewRoomMemberRepository(pool);
  repo.BackupRepository = repository::NewBackupRepository(pool);
  repo.BanksoalSummaryRepository = repository::NewBanksoalSummaryRepository(pool);
  repo.SoalSummaryRepository = repository::NewSoalSummaryRepository(pool);
  // The exam cache gets 15 seconds and the general one below 360 days. With the long value, exam
  // data could be served long after it changed unless someone removed it.
  repo.CacheExamRepository = std::make_shared<component::ShardedCache>(std::chrono::seconds(15));
  repo.CacheGeneralRepository = std::make_shared<component::ShardedCache>(std::chrono::hours(24 * 360));
  // One shared object joins both sides: the code that ends a login and the listener that wants to
  // hear of it must use this same instance.
  repo.LoginEnds = std::make_shared<component::LoginEnds>();
  return repo;
}

namespace {

// Handlers block on the database: a worker for every pooled connection, so
// a larger pool is used in full.
std::size_t WorkerThreads(const config::Config& cfg) {
  // Clamping comes before the cast, so a negative setting cannot wrap to a huge unsigned number.
  // An unset pool size of 0 gives 64 workers, 200 gives 200, and 5000 gives 1024. The template
  // argument is spelled out because the setting is long long and the bounds are int literals.
  return static_cast<std::size_t>(std::clamp<long long>(cfg.Database.ConnMaxOpenSize, 64, 1024));
}

// Image decodes waiting for their turn hold workers too: three quarters of
// them, so that a class's photos sent at once (forty and more) wait there,
// while answers keep a quarter, as many as the pool a school's server runs
// (twice its cores). More workers only for the photos would cost every
// connected pupil memory (their stacks) and the exam's requests their turns.
std::size_t DecodeThreads(std::size_t workers) { return workers * 3 / 4; }

}  // namespace

// Builds the helpers on top of the repositories. On failure the half-filled struct is dropped and
// only the error goes back, so a caller never sees a Helper with a null reader.
domain::Result<Helper> NewHelpers(const Repository& repo, const config::Config& cfg) {
  Helper help;
  help.SettingSingletonHelper = std::make_shared<helper::SettingSingletonHelper>(repo);
  // With the minimum of 64 workers this passes 48, leaving 16 that decodes cannot hold; with 200
  // it passes 150 and leaves 50.
  help.StorageHelper = std::make_shared<helper::StorageHelper>(cfg, DecodeThreads(WorkerThreads(cfg)));
  // The loader accepts only positive values for this setting and otherwise keeps its default, so
  // the cast to unsigned does not wrap. The same figure goes to the three readers below.
  const auto max_decoded = static_cast<std::uint64_t>(cfg.Storage.ImageDecodeMemory);
  help.WordProcessingHelper = helper::NewWordProcessing(max_decoded);
  help.HTMLProcessingHelper = helper::NewHTMLProcessing(max_decoded);
  help.ZIPProcessingHelper = helper::NewZIPProcessing(max_decoded);
  auto godoc = helper::NewGodocProcessing(cfg);
  // Must come before godoc.value is used. The error is passed on unchanged, so the caller adds any
  // context it wants.
  if (!godoc.ok()) return godoc.err;
  help.GodocProcessingHelper = godoc.value;
  help.TokenHelper = std::make_shared<helper::TokenHelper>(repo);
  help.EvaluationHelper = helper::NewEvaluateHelper(repo);
  return help;
}

// Builds every service from the finished lower layers. Most lines are independent of each other;
// the exception is BackupService, which copies pointers to services made earlier and therefore
// stands last.
Service NewServices(const Repository& repo, const Helper& help, const config::Config& cfg) {
  Service svc;
  svc.AgamaService = std::make_shared<service::AgamaService>(repo);
  // Has to be assigned before BackupService, whose callback copies this pointer.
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
  // Takes no arguments, so it cannot reach the repositories, helpers or configuration.
  svc.MatrixService = std::make_shared<service::MatrixService>();
  svc.MediaService = service::NewMediaService(repo, help, cfg);
  svc.MenuService = std::make_shared<service::MenuService>(repo);
  svc.PesertaService = std::make_shared<service::PesertaService>(repo, help);
  // Has to be assigned before BackupService too, for the same reason as AuthService.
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
        // The three captured pointers are copied when the lambda is created, not when it runs. If
        // BackupService were built before AuthService or RoleMenuService, the copy would be null
        // and this call would crash after a restore. Holding copies also keeps the objects alive
        // as long as the callback. old_users comes from the caller of the callback.
        auth->ForgetUsers(ctx, old_users);
        // Init returns something that tests true on failure. It is logged and not passed on, so
        // the settings are still reloaded below when the grants could not be.
        if (roles->Init(ctx)) util::StdLog("[ID:1730622700] reloading role grants failed");
        // The same shared helper that the services were given is reloaded in place; replacing it
        // with a new object would leave them with the old one.
        if (settings->Load(ctx)) util::StdLog("[ID:1730622701] reloading settings failed");
      });
  return svc;
}

// Translates the configuration into the HTTP layer's own struct, so that layer does not depend on
// the config types. It expects a record filled by FromEnvironment, which keeps the sizes cast to
// unsigned here from being negative.
http::ServerSettings ServerSettingsOf(const config::Config& cfg) {
  http::ServerSettings ss;
  ss.host = cfg.Server.Host;
  ss.port = cfg.Server.Port;
  ss.behind_proxy = cfg.Server.BehindProxy;
  ss.proxy_header = cfg.Server.ProxyIpHeader;
  ss.write_buffer = static_cast<std::size_t>(cfg.Server.WriteBufferSize);
  // Already capped by the loader at 60 KiB, whatever the environment asked for.
  ss.header_limit = static_cast<std::size_t>(cfg.Server.HeaderLimit);
  ss.body_limit = static_cast<std::size_t>(cfg.Server.BodyLimit);
  ss.upload_limit = static_cast<std::size_t>(cfg.Server.UploadLimit);
  // The names differ on the two sides: archive_limit is the restore routes' limit.
  ss.archive_limit = static_cast<std::size_t>(cfg.Server.RestoreLimit);
  // Whole seconds, as in the configuration; no unit is converted here.
  ss.read_timeout = static_cast<int>(cfg.Server.ReadTimeout);
  ss.write_timeout = static_cast<int>(cfg.Server.WriteTimeout);
  ss.max_connections = static_cast<std::size_t>(cfg.Server.MaxConnections);
  // 0 is a valid value and means no cap per address, so it must be passed through and not replaced
  // by a default.
  ss.max_connections_per_ip = static_cast<std::size_t>(cfg.Server.MaxConnectionsPerIp);
  ss.public_body_limit = static_cast<std::size_t>(cfg.Server.PublicBodyLimit);
  ss.body_memory_limit = static_cast<std::size_t>(cfg.Server.BodyMemoryLimit);
  ss.body_caller_limit = static_cast<std::size_t>(cfg.Server.BodyCallerLimit);
  ss.header_memory_limit = static_cast<std::size_t>(cfg.Server.HeaderMemoryLimit);
  // Comes from the storage section, so the server and the storage code work from the same image
  // size setting.
  ss.image_bytes = static_cast<std::size_t>(cfg.Storage.ImageMaxBytes);
  ss.request_timeout = static_cast<int>(cfg.Server.RequestTimeout);
  // Calls the same function as NewHelpers. A separate number here would break the three-quarters
  // split between decodes and other requests.
  ss.workers = static_cast<int>(WorkerThreads(cfg));
  return ss;
}

}  // namespace container
