/*
 * Assembles the whole HTTP surface. It builds the guards once, mounts the static and download
 * folders, then lets each route group register itself with the guards it needs. Registration order
 * matters, since the router tries routes in that order. The connection group yields the hub, which
 * is handed back to the caller.
 */
#include "api/routes.hpp"

#include "api/agama.hpp"
#include "api/auth.hpp"
#include "api/auth_peserta.hpp"
#include "api/backup.hpp"
#include "api/banksoal.hpp"
#include "api/banksoal_summary.hpp"
#include "api/competence.hpp"
#include "api/competence_item.hpp"
#include "api/connection.hpp"
#include "api/device.hpp"
#include "api/evaluation.hpp"
#include "api/event.hpp"
#include "api/group.hpp"
#include "api/group_member.hpp"
#include "api/hasil_ujian.hpp"
#include "api/hasil_ujian_excel.hpp"
#include "api/info_feature.hpp"
#include "api/jadwal.hpp"
#include "api/jadwal_peserta.hpp"
#include "api/jurusan.hpp"
#include "api/ledger_peserta.hpp"
#include "api/matpel.hpp"
#include "api/matrix.hpp"
#include "api/media.hpp"
#include "api/menu.hpp"
#include "api/peserta.hpp"
#include "api/prompt.hpp"
#include "api/role_menu.hpp"
#include "api/room.hpp"
#include "api/room_member.hpp"
#include "api/sesi_schedule.hpp"
#include "api/setting.hpp"
#include "api/shortcut.hpp"
#include "api/siswa_ujian.hpp"
#include "api/soal.hpp"
#include "api/soal_summary.hpp"
#include "api/student_card.hpp"
#include "api/token.hpp"
#include "api/ujian.hpp"
#include "api/user.hpp"
#include "http/static.hpp"
#include "middleware/guards.hpp"

namespace api {

// Call it once the services are filled in, since route functions such as NewMatpel take their
// service out of the container while registering.
std::shared_ptr<service::HubService> NewRoutes(http::App& app, const container::Repository& repo,
                                               const container::Helper& help, const container::Service& svc,
                                               const config::Config& cfg) {
  // The guards are locals, gone when this function returns, so a route has to keep its own copy
  // and not a reference. U admits users, P participants and B browsers, while Z makes a further
  // guard from a code.
  const http::Middleware U = middleware::AuthenticateUser(svc);
  const middleware::GuardFactory Z = middleware::AuthorizationCheck(svc);
  const http::Middleware P = middleware::AuthenticatePeserta(svc);
  const http::Middleware B = middleware::AuthenticateBrowser(help);

  // Both mounts serve files built into the program, one set at the root and one under "/adm", with
  // the same cache setting.
  app.Use("/", http::EmbeddedStatic("/", "stu", cfg.Server.ServerAssetCache));
  app.Use("/adm", http::EmbeddedStatic("/adm", "adm", cfg.Server.ServerAssetCache));
  // The change log of used banks lives in "violation" and is never served.
  app.Use("/wormhole", http::FolderDownload("/wormhole", cfg.Storage.Path, {"violation"}, cfg.Server.ServerAssetCache));

  // The router tries routes in this order.
  NewAuth(app, svc, U, B);
  NewSoal(app, svc, U, Z);
  NewBanksoal(app, svc, U, Z);
  NewJadwal(app, svc, U, Z);
  NewJadwalPeserta(app, svc, U, Z);
  NewEventUjian(app, svc, U, Z);
  NewStudentCard(app, svc, U, Z);
  NewGroup(app, svc, U, Z);
  // This group and the next receive the participant guard in place of the user guard, so a user
  // login is not what opens them.
  NewAuthPeserta(app, svc, P);
  NewUjian(app, svc, P);
  NewMatpel(app, svc, U, Z);
  NewCompetence(app, svc, U, Z);
  NewCompetenceItem(app, svc, U, Z);
  NewPeserta(app, svc, U, Z);
  NewJurusan(app, svc, U, Z);
  // No guard factory is passed here, so these routes cannot ask for a code.
  NewAgama(app, svc, U);
  NewUser(app, svc, U, Z);
  NewMedia(app, svc, U);
  // "/api/v1/hasil-ujians/excel" before "/api/v1/hasil-ujians/:id".
  NewHasilUjianExcel(app, svc, U, Z);
  // Registered second on purpose: tried first, its ":id" would match "excel" as an id.
  NewHasilUjian(app, svc, U, Z);
  NewEvaluation(app, svc, U, Z);
  NewSetting(app, svc, cfg, U);
  NewBanksoalSummary(app, svc, U, Z);
  NewSoalSummary(app, svc, U, Z);
  NewLedgerPeserta(app, svc, U, Z);
  NewToken(app, svc, U, Z);
  NewSiswaUjian(app, svc, U, Z);
  NewMenu(app, svc, U, Z);
  NewRoleMenu(app, svc, U, Z);
  NewDevice(app, svc, U, Z);
  // The one group that returns something; it also takes the repository, helpers and configuration,
  // and both the browser and participant guards.
  auto hub = NewConnection(app, repo, help, svc, cfg, B, P);
  // Gets no guard at all, as does NewInfoFeature below.
  NewMatrix(app, svc);
  NewGroupMember(app, svc, U, Z);
  NewSesiSchedule(app, svc, U, Z);
  NewRoom(app, svc, U, Z);
  NewRoomMember(app, svc, U, Z);
  NewInfoFeature(app, svc);
  NewPrompt(app, svc, U, Z);
  NewShortcut(app, svc, U, Z);
  NewBackup(app, svc, U, Z);
  // Shared ownership lets the caller keep the hub alive after registration.
  return hub;
}

}  // namespace api
