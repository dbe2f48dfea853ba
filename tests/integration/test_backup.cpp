// Backups over HTTP: full and per-bank round trips, a bank restored next to
// its original, archives that must leave the server as it was, and the purge.
#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "support/admins.hpp"
#include "support/docs.hpp"
#include "support/harness.hpp"
#include "support/uploads.hpp"
#include "util/cipher.hpp"

namespace integration_backup {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const char* const kKey = "K3y0fTh3B4ckup16";

std::map<std::string, std::string> Env(const std::string& key) { return {{"BACKUP_CIPHER_KEY", key}}; }

// Every table a full backup carries.
const std::vector<std::string> kCarried = {
    "jurusans", "matpels", "banksoals", "competence_items", "competences", "events",   "group_members", "groups",
    "soals",    "jawaban_soals", "pesertas", "medias", "role_menus", "room_members", "rooms", "sesi_schedules", "users"};
const std::vector<std::string> kExam = {"check_answers", "jadwals",          "jadwals_peserta", "siswa_ujians",
                                        "jawaban_pesertas", "hasil_ujians",    "devices"};

std::string Rows(const qvtest::Server& s, const std::string& table) {
  // Role grants carry no id in backups: their serial number is the database's own.
  if (table == "role_menus")
    return qvtest::Sql(s.Database(), "SELECT string_agg(role_code || ':' || menu_code, ',' ORDER BY role_code, "
                                     "menu_code) FROM role_menus");
  return qvtest::Sql(s.Database(), "SELECT coalesce(json_agg(t ORDER BY to_jsonb(t)::text), '[]') FROM " + table + " t");
}

std::string Count(const qvtest::Server& s, const std::string& table) {
  return qvtest::Sql(s.Database(), "SELECT count(*) FROM " + table);
}

// Files below the storage folder (backups and staging left out), with their bytes.
std::map<std::string, std::string> Files(const qvtest::Server& s) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(s.StoragePath(), ec)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), s.StoragePath()).string();
    if (rel.rfind("zub-backup/", 0) == 0) continue;
    out[rel] = qvtest::ReadFile(e.path().string());
  }
  return out;
}

void WriteFile(const qvtest::Server& s, const std::string& rel, const std::string& data) {
  fs::path p = fs::path(s.StoragePath()) / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

struct Admin {
  qvtest::Admin a;
  explicit Admin(const qvtest::Server& s) : a(qvtest::CreateAdmin(s.Database(), "EVIL")) {}
};

qvtest::HttpResponse Upload(const qvtest::Server& s, const qvtest::Admin& a, const std::string& route,
                            const std::string& data) {
  return qvtest::PostFile(s, route, a.Auth(), "master", "backup.zip", data, {}, "application/zip");
}

// The archive behind a download URL.
std::string Archive(const qvtest::Server& s, const std::string& url) {
  auto pos = url.find("/wormhole/");
  EXPECT_NE(pos, std::string::npos) << url;
  return qvtest::ReadFile(s.StoragePath() + "/" + url.substr(pos + 10));
}

// Master data, a bank with a picture, pupils, and exam data that a full
// backup leaves out.
void Populate(const qvtest::Server& s) {
  qvtest::Sql(
      s.Database(),
      "INSERT INTO jurusans (id, kode, nama) VALUES ('j1', 'IPA', 'Ilmu Alam');"
      "INSERT INTO matpels (id, kode_mapel, nama, jurusan_id, created_at) VALUES ('m1', 'MTK', 'Matematika', "
      "'[\"j1\"]', '2026-01-02 03:04:05.123456+00');"
      "INSERT INTO competences (id, code, name, created_at) VALUES ('c1', 'C1', 'Kisi', now());"
      "INSERT INTO competence_items (id, competence_id, code, name, created_at) VALUES ('ci1', 'c1', 'K1', 'Satu', "
      "now());"
      "INSERT INTO banksoals (id, kode_banksoal, matpel_id, competence_id, author, created_at) VALUES ('b1', "
      "'BANK/1', 'm1', 'c1', NULL, now());"
      "INSERT INTO medias (id, name, is_directory, parent_id, created_at) VALUES ('f1', 'directory-media-ONE', true, "
      "'b1', now()), ('f1p', 'directory-media-ONE/pic.png', false, 'f1', now());"
      "INSERT INTO soals (id, banksoal_id, tipe_soal, pertanyaan, created_at) VALUES ('s1', 'b1', 1, "
      "'<img src=\"{{.BaseURL}}/wormhole/directory-media-ONE/pic.png\">', now()), ('s2', 'b1', 2, 'Esai', now());"
      "INSERT INTO jawaban_soals (id, soal_id, text_jawaban, correct, label_mark, created_at) VALUES "
      "('o1', 's1', 'A benar', true, 'A', now()), ('o2', 's1', NULL, false, 'B', now());"
      "INSERT INTO pesertas (id, no_ujian, nama, password, antiblock, created_at) VALUES "
      "('p1', '001', 'Ani', 'x', true, now()), ('p2', '002', 'Budi', 'y', false, NULL);"
      "INSERT INTO events (id, name, created_at) VALUES ('e1', 'UAS', now());"
      "INSERT INTO groups (id, name, created_at) VALUES ('g1', 'Kelas 9', now());"
      "INSERT INTO group_members (id, group_id, student_id, created_at) VALUES ('gm1', 'g1', 'p1', now());"
      "INSERT INTO rooms (id, code, name) VALUES ('r1', 'R1', 'Ruang 1');"
      "INSERT INTO room_members (id, event_id, room_id, student_id, created_at) VALUES ('rm1', 'e1', 'r1', 'p1', now());"
      "INSERT INTO sesi_schedules (id, jadwal_id, student_id, created_at) VALUES ('ss1', 'jd1', 'p1', now());"
      "INSERT INTO jadwals (id, created_at) VALUES ('jd1', now());"
      "INSERT INTO jadwals_peserta (id, jadwal_id, peserta_id) VALUES ('jp1', 'jd1', 'p1');"
      "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id) VALUES ('u1', 'p1', 'jd1');"
      "INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id) VALUES ('a1', 'b1', 's1', 'p1', "
      "'jd1');"
      "INSERT INTO hasil_ujians (id, ujian_id, banksoal_id, peserta_id, jadwal_id) VALUES ('h1', 'u1', 'b1', 'p1', "
      "'jd1');"
      "INSERT INTO devices (id) VALUES ('d1');"
      "INSERT INTO check_answers (id, banksoal_id, peserta_id, jawab_id, jadwal_id, corrected_by) VALUES "
      "('ca1', 'b1', 'p1', 'a1', 'jd1', 'someone');");
  WriteFile(s, "directory-media-ONE/pic.png", "picture bytes");
  WriteFile(s, "avatars/p1.jpg", "avatar");
  WriteFile(s, "excel-output/result.xlsx", "workbook");  // left out of backups
  WriteFile(s, "avatars/old.gz", "compressed copy");     // left out of backups
}

// A server holding the rows `sql` writes and an empty one to restore into,
// each with an administrator.
struct SourceAndTarget {
  explicit SourceAndTarget(const std::string& sql) { qvtest::Sql(a.Database(), sql); }
  qvtest::Server a{Env(kKey)};
  Admin admin_a{a};
  qvtest::Server b{Env(kKey)};
  Admin admin_b{b};
};

std::map<std::string, std::string> Snapshot(const qvtest::Server& s) {
  std::map<std::string, std::string> out;
  for (const auto& t : kCarried) out[t] = Rows(s, t);
  for (const auto& t : kExam) out[t] = Rows(s, t);
  return out;
}

TEST(Backup, FullRoundTripIntoAnEmptyDatabase) {
  qvtest::Server a(Env(kKey));
  Admin admin_a(a);
  Populate(a);

  auto list = a.Get("/api/v1/backups", admin_a.a.Auth());
  ExpectOk(list);
  EXPECT_EQ(qvtest::Body(list)["data"], json::array());

  ExpectOk(a.Get("/api/v1/backup-generate", admin_a.a.Auth()));
  list = a.Get("/api/v1/backups", admin_a.a.Auth());
  auto rows = qvtest::Body(list)["data"];
  ASSERT_EQ(rows.size(), 1u) << list.body;
  EXPECT_LT(rows[0]["id"].get<std::int64_t>(), 1ll << 53);
  EXPECT_EQ(rows[0]["bak_type"], "BAK");
  auto detail = json::parse(rows[0]["detail"].get<std::string>());
  EXPECT_EQ(detail["pesertas_rows"], 2);
  EXPECT_EQ(detail["soals_rows"], 2);
  const std::string url = rows[0]["filename"];
  // The archive's name carries at least 128 random bits beside the ULID.
  EXPECT_GE(fs::path(url).filename().string().size(), std::string("data-master-.zub.zip").size() + 26 + 32) << url;
  const std::string archive = Archive(a, url);
  ASSERT_FALSE(archive.empty());

  // The receiving server starts empty but for its own administrator.
  qvtest::Server b(Env(kKey));
  Admin admin_b(b);
  qvtest::Sql(b.Database(), "INSERT INTO pesertas (id, no_ujian, nama) VALUES ('only-here', '999', 'Lokal')");
  ExpectOk(Upload(b, admin_b.a, "/api/v1/backups", archive));

  for (const auto& t : kCarried) EXPECT_EQ(Rows(b, t), Rows(a, t)) << t;
  for (const auto& t : kExam) EXPECT_EQ(Count(b, t), "0") << t;  // exam data is not carried
  auto fa = Files(a), fb = Files(b);
  fa.erase("excel-output/result.xlsx");
  fa.erase("avatars/old.gz");
  EXPECT_EQ(fb, fa);

  // The administrators were replaced: the receiving server's own account is
  // gone, and its cached login goes with it.
  auto after = b.Get("/api/v1/backups", admin_b.a.Auth());
  EXPECT_NE(after.status, 200) << after.body;
}

TEST(Backup, DamagedForeignOrWronglyKeyedArchivesChangeNothing) {
  qvtest::Server a(Env(kKey));
  Admin admin_a(a);
  Populate(a);
  ExpectOk(a.Get("/api/v1/backup-generate", admin_a.a.Auth()));
  const std::string archive =
      Archive(a, qvtest::Body(a.Get("/api/v1/backups", admin_a.a.Auth()))["data"][0]["filename"]);

  qvtest::Server b(Env("AnotherKey123456"));
  Admin admin_b(b);
  qvtest::Sql(b.Database(), "INSERT INTO pesertas (id, no_ujian, nama) VALUES ('only-here', '999', 'Lokal')");
  WriteFile(b, "keep/me.txt", "mine");

  // An otherwise valid archive with an entry that climbs out of the storage folder.
  std::string climbing = b.Dir() + "/climb.zip";
  {
    std::string unpacked = b.Dir() + "/orig.zip";
    std::ofstream(unpacked, std::ios::binary) << archive;
    int err = 0;
    zip_t* src = zip_open(unpacked.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(src, nullptr);
    zip_file_t* f = zip_fopen(src, "backup.zub", 0);
    std::string doc(1 << 20, '\0');
    doc.resize(static_cast<std::size_t>(zip_fread(f, doc.data(), doc.size())));
    zip_fclose(f);
    zip_discard(src);
    qvtest::WriteZip(climbing, {{"backup.zub", doc}, {"storage/../../escape.txt", "out"}, {"storage/a.txt", "in"}});
  }

  qvtest::Server c(Env(kKey));
  Admin admin_c(c);
  struct Case {
    const char* name;
    const qvtest::Server* server;
    const qvtest::Admin* admin;
    std::string data;
  };
  const Case cases[] = {
      {"wrong key", &b, &admin_b.a, archive},
      {"truncated", &c, &admin_c.a, archive.substr(0, archive.size() / 2)},
      {"not a zip", &c, &admin_c.a, "plain text"},
      {"climbing entry", &c, &admin_c.a, qvtest::ReadFile(climbing)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto before = Snapshot(*k.server);
    auto files_before = Files(*k.server);
    auto r = Upload(*k.server, *k.admin, "/api/v1/backups", k.data);
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(qvtest::Body(r)["code"], "01") << r.body;
    EXPECT_EQ(Snapshot(*k.server), before);
    EXPECT_EQ(Files(*k.server), files_before);
    auto bank = Upload(*k.server, *k.admin, "/api/v1/banksoals-restore", k.data);
    EXPECT_EQ(bank.status, 500) << bank.body;
    EXPECT_EQ(Snapshot(*k.server), before);
    EXPECT_EQ(Files(*k.server), files_before);
  }
  EXPECT_FALSE(fs::exists(fs::path(c.Dir()) / "escape.txt"));
  EXPECT_FALSE(fs::exists(fs::path(c.StoragePath()).parent_path().parent_path() / "escape.txt"));
}

TEST(Backup, BankRoundTripNextToItsOriginalAndIntoAnEmptyServer) {
  qvtest::Server a(Env(kKey));
  Admin admin_a(a);
  Populate(a);
  auto r = a.Get("/api/v1/banksoals/b1/backup", admin_a.a.Auth());
  ExpectOk(r);
  const std::string url = qvtest::Body(r)["data"];
  EXPECT_NE(url.find("/wormhole/zub-backup/BANK_1-banksoal-"), std::string::npos) << url;
  const std::string archive = Archive(a, url);

  auto missing = a.Get("/api/v1/banksoals/none/backup", admin_a.a.Auth());
  EXPECT_EQ(missing.status, 500);

  const std::string original = Rows(a, "soals") + Rows(a, "jawaban_soals") + Rows(a, "medias");
  ExpectOk(Upload(a, admin_a.a, "/api/v1/banksoals-restore", archive));
  ExpectOk(Upload(a, admin_a.a, "/api/v1/banksoals-restore", archive));

  // The original bank and its files are untouched; each copy has its own ids
  // and its own media folder, to which its question links.
  EXPECT_EQ(qvtest::Sql(a.Database(), "SELECT count(*) FROM banksoals WHERE kode_banksoal LIKE 'BANK/1-____'"), "2");
  EXPECT_EQ(qvtest::ReadFile(a.StoragePath() + "/directory-media-ONE/pic.png"), "picture bytes");
  auto copies = json::parse(qvtest::Sql(
      a.Database(),
      "SELECT json_agg(json_build_object('bank', b.id, 'folder', f.name, 'q', (SELECT pertanyaan FROM soals s WHERE "
      "s.banksoal_id = b.id AND s.tipe_soal = 1), 'opts', (SELECT count(*) FROM jawaban_soals j JOIN soals s ON "
      "s.id = j.soal_id WHERE s.banksoal_id = b.id), 'files', (SELECT json_agg(m.name) FROM medias m WHERE "
      "m.parent_id = f.id))) FROM banksoals b JOIN medias f ON f.parent_id = b.id AND f.is_directory "
      "WHERE b.id <> 'b1'"));
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_NE(copies[0]["folder"], copies[1]["folder"]);
  for (auto& c : copies) {
    std::string folder = c["folder"];
    EXPECT_NE(folder, "directory-media-ONE");
    EXPECT_EQ(c["q"], "<img src=\"{{.BaseURL}}/wormhole/" + folder + "/pic.png\">");
    EXPECT_EQ(c["opts"], 2);
    EXPECT_EQ(c["files"], json::array({folder + "/pic.png"}));
    EXPECT_EQ(qvtest::ReadFile(a.StoragePath() + "/" + folder + "/pic.png"), "picture bytes");
  }
  // Subject, blueprint and items existed: none added.
  EXPECT_EQ(Count(a, "matpels"), "1");
  EXPECT_EQ(Count(a, "competence_items"), "1");

  // Into an empty server: the subject, blueprint and items come along with their ids.
  qvtest::Server b(Env(kKey));
  Admin admin_b(b);
  ExpectOk(Upload(b, admin_b.a, "/api/v1/banksoals-restore", archive));
  EXPECT_EQ(Rows(b, "matpels"), Rows(a, "matpels"));
  EXPECT_EQ(Rows(b, "competences"), Rows(a, "competences"));
  EXPECT_EQ(Rows(b, "competence_items"), Rows(a, "competence_items"));
  EXPECT_EQ(qvtest::Sql(b.Database(), "SELECT count(*) FROM soals"), "2");
  EXPECT_EQ(qvtest::Sql(b.Database(), "SELECT string_agg(coalesce(text_jawaban, '<null>'), ',' ORDER BY label_mark) "
                                      "FROM jawaban_soals"),
            "A benar,<null>");
}

TEST(Backup, PurgeEmptiesTheExamTablesAndKeepsTheRest) {
  qvtest::Server s(Env(kKey));
  Admin admin(s);
  Populate(s);
  std::map<std::string, std::string> kept;
  for (const auto& t : kCarried) kept[t] = Rows(s, t);
  qvtest::Sql(s.Database(), "INSERT INTO banksoal_summaries (id, banksoal_id) VALUES ('bs1', 'b1');"
                            "INSERT INTO soal_summaries (id, banksoal_id, soal_id) VALUES ('qs1', 'b1', 's1')");
  ExpectOk(s.Get("/api/v1/delete-transaction", admin.a.Auth()));
  // Statistics are snapshots of their own and stay.
  EXPECT_EQ(Count(s, "banksoal_summaries"), "1");
  EXPECT_EQ(Count(s, "soal_summaries"), "1");
  for (const auto& t : kExam) EXPECT_EQ(Count(s, t), "0") << t;
  for (const auto& t : kCarried) EXPECT_EQ(Rows(s, t), kept[t]) << t;
  // Empty tables purge as well.
  ExpectOk(s.Get("/api/v1/delete-transaction", admin.a.Auth()));
}

}  // namespace
namespace {

// An archive past the size at which uploads stay on disk is read from there,
// and past the limit of other uploads too: the restore routes have their own.
TEST(Backup, LargeArchiveRestoresFromTheSpooledUpload) {
  qvtest::Server a(Env(kKey));
  Admin admin_a(a);
  std::string noise(17 << 20, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  WriteFile(a, "directory-media-BIG/noise.bin", noise);
  ExpectOk(a.Get("/api/v1/backup-generate", admin_a.a.Auth()));
  const std::string archive =
      Archive(a, qvtest::Body(a.Get("/api/v1/backups", admin_a.a.Auth()))["data"][0]["filename"]);
  ASSERT_GT(archive.size(), 16u << 20);
  auto env = Env(kKey);
  env["SERVER_UPLOAD_LIMIT"] = std::to_string(16 << 20);
  qvtest::Server b(env);
  Admin admin_b(b);
  ExpectOk(Upload(b, admin_b.a, "/api/v1/backups", archive));
  EXPECT_TRUE(qvtest::ReadFile(b.StoragePath() + "/directory-media-BIG/noise.bin") == noise);
}

}  // namespace

namespace {

// An archive whose only entry is the document, enciphered with `key`.
std::string DocumentArchive(const json& doc, const std::string& key = kKey) {
  return qvtest::RawZip({{"backup.zub", util::EncryptAES(doc.dump(), key).value, true}});
}

std::string Message(const qvtest::HttpResponse& r) {
  auto m = qvtest::Body(r)["message"];
  return m.is_string() ? m.get<std::string>() : r.body;
}

// What an archive claims is checked before it is believed: a document past
// its cap, an entry holding more than it declares, or files the disk cannot
// hold refuse the archive on both routes before anything is written.
TEST(Backup, ArchivesThatClaimOrHoldTooMuchAreRefusedBeforeAnythingIsWritten) {
  qvtest::Server s(Env(kKey));
  Admin admin(s);
  Populate(s);
  const std::string doc = util::EncryptAES("{}", kKey).value;
  const std::string zeros(1 << 20, '\0');
  struct Case {
    const char* name;
    std::vector<qvtest::RawZipEntry> entries;
    const char* want;
  } cases[] = {
      {"document declaring 512 MiB", {{"backup.zub", "QUJD", false, 512ull << 20}}, "too large"},
      {"document inflating past what it declares",
       {{"backup.zub", std::string(1 << 20, 'A'), true, 64}}, "more than"},
      {"file declaring more than any disk holds",
       {{"backup.zub", doc, true}, {"storage/directory-media-X/huge.bin", "x", false, 1ull << 60}},
       "free disk space"},
      {"file inflating past what it declares",
       {{"backup.zub", doc, true}, {"storage/directory-media-X/big.bin", zeros, true, 10}}, "more than"},
  };
  const auto before = Snapshot(s);
  const auto files_before = Files(s);
  for (const auto& k : cases) {
    for (const char* route : {"/api/v1/backups", "/api/v1/banksoals-restore"}) {
      SCOPED_TRACE(std::string(k.name) + " " + route);
      auto r = Upload(s, admin.a, route, qvtest::RawZip(k.entries));
      EXPECT_EQ(r.status, 500) << r.body;
      EXPECT_NE(Message(r).find(k.want), std::string::npos) << r.body;
      EXPECT_EQ(Snapshot(s), before);
      EXPECT_EQ(Files(s), files_before);
    }
  }
}

// The restore routes take archives past the upload limit up to a limit of
// their own, decided before the body is read, and a body the disk cannot
// hold is refused with a message that says so.
TEST(Backup, RestoreRoutesHaveTheirOwnBodyLimitAndRefuseWhatTheDiskCannotHold) {
  qvtest::Server s({{"SERVER_UPLOAD_LIMIT", std::to_string(1 << 20)}, {"SERVER_RESTORE_LIMIT", std::to_string(3 << 20)}});
  qvtest::Server roomy({{"SERVER_RESTORE_LIMIT", std::to_string(1ll << 62)}});
  auto post = [](const std::string& path, std::uint64_t declared, std::size_t sent) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
           std::to_string(declared) + "\r\nConnection: close\r\n\r\n" + std::string(sent, 'z');
  };
  struct Case {
    const char* name;
    const qvtest::Server* server;
    std::string path;
    std::uint64_t declared;
    std::size_t sent;
    int status;
  } cases[] = {
      // Past the upload limit, within the restore limit: the body is read and
      // the route's guard answers.
      {"full restore of 2 MiB", &s, "/api/v1/backups", 2 << 20, 2 << 20, 401},
      {"bank restore of 2 MiB", &s, "/api/v1/banksoals-restore", 2 << 20, 2 << 20, 401},
      {"full restore past its limit", &s, "/api/v1/backups", 4 << 20, 0, 413},
      {"bank restore past its limit", &s, "/api/v1/banksoals-restore", 4 << 20, 0, 413},
      {"another upload route keeps the upload limit", &s, "/api/v1/users-master", 2 << 20, 0, 413},
      {"full restore larger than the disk", &roomy, "/api/v1/backups", 1ull << 60, 0, 507},
      {"bank restore larger than the disk", &roomy, "/api/v1/banksoals-restore", 1ull << 60, 0, 507},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = qvtest::RawRequest(k.server->Port(), post(k.path, k.declared, k.sent));
    EXPECT_EQ(r.status, k.status) << r.body;
    if (k.status == 507) {
      EXPECT_NE(Message(r).find("disk"), std::string::npos) << r.body;
    }
  }
}

// A restore stays all or nothing, and a refused one names the list, the
// record and the field that stopped it.
TEST(Backup, ARefusedRestoreNamesTheListTheRecordAndTheField) {
  qvtest::Server s(Env(kKey));
  Admin admin(s);
  Populate(s);
  struct Case {
    const char* name;
    const char* route;
    json doc;
    std::vector<std::string> named;
  } cases[] = {
      {"duplicate exam number",
       "/api/v1/backups",
       {{"jurusans", {{{"Id", "j9"}, {"Kode", "X"}, {"Nama", "Baru"}}}},
        {"pesertas",
         {{{"Id", "n1"}, {"NoUjian", "100"}, {"Nama", "A"}},
          {{"Id", "n2"}, {"NoUjian", "101"}, {"Nama", "B"}},
          {{"Id", "n3"}, {"NoUjian", "100"}, {"Nama", "C"}}}}},
       {"pesertas", "record 3", "n3", "NoUjian"}},
      {"field of an unexpected type",
       "/api/v1/backups",
       {{"jurusans", {{{"Id", "j9"}, {"Kode", "X"}, {"Nama", "Baru"}}}},
        {"pesertas", {{{"Id", "n1"}, {"NoUjian", "100"}}, {{"Id", "n2"}, {"NoUjian", "101"}, {"Sesi", "1"}}}}},
       {"pesertas", "record 2", "n2", "Sesi"}},
      {"bank question of an unexpected type",
       "/api/v1/banksoals-restore",
       {{"Banksoal", {{"Id", "b9"}, {"KodeBanksoal", "K9"}}}, {"Souls", {{{"Id", "q1"}, {"TipeSoal", "x"}}}}},
       {"Souls", "record 1", "q1", "TipeSoal"}},
  };
  const auto before = Snapshot(s);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = Upload(s, admin.a, k.route, DocumentArchive(k.doc));
    EXPECT_EQ(r.status, 500) << r.body;
    for (const auto& n : k.named) EXPECT_NE(Message(r).find(n), std::string::npos) << n << " in " << r.body;
    EXPECT_EQ(Snapshot(s), before);
  }
}

// A purge is one transaction: a delete that fails part-way leaves every exam
// table as it was and says why.
TEST(Backup, PurgeThatFailsPartWayLeavesEveryTableAsItWas) {
  qvtest::Server s(Env(kKey));
  Admin admin(s);
  Populate(s);
  // The last table of the purge refuses its delete.
  qvtest::Sql(s.Database(),
              "CREATE FUNCTION refuse_delete() RETURNS trigger LANGUAGE plpgsql AS "
              "$$BEGIN RAISE EXCEPTION 'deletes refused here'; END$$;"
              "CREATE TRIGGER refuse BEFORE DELETE ON siswa_ujians FOR EACH STATEMENT EXECUTE FUNCTION refuse_delete()");
  const auto before = Snapshot(s);
  auto r = s.Get("/api/v1/delete-transaction", admin.a.Auth());
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_NE(Message(r).find("deletes refused here"), std::string::npos) << r.body;
  EXPECT_EQ(Snapshot(s), before);
  for (const auto& t : kExam) EXPECT_NE(Count(s, t), "0") << t;
}

// A bank whose subject row was gone at backup time carries the zero subject;
// its restore adds the bank and no subject without an id.
TEST(Backup, BankRestoreSkipsASubjectWithoutAnId) {
  SourceAndTarget t("INSERT INTO banksoals (id, kode_banksoal, matpel_id, created_at) VALUES ('b1', 'ORPHAN', "
                    "'gone', now());"
                    "INSERT INTO soals (id, banksoal_id, tipe_soal, pertanyaan, created_at) VALUES ('s1', "
                    "'b1', 2, 'Esai', now())");
  auto r = t.a.Get("/api/v1/banksoals/b1/backup", t.admin_a.a.Auth());
  ExpectOk(r);
  const std::string archive = Archive(t.a, qvtest::Body(r)["data"]);
  ExpectOk(Upload(t.b, t.admin_b.a, "/api/v1/banksoals-restore", archive));
  EXPECT_EQ(Count(t.b, "matpels"), "0");
  EXPECT_EQ(qvtest::Sql(t.b.Database(), "SELECT kode_banksoal LIKE 'ORPHAN-____' FROM banksoals"), "t");
  EXPECT_EQ(Count(t.b, "soals"), "1");
}

// A single-choice option stored under the id "0" (by an older version) cannot
// be chosen, that answer meaning nothing chosen: a full restore brings it
// back under a new id, its text and flag kept.
TEST(Backup, FullRestoreRenewsTheSingleChoiceOptionIdThatMeansNothingChosen) {
  SourceAndTarget t("INSERT INTO banksoals (id, kode_banksoal, created_at) VALUES ('b1', 'B', now());"
                    "INSERT INTO soals (id, banksoal_id, tipe_soal, pertanyaan, created_at) VALUES ('s1', "
                    "'b1', 1, 'Q', now());"
                    "INSERT INTO jawaban_soals (id, soal_id, text_jawaban, correct, label_mark, created_at) "
                    "VALUES ('0', 's1', 'right', true, 'A', now()), ('o2', 's1', 'wrong', false, 'B', now())");
  ExpectOk(t.a.Get("/api/v1/backup-generate", t.admin_a.a.Auth()));
  auto rows = qvtest::Body(t.a.Get("/api/v1/backups", t.admin_a.a.Auth()))["data"];
  ASSERT_EQ(rows.size(), 1u);
  const std::string archive = Archive(t.a, rows[0]["filename"]);

  ExpectOk(Upload(t.b, t.admin_b.a, "/api/v1/backups", archive));
  EXPECT_EQ(qvtest::Sql(t.b.Database(),
                        "SELECT string_agg(CASE WHEN id ~ '^[0-9a-f]{8}-[0-9a-f]{4}-4' THEN 'new' ELSE id END || ':' "
                        "|| text_jawaban || ':' || correct, ',' ORDER BY label_mark) FROM jawaban_soals WHERE "
                        "soal_id = 's1'"),
            "new:right:true,o2:wrong:false");
}

}  // namespace

}  // namespace integration_backup
