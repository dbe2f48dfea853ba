// Backup records and archives without a server: the JSON form of records,
// the files a backup leaves out, and a written archive read back.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "domain/matpel.hpp"
#include "helper/backup_archive.hpp"
#include "helper/backup_record.hpp"
#include "util/cipher.hpp"

namespace unit_backup_archive {

namespace {

namespace fs = std::filesystem;

// Takes one record to JSON and back, then checks the special shapes: nullable fields, lists kept
// as text, and input that must be refused.
TEST(BackupRecord, JsonFormRoundTripsWithNullWrappersAndKeyNames) {
  domain::Peserta p;
  p.id = "p1";
  p.no_ujian = "001";
  p.antiblock = true;
  // api_token is null while block_reason is present but empty. The two must stay apart in the
  // JSON, where only "Valid" tells them from each other.
  p.api_token.reset();
  p.block_reason = "";
  p.created_at = util::ParseRFC3339("2026-01-02T03:04:05.123456Z");
  util::Json j = helper::BackupRecordJson(p);
  // The first key being "Id" shows that members keep their written order instead of being sorted
  // by name; "AntiBlock" would come first otherwise.
  EXPECT_EQ(j.begin().key(), "Id");
  EXPECT_EQ(j["NoUjian"], "001");
  EXPECT_EQ(j["AntiBlock"], true);
  EXPECT_EQ(j["ApiToken"].dump(), R"({"String":"","Valid":false})");
  EXPECT_EQ(j["BlockReason"].dump(), R"({"String":"","Valid":true})");
  EXPECT_EQ(j["BlockedAt"].dump(), R"({"Time":"0001-01-01T00:00:00Z","Valid":false})");

  // Keys are matched without regard to case; unknown keys are ignored.
  util::Json lower = util::Json::object();
  // Rebuilds the object with each key in lower case, "NoUjian" becoming "noujian", while the
  // values and the keys inside the wrappers stay as they were.
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string k = it.key();
    for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lower[k] = it.value();
  }
  lower["Unknown"] = 1;
  domain::Peserta back;
  ASSERT_TRUE(helper::BackupRecordRead(lower, back));
  EXPECT_EQ(back.id, "p1");
  EXPECT_TRUE(back.antiblock);
  EXPECT_FALSE(back.api_token.has_value());
  EXPECT_EQ(back.block_reason, std::optional<std::string>(""));
  // The sample time has six decimals, so this also shows that microseconds survive the trip.
  EXPECT_EQ(back.created_at, p.created_at);
  EXPECT_FALSE(back.blocked_at.has_value());

  domain::RoleMenu g{"EVIL", "0023A"};
  EXPECT_EQ(helper::BackupRecordJson(g).dump(), R"({"Role":"EVIL","Menu":"0023A"})");

  domain::Matpel m;
  m.jurusan_id = {"j1", "j2"};
  util::Json mj = helper::BackupRecordJson(m);
  // The list is written as JSON text inside the string wrapper, hence the escaped quotes: it is
  // encoded twice and has to be decoded twice on reading.
  EXPECT_EQ(mj["JurusanId"].dump(), R"({"String":"[\"j1\",\"j2\"]","Valid":true})");
  EXPECT_EQ(mj["Correctors"]["Valid"], false);
  domain::Matpel mb;
  ASSERT_TRUE(helper::BackupRecordRead(mj, mb));
  EXPECT_EQ(mb.jurusan_id, m.jurusan_id);

  // A value of the wrong shape is refused.
  util::Json bad = j;
  // Only this member differs from the record that was read successfully above, so the refusal
  // comes from it alone.
  bad["Sesi"] = "1";
  EXPECT_FALSE(helper::BackupRecordRead(bad, back));
  std::vector<domain::Peserta> list;
  // A default-constructed Json is null, not an empty array, and a null list is refused with the
  // output left empty.
  util::Json null_list;
  EXPECT_FALSE(helper::BackupListRead(&null_list, "pesertas", list));
  EXPECT_TRUE(list.empty());
}

// The ".gz" ending is matched with its dot and in exact case, so "gz" and "a/b.GZ" stay in the
// backup. The other markers apply to a folder name or to the start of a file name further down.
TEST(BackupArchive, ExclusionsMatchStorageRelativePaths) {
  struct Case {
    const char* rel;
    bool excluded;
  } cases[] = {
      {"a/b.gz", true},           {"a/b.GZ", false},          {"a/excel-output-1.png", true},
      {"zub-backup/x.zip", true}, {"student-answers/1.png", true}, {"directory-media-1/p.png", false},
      {"a.tar.gz", true},         {"gz", false},
  };
  for (const auto& c : cases) EXPECT_EQ(helper::ExcludedFromBackup(c.rel), c.excluded) << c.rel;
}

TEST(BackupArchive, WrittenArchiveReadsBackWhole) {
  // The storage folder's own path holds a marker: its files are still backed up.
  char tmpl[] = "/tmp/qv-student-answers-XXXXXX";
  // mkdtemp writes the generated name over the X's, so tmpl must be a writable array and holds the
  // real path from here on.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = fs::path(tmpl) / "storage";
  fs::create_directories(root / "directory-media-A");
  // The temporary streams are destroyed at the end of their statements, which flushes and closes
  // both files before the backup reads them.
  std::ofstream(root / "directory-media-A" / "p.png") << "pic";
  std::ofstream(root / "top.txt") << "top";
  const std::string key = "0123456789abcdef";

  // The document is written in two pieces that are not valid JSON by themselves; the reading below
  // has to find them joined.
  auto path = helper::StoreBackup(root.string(), key, [](helper::BackupTextWriter& w) {
    if (auto e = w.Write("{\"users\":")) return e;
    return w.Write("[]}");
  });
  ASSERT_TRUE(path.ok()) << path.err.Text();
  const std::string zip = (root / path.value).string();
  auto full = helper::CheckBackupArchive(zip, key, helper::EntryNames::Full, std::nullopt);
  ASSERT_TRUE(full.ok()) << full.err.Text();
  EXPECT_EQ(full.value.document.dump(), R"({"users":[]})");
  std::vector<std::string> names;
  // Puts at most the first two path parts back together, enough for the one folder level used
  // here.
  for (auto& f : full.value.files) names.push_back(f.parts.front() + (f.parts.size() > 1 ? "/" + f.parts[1] : ""));
  // Exactly these two: the files the backup itself writes under the same root must not be listed
  // as backed-up files.
  EXPECT_EQ(names, (std::vector<std::string>{"directory-media-A/p.png", "top.txt"}));

  // The ".zub" text beside the archive deciphers to the same document.
  std::ifstream in(root / path.value.substr(0, path.value.size() - 4));
  // istreambuf_iterator hands over the raw characters without skipping white space, so the text is
  // deciphered exactly as stored.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(util::DecryptAES(key, text).value, R"({"users":[]})");

  // This key has the same length as the right one, so it is its content that makes the check fail.
  auto wrong = helper::CheckBackupArchive(zip, "fedcba9876543210", helper::EntryNames::Full, std::nullopt);
  EXPECT_FALSE(wrong.ok());
  // Removes the parent of the storage root, and the written archive with it.
  fs::remove_all(tmpl);
}

}  // namespace

}  // namespace unit_backup_archive
