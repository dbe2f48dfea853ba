/*
 * Checks the JSON form that an entity takes for the trash log, and the log file that the trash
 * repository writes. In the second test eight threads store through one repository, and the file
 * is read back only after all have joined. Each line must split into a header and an entity that
 * parse on their own.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "domain/banksoal.hpp"
#include "domain/jawaban_soal.hpp"
#include "repository/trash.hpp"
#include "util/json.hpp"

namespace unit_change_log {

namespace fs = std::filesystem;

TEST(ChangeLog, EntityForm) {
  domain::Banksoal b;
  b.id = "b1";
  b.kode_banksoal = "<MTK>&";
  b.competence_id = "c1";
  b.code16_max = 3;
  util::Json j = repository::TrashEntity(b);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The order is checked as well as the names: sorted keys would put "CompetenceId" before "Id".
  EXPECT_EQ(keys.front(), "Id");
  EXPECT_EQ(keys[1], "CompetenceId");
  EXPECT_EQ(keys.back(), "Supports");
  EXPECT_TRUE(j.contains("Code16Max"));
  EXPECT_EQ(util::Dump(j["CompetenceId"]), R"({"String":"c1","Valid":true})");
  EXPECT_EQ(util::Dump(j["LockBy"]), R"({"String":"","Valid":false})");
  EXPECT_EQ(util::Dump(j["CreatedAt"]), R"({"Time":"0001-01-01T00:00:00Z","Valid":false})");
  EXPECT_NE(util::Dump(j).find(R"("KodeBanksoal":"\u003cMTK\u003e\u0026")"), std::string::npos);
  EXPECT_TRUE(repository::TrashEntity(std::vector<domain::JawabanSoal>{}).is_null());
}

TEST(ChangeLog, ConcurrentEntriesStayWholeLines) {
  fs::path root = fs::path(::testing::TempDir()) / "qv_trash_test";
  // Lines left by an earlier run would add to the count below.
  fs::remove_all(root);
  config::Config cfg;
  cfg.Storage.Path = root.string();
  auto trash = repository::NewTrashRepository(cfg);

  std::string big(20000, 'x');  // larger than a pipe buffer, so a torn write would show
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // A failed ASSERT returns from this lambda alone, ending one thread's entries; the line
      // count then falls short too.
      for (int i = 0; i < 25; ++i)
        ASSERT_FALSE(trash->Store(domain::Context{}, "UPDATE_QUESTION", "cor-" + std::to_string(t),
                                  util::Json{{"Pertanyaan", big}, {"N", i}}));
    });
  }
  for (auto& th : threads) th.join();

  // The day's file, or two should midnight fall while the lines are written.
  std::vector<fs::path> files;
  for (const auto& f : fs::directory_iterator(root / "violation")) files.push_back(f.path());
  ASSERT_FALSE(files.empty());
  int lines = 0;
  for (const auto& file : files) {
    EXPECT_EQ(file.filename().string().rfind("trash-", 0), 0u) << file;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      ++lines;
      // The header object, then the entity right after it.
      auto split = line.find("}{");
      // Neither the id nor the text of x holds a brace, so the first "}{" is the border; split + 1
      // keeps the closing brace with the header.
      ASSERT_NE(split, std::string::npos);
      auto header = util::Json::parse(line.substr(0, split + 1));
      auto entity = util::Json::parse(line.substr(split + 1));
      EXPECT_EQ(header["Id"], "UPDATE_QUESTION");
      EXPECT_EQ(header["Time"].get<std::string>().find('.'), std::string::npos);  // whole seconds
      EXPECT_EQ(entity["Pertanyaan"].get<std::string>().size(), big.size());
    }
  }
  // 8 threads of 25 entries each, one line per entry.
  EXPECT_EQ(lines, 200);
  fs::remove_all(root);
}

}  // namespace unit_change_log
