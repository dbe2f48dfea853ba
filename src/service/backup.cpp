/*
 * Writes the master data into one encrypted archive, puts such an archive back, lists the stored
 * ones and clears the exam data. A backup streams table after table through DocWriter into the
 * archive and then records a row with the row counts. A restore goes the other way: the archive is
 * checked, its document is parsed into Lists, the files are staged, and only then does one
 * transaction replace the tables. Cache reload and the move of the files follow the commit. The
 * list names in the document tie both directions together, so a key written by Backup must be the
 * one that Read and the restore steps use.
 */
#include "util/text.hpp"
#include "service/backup.hpp"

#include <ctime>
#include <unordered_map>

#include "domain/errors.hpp"
#include "dto/peserta.hpp"
#include "dto/room.hpp"
#include "helper/backup_archive.hpp"
#include "helper/backup_record.hpp"
#include "helper/storage.hpp"
#include "component/db.hpp"
#include "domain/tipe_soal.hpp"
#include "repository/backup.hpp"
#include "repository/banksoal.hpp"
#include "repository/check_answer.hpp"
#include "repository/competence.hpp"
#include "repository/device.hpp"
#include "repository/event.hpp"
#include "repository/group.hpp"
#include "repository/group_member.hpp"
#include "repository/hasil_ujian.hpp"
#include "repository/jadwal.hpp"
#include "repository/jawaban_peserta.hpp"
#include "repository/jawaban_soal.hpp"
#include "repository/jurusan.hpp"
#include "repository/matpel.hpp"
#include "repository/media.hpp"
#include "repository/peserta.hpp"
#include "repository/role_menu.hpp"
#include "repository/room.hpp"
#include "repository/room_member.hpp"
#include "repository/sesi_schedule.hpp"
#include "repository/siswa_ujian.hpp"
#include "repository/soal.hpp"
#include "repository/user.hpp"
#include "service/restore_list.hpp"
#include "util/disk.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace service {
namespace {

// Formats in the server's local time zone, not UTC, through the re-entrant localtime_r, which
// shares no static buffer between threads. A value such as "2024-01-02 03:04:05" takes 19
// characters and the terminator, so 32 bytes are enough.
std::string LocalDateTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Writes the document one table at a time: each list is read, written
// through the cipher and dropped before the next is read.
class DocWriter {
 public:
  // Keeps only a reference, so the writer must outlive this object. Backup meets that by making
  // the DocWriter a local of the callback that is handed the writer.
  explicit DocWriter(helper::BackupTextWriter& w) : w_(w) {}
  template <class T>
  domain::Error List(const char* key, const std::vector<T>& rows) {
    // The first list opens the document's object and later ones start with a comma. Lists a and b
    // with rows 1, 2 and none come out as {"a":[1,2] followed by ,"b":[] and then the brace from
    // End. The key goes in unescaped, so it must be plain text without quotes or backslashes.
    std::string head = first_ ? "{\"" : ",\"";
    first_ = false;
    head += key;
    head += "\":[";
    if (auto err = w_.Write(head)) return err;
    std::string chunk;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The comma hangs on the row index and not on whether chunk is empty, so the separator is
      // still written when the previous row has just been flushed.
      if (i) chunk += ',';
      chunk += helper::BackupRecordJson(rows[i]).dump();
      // Rows are gathered until the text passes 65536 bytes and then written in one go. This
      // bounds the memory for the JSON text to about that size plus one record, however long the
      // table is.
      if (chunk.size() > (1u << 16)) {
        if (auto err = w_.Write(chunk)) return err;
        chunk.clear();
      }
    }
    // Closes the array together with the rows still unwritten; for an empty table this is the bare
    // bracket that completes "[]".
    chunk += ']';
    return w_.Write(chunk);
  }
  // Must be called once, after the last List. With no list written the opening brace is missing
  // too, so the whole empty object is written here.
  domain::Error End() { return w_.Write(first_ ? "{}" : "}"); }

 private:
  helper::BackupTextWriter& w_;
  bool first_ = true;
};

class backupService final : public BackupService {
 public:
  backupService(container::Repository repo, container::Helper help, config::Config cfg, CacheReload reload)
      : repo_(std::move(repo)), help_(std::move(help)), cfg_(std::move(cfg)), reload_(std::move(reload)) {}

  domain::Result<std::vector<BackupData>> Index(const domain::Context& ctx) override {
    auto rows = repo_.BackupRepository->Find(ctx);
    if (!rows.ok()) return util::Logged(ctx, "[ID:201216-1-337123]", rows.err);
    std::vector<BackupData> out;
    // The fields are filled by position, in the order BackupData declares them. Most are strings,
    // so two of them swapped here would still compile. The stored file name is turned into a URL
    // on the way out.
    for (auto& b : rows.value)
      out.push_back({b.id, help_.StorageHelper->GetAssetURL(b.filename), b.version, b.detail, b.generated_date,
                     b.bak_type, b.status});
    return out;
  }

  domain::Error Backup(const domain::Context& ctx) override {
    // Filled while the document is being written and read afterwards for the summary, so it lives
    // outside the callback.
    std::map<std::string, std::int64_t> counts;
    auto doc = [&](helper::BackupTextWriter& w) -> domain::Error {
      // The result is taken by value, so a table's rows are freed when put returns and before the
      // next table is read. Callers that still need something from the rows must copy it out
      // first.
      DocWriter d(w);
      // Reads a table, logs a failure with its code, writes the list.
      auto put = [&](const char* key, const char* code, auto result) -> domain::Error {
        if (!result.ok()) return util::Logged(ctx, code, result.err);
        counts[key] = static_cast<std::int64_t>(result.value.size());
        return d.List(key, result.value);
      };
      if (auto e = put("jurusans", "[ID:201119-1-383123]", repo_.JurusanRepository->Find(ctx))) return e;
      if (auto e = put("matpels", "[ID:201119-1-393123]", repo_.MatpelRepository->Find(ctx))) return e;
      // Questions are looked up by the ids of their banks, and options by the ids of their
      // questions. The ids are copied here before the rows are moved into put. If the bank query
      // fails, the ids stay empty, but put returns the error before they are used.
      std::vector<std::string> bank_ids;
      {
        auto banks = repo_.BanksoalRepository->Find(ctx);
        if (banks.ok())
          for (auto& b : banks.value) bank_ids.push_back(b.id);
        if (auto e = put("banksoals", "[ID:201119-1-403123]", std::move(banks))) return e;
      }
      if (auto e = put("competence_items", "[ID:201221-1-508123]", repo_.CompetenceRepository->FindItems(ctx)))
        return e;
      if (auto e = put("competences", "[ID:201221-1-498123]",
                       repo_.CompetenceRepository->Find(ctx, repository::QueryCompetence{})))
        return e;
      if (auto e = put("events", "[ID:201221-1-518123]", repo_.EventRepository->Find(ctx))) return e;
      if (auto e = put("group_members", "[ID:201221-1-548123]", repo_.GroupMemberRepository->Find(ctx))) return e;
      if (auto e = put("groups", "[ID:201221-1-538123]", repo_.GroupRepository->Find(ctx))) return e;
      std::vector<std::string> soal_ids;
      {
        // Starts as a successful empty result: without banks no query is made, and the document
        // still gets an empty "soals" list with a count of 0. The options below follow the same
        // pattern with the question ids.
        domain::Result<std::vector<domain::Soal>> soals = std::vector<domain::Soal>{};
        if (!bank_ids.empty()) soals = repo_.SoalRepository->FindByBanksoalIds(ctx, bank_ids);
        if (soals.ok())
          for (auto& s : soals.value) soal_ids.push_back(s.id);
        if (auto e = put("soals", "[ID:201119-1-413123]", std::move(soals))) return e;
      }
      {
        domain::Result<std::vector<domain::JawabanSoal>> opts = std::vector<domain::JawabanSoal>{};
        if (!soal_ids.empty()) opts = repo_.JawabanSoalRepository->FindBySoalIds(ctx, soal_ids);
        if (auto e = put("jawaban_soals", "[ID:201119-1-423123]", std::move(opts))) return e;
      }
      if (auto e = put("pesertas", "[ID:201119-2-423123]", repo_.PesertaRepository->Find(ctx, dto::QueryPeserta{})))
        return e;
      if (auto e = put("medias", "[ID:201119-2-483123]", repo_.MediaRepository->Find(ctx))) return e;
      if (auto e = put("role_menus", "[ID:201221-2-548123]", repo_.RoleMenuRepository->Find(ctx))) return e;
      if (auto e = put("room_members", "[ID:201221-1-568123]",
                       repo_.RoomMemberRepository->Find(ctx, dto::QueryRoomMember{})))
        return e;
      if (auto e = put("rooms", "[ID:201221-1-578123]", repo_.RoomRepository->Find(ctx))) return e;
      if (auto e = put("sesi_schedule", "[ID:201221-1-588123]", repo_.SesiScheduleRepository->Find(ctx))) return e;
      if (auto e = put("users", "[ID:201221-1-598123]", repo_.UserRepository->Find(ctx))) return e;
      // Reached only when each list was written; an earlier failure leaves the callback with its
      // error and the object unclosed.
      return d.End();
    };
    // The callback runs inside StoreBackup, so counts has its values only after this call. On an
    // error the method leaves here and no row is added to the backup list.
    auto path = helper::StoreBackup(help_.StorageHelper->Root(), cfg_.Storage.BackupCipherKey, doc);
    if (!path.ok()) return path.err;

    // The summary covers seven of the lists. The names in counts must equal the keys given to put,
    // because operator[] on a missing name quietly yields 0. The names on the left are part of the
    // stored text, so they stay as spelled.
    util::Json size = util::Json::object();
    size["jurusan_rows"] = counts["jurusans"];
    size["matpel_rows"] = counts["matpels"];
    size["baksoal_rows"] = counts["banksoals"];
    size["soals_rows"] = counts["soals"];
    size["jawaban_soals_rows"] = counts["jawaban_soals"];
    size["pesertas_rows"] = counts["pesertas"];
    size["medias_rows"] = counts["medias"];
    const auto now = util::Now();
    domain::Backup row;
    // The id is the time in microseconds since the epoch, so a backup made one second later has an
    // id larger by 1000000 and ids grow with time as long as the clock does.
    row.id = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    row.filename = path.value;
    row.version = kBackupVersion;
    row.detail = size.dump();
    row.generated_date = LocalDateTime(std::chrono::system_clock::to_time_t(now));
    row.bak_type = "BAK";
    row.status = "00";
    row.created_at = now;
    row.updated_at = now;
    if (auto err = repo_.BackupRepository->Save(ctx, row)) return util::Logged(ctx, "[ID:201216-1-267123]", err);
    return {};
  }

  domain::Error Restore(const domain::Context& ctx, const std::string& path) override {
    const std::string root = help_.StorageHelper->Root();
    // The archive is checked before anything is changed. The free space passed in is measured at
    // the same root under which the files are staged below.
    auto checked = helper::CheckBackupArchive(path, cfg_.Storage.BackupCipherKey, helper::EntryNames::Full,
                                              util::FreeDiskBytes(root));
    if (!checked.ok()) {
      // This error goes back to the caller without a log entry; other failures of the check are
      // logged first.
      if (checked.err.Is(domain::ErrDataNotFound)) return checked.err;
      return util::Logged(ctx, "[ID:201222-1-207123]", checked.err);
    }
    Lists l;
    if (auto err = Read(checked.value.document, l)) return util::Logged(ctx, "[ID:201222-2-287123]", err);
    // Has to follow Read, since it compares options with their questions, and precede the inserts,
    // which store the new ids.
    RenewReservedOptionIds(l);
    checked.value.document = util::Json();  // the records hold it now
    for (const auto& f : checked.value.files) util::Info(ctx, "[ID:1730622692] " + util::Join(f.parts, "/"));
    // Staging comes before the transaction, so a failure here returns with the tables untouched.
    // The files reach their final place only through MoveIn at the end.
    auto staged = helper::StageBackupFiles(path, root, checked.value.files,
                                           [](const helper::BackupFileEntry& e) { return util::Join(e.parts, "/"); });
    if (!staged.ok()) return staged.err;

    // Read before the users table is replaced, because afterwards the earlier administrators may
    // no longer be in it. A failed read does not stop the restore; the list is then empty.
    std::vector<std::string> old_users;
    if (auto u = repo_.UserRepository->Find(ctx); u.ok())
      for (auto& x : u.value) old_users.push_back(x.id);

    auto tx = repo_.DbRepository->Begin(ctx);
    if (!tx.ok()) return util::Logged(ctx, "[ID:201222-1-307123]", tx.err);
    db::Tx& t = tx.value;
    // Each carried list replaces its table; a list the table refuses is
    // named down to its record and field.
    auto step = [&](const char* list, const auto& rows, const char* del_code, auto&& del, const char* ins_code,
                    auto&& insert) -> domain::Error {
      // A list without rows skips the delete as well, so its table keeps what it holds. Restoring
      // a backup with no events, for example, leaves the present events in place.
      if (rows.empty()) return {};
      if (auto err = del()) return util::Logged(ctx, del_code, err);
      if (auto err = InsertRestoredList(ctx, t, list, rows, insert)) return util::Logged(ctx, ins_code, err);
      return {};
    };
// The list name serves twice: as text for the error report and as the field of Lists. The insert
// expression must call its argument "rows", the parameter of the lambda built here. The return
// leaves Restore itself, so a failed step ends the restore before the commit.
#define QV_STEP(list, del_code, del_expr, ins_code, ins_call)                                                \
  if (auto err = step(#list, l.list, del_code, [&] { return del_expr; }, ins_code,                           \
                      [&](const auto& rows) { return ins_call; }))                                            \
    return err;
    QV_STEP(jurusans, "[ID:201223-1-047123]", repo_.JurusanRepository->DeleteAllTx(ctx, t), "[ID:201222-1-317123]",
            repo_.JurusanRepository->SaveAllTx(ctx, t, rows))
    QV_STEP(matpels, "[ID:201223-1-057123]", repo_.MatpelRepository->DeleteAllTx(ctx, t), "[ID:201222-1-327123]",
            repo_.MatpelRepository->SaveAllTx(ctx, t, rows))
    QV_STEP(banksoals, "[ID:201223-1-067123]", repo_.BanksoalRepository->DeleteAllTx(ctx, t),
            "[ID:201222-1-347123]", repo_.BanksoalRepository->SaveAllTx(ctx, t, rows))
    QV_STEP(competence_items, "[ID:201222-3-048123]", repo_.CompetenceRepository->DeleteItemAllCtx(ctx, t),
            "[ID:201222-4-048123]", repo_.CompetenceRepository->SaveItemAllTx(ctx, t, rows))
    QV_STEP(competences, "[ID:201222-1-028123]", repo_.CompetenceRepository->DeleteAllCtx(ctx, t),
            "[ID:201222-1-048123]", repo_.CompetenceRepository->SaveAllTx(ctx, t, rows))
    QV_STEP(events, "[ID:201222-1-088123]", repo_.EventRepository->DeleteAllTx(t), "[ID:201222-2-088123]",
            repo_.EventRepository->SaveAllTx(t, rows))
    QV_STEP(group_members, "[ID:201222-1-108123]", repo_.GroupMemberRepository->DeleteAllTx(ctx, t),
            "[ID:201222-1-118123]", repo_.GroupMemberRepository->SaveAllTx(ctx, t, rows))
    QV_STEP(groups, "[ID:201222-1-138123]", repo_.GroupRepository->DeleteAllTx(ctx, t), "[ID:201222-2-138123]",
            repo_.GroupRepository->SaveAllTx(ctx, t, rows))
    QV_STEP(soals, "[ID:201223-1-077123]", repo_.SoalRepository->DeleteAllTx(ctx, t), "[ID:201222-1-357123]",
            repo_.SoalRepository->SaveAllTx(ctx, t, rows))
    QV_STEP(jawaban_soals, "[ID:201223-2-077123]", repo_.JawabanSoalRepository->DeleteAllTx(ctx, t),
            "[ID:201222-1-367123]", repo_.JawabanSoalRepository->SaveAllTx(ctx, t, rows))
    QV_STEP(pesertas, "[ID:201223-1-097123]", repo_.PesertaRepository->DeleteAllTx(ctx, t), "[ID:201222-2-367123]",
            repo_.PesertaRepository->SaveAllTx(ctx, t, rows))
    QV_STEP(medias, "[ID:201223-2-097123]", repo_.MediaRepository->DeleteAllTx(ctx, t), "[ID:201222-1-387123]",
            repo_.MediaRepository->SaveAllTx(ctx, t, rows))
    QV_STEP(role_menus, "[ID:201222-1-178123]", repo_.RoleMenuRepository->DeleteAllTx(ctx, t),
            "[ID:201222-2-178123]", repo_.RoleMenuRepository->SaveAllTx(ctx, t, rows))
    QV_STEP(room_members, "[ID:201222-1-198123]", repo_.RoomMemberRepository->DeleteAllTx(t), "[ID:201222-1-208123]",
            repo_.RoomMemberRepository->SaveAllTx(t, rows))
    QV_STEP(rooms, "[ID:201222-1-218123]", repo_.RoomRepository->DeleteAllTx(t), "[ID:201222-1-228123]",
            repo_.RoomRepository->SaveAllTx(t, rows))
    QV_STEP(sesi_schedule, "[ID:201222-1-238123]", repo_.SesiScheduleRepository->DeleteAllTx(t),
            "[ID:201222-2-238123]", repo_.SesiScheduleRepository->SaveAllTx(t, rows))
    QV_STEP(users, "[ID:201222-1-258123]", repo_.UserRepository->DeleteAllTx(ctx, t), "[ID:201222-2-258123]",
            repo_.UserRepository->SaveAllTx(ctx, t, rows))
#undef QV_STEP
    if (auto err = t.Commit()) return err;
    // Runs after the commit so that it reads the restored tables. The callback is optional, and an
    // empty one is skipped.
    if (reload_) reload_(ctx, old_users);
    // The files follow the commit, so a restore that fails in the transaction never gets as far as
    // moving them in.
    if (auto err = staged.value->MoveIn()) return util::Logged(ctx, "[ID:201222-3-207123]", err);
    return {};
  }

  domain::Error DeleteTransaction(const domain::Context& ctx) override {
    // One transaction: a purge that fails part-way leaves every table as it was.
    auto tx = repo_.DbRepository->Begin(ctx);
    if (!tx.ok()) return util::Logged(ctx, "[ID:1733632900]", tx.err);
    db::Tx& t = tx.value;
    struct Step {
      const char* code;
      std::function<domain::Error()> run;
    };
    // These seven repositories hold what the purge clears, and Backup reads none of them, so a
    // later restore does not bring these rows back. The lambdas refer to the local transaction and
    // must not outlive this call.
    const Step steps[] = {
        {"[ID:1733632965]", [&] { return repo_.CheckAnswerRepository->DeleteAllTx(ctx, t); }},
        {"[ID:1733633095]", [&] { return repo_.DeviceRepository->DeleteAllTx(ctx, t); }},
        {"[ID:1733633169]", [&] { return repo_.HasilUjianRepository->DeleteAllTx(ctx, t); }},
        {"[ID:1733633250]", [&] { return repo_.JadwalRepository->DeleteAllTx(ctx, t); }},
        {"[ID:1733633310]", [&] { return repo_.JadwalPesertaRepository->DeleteAllTx(ctx, t); }},
        {"[ID:1733633368]", [&] { return repo_.JawabanPesertaRepository->DeleteAllTx(ctx, t); }},
        {"[ID:1733633457]", [&] { return repo_.SiswaUjianRepository->DeleteAllTx(ctx, t); }},
    };
    for (const auto& s : steps) {
      // The steps run in the listed order, and the first failure returns before Commit, with its
      // own code in the log.
      if (auto err = s.run()) {
        util::Error(ctx, s.code, err.Text());
        return err;
      }
    }
    if (auto err = t.Commit()) return util::Logged(ctx, "[ID:1733633500]", err);
    return {};
  }

 private:
  // One field per list in the document. A further table needs a field here, a read in Read, a
  // QV_STEP in Restore under the same name, and a put in Backup under the same key.
  struct Lists {
    std::vector<domain::Jurusan> jurusans;
    std::vector<domain::Matpel> matpels;
    std::vector<domain::Banksoal> banksoals;
    std::vector<domain::CompetenceItem> competence_items;
    std::vector<domain::Competence> competences;
    std::vector<domain::Event> events;
    std::vector<domain::GroupMember> group_members;
    std::vector<domain::Group> groups;
    std::vector<domain::Soal> soals;
    std::vector<domain::JawabanSoal> jawaban_soals;
    std::vector<domain::Peserta> pesertas;
    std::vector<domain::Media> medias;
    std::vector<domain::RoleMenu> role_menus;
    std::vector<domain::RoomMember> room_members;
    std::vector<domain::Room> rooms;
    std::vector<domain::SesiSchedule> sesi_schedule;
    std::vector<domain::User> users;
  };
  // An option of a single-choice question with the id that means nothing
  // chosen (an older backup may hold one) comes back under a new id, so that
  // it can be chosen.
  static void RenewReservedOptionIds(Lists& l) {
    // Maps a question's id to its type, since the option record alone does not tell whether its id
    // is reserved. If an id occurs twice, emplace keeps the first type.
    std::unordered_map<std::string, std::int64_t> tipe;
    for (const auto& s : l.soals) tipe.emplace(s.id, s.tipe_soal);
    for (auto& o : l.jawaban_soals) {
      auto it = tipe.find(o.soal_id);
      // An option whose question is not in the backup keeps its id, as does one whose id is not
      // reserved for that question's type. Only the id changes; the link to the question stays.
      if (it != tipe.end() && domain::ReservedOptionId(it->second, o.id)) o.id = util::NewUUID();
    }
  }
  static domain::Error Read(const util::Json& doc, Lists& l) {
    domain::Error err;
    auto read = [&](const char* key, auto& list) {
      // The first error is kept and later reads are skipped. If "events" cannot be read,
      // "group_members" and those after it stay empty, and Restore returns before it opens a
      // transaction.
      if (!err) err = helper::BackupListRead(helper::BackupMember(doc, key), key, list);
    };
    read("jurusans", l.jurusans);
    read("matpels", l.matpels);
    read("banksoals", l.banksoals);
    read("competence_items", l.competence_items);
    read("competences", l.competences);
    read("events", l.events);
    read("group_members", l.group_members);
    read("groups", l.groups);
    read("soals", l.soals);
    read("jawaban_soals", l.jawaban_soals);
    read("pesertas", l.pesertas);
    read("medias", l.medias);
    read("role_menus", l.role_menus);
    read("room_members", l.room_members);
    read("rooms", l.rooms);
    read("sesi_schedule", l.sesi_schedule);
    read("users", l.users);
    return err;
  }

  container::Repository repo_;
  container::Helper help_;
  config::Config cfg_;
  CacheReload reload_;
};

}  // namespace

// The class is local to this source file, so callers obtain it here and see only the interface.
// The service holds its own copies of the containers and the configuration.
std::shared_ptr<BackupService> NewBackupService(const container::Repository& repo, const container::Helper& help,
                                                const config::Config& cfg, CacheReload reload) {
  return std::make_shared<backupService>(repo, help, cfg, std::move(reload));
}

}  // namespace service
