/*
 * Groups the program's shared objects into three layers of shared pointers: data access, helpers
 * and services. The wiring code fills them in that order, because helpers are built from the
 * Repository, and services from the Repository and mostly the Helper too. The classes are just
 * declared here, which is enough to hold a shared_ptr, so including this header does not pull in
 * theirs. A new entry needs a declaration, a member and an assignment in the wiring; without the
 * last, the pointer stays null and nothing fails at compile time.
 */
#pragma once
// The three shared containers, built once at start-up (container/wiring.hpp)
// and read by everything.
#include <memory>

namespace db { class Pool; }
namespace component {
// These two live in component, not repository, although the Repository struct below carries them.
class CacheRepository;
class LoginEnds;
}  // namespace component
namespace config { struct Config; }
namespace repository {
// Code that calls a method through one of these pointers must include the class's own header; the
// declaration alone gives an incomplete type.
class AccessTokenRepository;
class AgamaRepository;
class BackupRepository;
class BanksoalRepository;
class BanksoalChainRepository;
class CheckAnswerRepository;
class CompetenceRepository;
class GroupRepository;
class GroupMemberRepository;
class DeviceRepository;
class HasilUjianRepository;
class InfoFeatureRepository;
class JawabanSoalRepository;
class JurusanRepository;
class MatpelRepository;
class MediaRepository;
class MenuRepository;
class PesertaRepository;
class RoleMenuRepository;
class SettingRepository;
class SiswaUjianRepository;
class TrashRepository;
class JawabanPesertaRepository;
class SoalRepository;
class UserRepository;
class ShortcutRepository;
class JadwalRepository;
class JadwalPesertaRepository;
class EventRepository;
class SesiScheduleRepository;
class TokenRepository;
class RoomRepository;
class RoomMemberRepository;
class PromptRepository;
class ToolRepository;
class BanksoalSummaryRepository;
class SoalSummaryRepository;
}  // namespace repository
namespace helper {
// DocumentReader is the one type behind four members of Helper, one for each document form.
class DocumentReader;
class EvaluateHelper;
class SettingSingletonHelper;
class StorageHelper;
class TokenHelper;
}  // namespace helper
namespace service {
// The wiring file includes the full service headers, as creating the objects needs complete types.
// shared_ptr remembers how to delete its object from that moment, so destroying a Service
// elsewhere works with these declarations alone.
class AgamaService;
class AuthService;
class AuthPesertaService;
class BackupService;
class BanksoalBackupService;
class BanksoalService;
class BanksoalImportService;
class CompetenceService;
class CompetenceItemService;
class GroupService;
class GroupMemberService;
class DeviceService;
class EvaluationService;
class HasilUjianService;
class HasilUjianPesertaService;
class HasilUjianExcelService;
class LedgerPesertaService;
class InfoFeatureService;
class JadwalPesertaService;
class JawabanPesertaService;
class JurusanService;
class MatpelService;
class MatrixService;
class MediaService;
class MenuService;
class PesertaService;
class RoleMenuService;
class SettingService;
class SiswaUjianPesertaService;
class SiswaUjianService;
class UserService;
class ShortcutService;
class SoalService;
class JadwalService;
class JadwalPesertaMasterService;
class EventService;
class SesiScheduleService;
class TokenService;
class RoomService;
class StudentCardService;
class PromptService;
class BanksoalSummaryService;
class SoalSummaryService;
}  // namespace service

namespace container {

// Copying this struct copies pointers, not objects: every copy reaches the same repositories,
// caches and pool. Members have the same names as their classes, so the namespace in each template
// argument is needed to name the type.
struct Repository {
  std::shared_ptr<repository::AccessTokenRepository> AccessTokenRepository;
  std::shared_ptr<repository::AgamaRepository> AgamaRepository;
  std::shared_ptr<repository::BanksoalRepository> BanksoalRepository;
  std::shared_ptr<repository::BanksoalChainRepository> BanksoalChainRepository;
  // Same type as CacheExamRepository but built with a far longer duration, 24 * 360 hours against
  // 15 seconds. Swapping the two would compile and quietly change how long entries are meant to
  // last.
  std::shared_ptr<component::CacheRepository> CacheGeneralRepository;
  std::shared_ptr<repository::CheckAnswerRepository> CheckAnswerRepository;
  std::shared_ptr<component::CacheRepository> CacheExamRepository;
  // Told of every ended pupil login after its commit (the websocket hub closes its sockets); may be empty.
  std::shared_ptr<component::LoginEnds> LoginEnds;
  std::shared_ptr<repository::CompetenceRepository> CompetenceRepository;
  std::shared_ptr<repository::GroupRepository> GroupRepository;
  std::shared_ptr<repository::GroupMemberRepository> GroupMemberRepository;
  // The connection pool itself, not a wrapper: the same pool that is handed to the repositories
  // built on the database.
  std::shared_ptr<db::Pool> DbRepository;
  std::shared_ptr<repository::DeviceRepository> DeviceRepository;
  std::shared_ptr<repository::HasilUjianRepository> HasilUjianRepository;
  std::shared_ptr<repository::InfoFeatureRepository> InfoFeatureRepository;
  std::shared_ptr<repository::JawabanSoalRepository> JawabanSoalRepository;
  std::shared_ptr<repository::JurusanRepository> JurusanRepository;
  std::shared_ptr<repository::MatpelRepository> MatpelRepository;
  std::shared_ptr<repository::MediaRepository> MediaRepository;
  std::shared_ptr<repository::MenuRepository> MenuRepository;
  std::shared_ptr<repository::PesertaRepository> PesertaRepository;
  std::shared_ptr<repository::RoleMenuRepository> RoleMenuRepository;
  std::shared_ptr<repository::SettingRepository> SettingRepository;
  std::shared_ptr<repository::SiswaUjianRepository> SiswaUjianRepository;
  std::shared_ptr<repository::SoalRepository> SoalRepository;
  std::shared_ptr<repository::UserRepository> UserRepository;
  std::shared_ptr<repository::ShortcutRepository> ShortcutRepository;
  // Built from the configuration alone, without the pool.
  std::shared_ptr<repository::TrashRepository> TrashRepository;
  std::shared_ptr<repository::JawabanPesertaRepository> JawabanPesertaRepository;
  // Exam scheduling.
  std::shared_ptr<repository::JadwalRepository> JadwalRepository;
  std::shared_ptr<repository::JadwalPesertaRepository> JadwalPesertaRepository;
  std::shared_ptr<repository::EventRepository> EventRepository;
  std::shared_ptr<repository::SesiScheduleRepository> SesiScheduleRepository;
  std::shared_ptr<repository::TokenRepository> TokenRepository;
  std::shared_ptr<repository::RoomRepository> RoomRepository;
  std::shared_ptr<repository::RoomMemberRepository> RoomMemberRepository;
  std::shared_ptr<repository::PromptRepository> PromptRepository;
  std::shared_ptr<repository::ToolRepository> ToolRepository;
  // Backups.
  std::shared_ptr<repository::BackupRepository> BackupRepository;
  // Bank and question statistics.
  std::shared_ptr<repository::BanksoalSummaryRepository> BanksoalSummaryRepository;
  std::shared_ptr<repository::SoalSummaryRepository> SoalSummaryRepository;
};

// Built after Repository and before Service. Most services take the whole struct, so a member has
// to be set before NewServices runs.
struct Helper {
  // The member name differs from its class, EvaluateHelper.
  std::shared_ptr<helper::EvaluateHelper> EvaluationHelper;
  // The callback given to BackupService keeps this same object and calls Load on it after a full
  // restore.
  std::shared_ptr<helper::SettingSingletonHelper> SettingSingletonHelper;
  std::shared_ptr<helper::StorageHelper> StorageHelper;
  // The question-document readers (helper/readers.hpp).
  std::shared_ptr<helper::DocumentReader> WordProcessingHelper;
  // The one reader whose construction can fail; NewHelpers then returns the error and no Helper at
  // all.
  std::shared_ptr<helper::DocumentReader> GodocProcessingHelper;
  // The readers share one pointer type, so the compiler cannot notice if two of them are assigned
  // the wrong way round.
  std::shared_ptr<helper::DocumentReader> HTMLProcessingHelper;
  std::shared_ptr<helper::DocumentReader> ZIPProcessingHelper;
  std::shared_ptr<helper::TokenHelper> TokenHelper;
};

// The top layer, built last. A service that another one needs at construction must be assigned
// earlier in NewServices; the order of the members here does not matter for that.
struct Service {
  std::shared_ptr<service::AgamaService> AgamaService;
  // Also held by the restore callback of BackupService, so the object lives at least as long as
  // that callback.
  std::shared_ptr<service::AuthService> AuthService;
  std::shared_ptr<service::AuthPesertaService> AuthPesertaService;
  std::shared_ptr<service::BanksoalService> BanksoalService;
  std::shared_ptr<service::BanksoalImportService> BanksoalImportService;
  std::shared_ptr<service::CompetenceService> CompetenceService;
  std::shared_ptr<service::CompetenceItemService> CompetenceItemService;
  std::shared_ptr<service::GroupService> GroupService;
  std::shared_ptr<service::GroupMemberService> GroupMemberService;
  std::shared_ptr<service::DeviceService> DeviceService;
  std::shared_ptr<service::EvaluationService> EvaluationService;
  std::shared_ptr<service::HasilUjianService> HasilUjianService;
  std::shared_ptr<service::HasilUjianPesertaService> HasilUjianPesertaService;
  std::shared_ptr<service::InfoFeatureService> InfoFeatureService;
  // A different class from JadwalPesertaMasterService below; this one is also given the
  // configuration.
  std::shared_ptr<service::JadwalPesertaService> JadwalPesertaService;
  std::shared_ptr<service::JawabanPesertaService> JawabanPesertaService;
  std::shared_ptr<service::JurusanService> JurusanService;
  std::shared_ptr<service::MatpelService> MatpelService;
  // The only service built without repositories, helpers or configuration.
  std::shared_ptr<service::MatrixService> MatrixService;
  std::shared_ptr<service::MediaService> MediaService;
  std::shared_ptr<service::MenuService> MenuService;
  std::shared_ptr<service::PesertaService> PesertaService;
  // Also held by the restore callback, which runs Init again to reload the role grants.
  std::shared_ptr<service::RoleMenuService> RoleMenuService;
  std::shared_ptr<service::SettingService> SettingService;
  std::shared_ptr<service::SiswaUjianPesertaService> SiswaUjianPesertaService;
  std::shared_ptr<service::SiswaUjianService> SiswaUjianService;  // administrators' view
  std::shared_ptr<service::UserService> UserService;
  std::shared_ptr<service::ShortcutService> ShortcutService;
  std::shared_ptr<service::SoalService> SoalService;
  // Exam scheduling.
  std::shared_ptr<service::JadwalService> JadwalService;
  std::shared_ptr<service::JadwalPesertaMasterService> JadwalPesertaMasterService;
  std::shared_ptr<service::EventService> EventService;
  std::shared_ptr<service::SesiScheduleService> SesiScheduleService;
  std::shared_ptr<service::TokenService> TokenService;
  std::shared_ptr<service::RoomService> RoomService;
  std::shared_ptr<service::StudentCardService> StudentCardService;
  std::shared_ptr<service::PromptService> PromptService;
  // Result workbooks and the participants' ledger.
  std::shared_ptr<service::HasilUjianExcelService> HasilUjianExcelService;
  std::shared_ptr<service::LedgerPesertaService> LedgerPesertaService;
  // Bank and question statistics.
  std::shared_ptr<service::BanksoalSummaryService> BanksoalSummaryService;
  std::shared_ptr<service::SoalSummaryService> SoalSummaryService;
  // Backups.
  std::shared_ptr<service::BackupService> BackupService;
  // Built like its neighbours from the three inputs; unlike BackupService it is given no restore
  // callback.
  std::shared_ptr<service::BanksoalBackupService> BanksoalBackupService;
};

}  // namespace container
