// Lists longer than one INSERT's bound parameters allow, through the
// repositories against the real database: they are split into several
// statements and still land whole or not at all.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "component/row.hpp"
#include "repository/bulk_insert.hpp"
#include "repository/jadwal.hpp"
#include "repository/matpel.hpp"
#include "repository/sesi_schedule.hpp"
#include "support/harness.hpp"
#include "util/ids.hpp"
#include "util/time.hpp"

namespace integration_long_lists {

namespace {

struct Store : qvtest::Store {
  Store() : qvtest::Store("UTC") {}
};

// Rows of the first statement, and one more.
template <class T>
std::size_t PastOneStatement() {
  return repository::kMaxBoundParams / db::Values(T{}).size() + 1;
}

// The last row takes the first row's id, so the second statement fails on
// the primary key after the first one has gone through.
TEST(LongLists, AListRefusedInItsSecondStatementLeavesNothing) {
  REQUIRE_DB();
  Store s;
  auto lists = repository::NewJadwalPesertaRepository(s.pool);
  auto sessions = repository::NewSesiScheduleRepository(s.pool);
  const std::string jadwal = util::NewUUID();

  struct Case {
    const char* table;
    std::size_t rows;
    // Saves one row per id, each for another participant.
    std::function<domain::Error(const std::vector<std::string>& ids)> save;
  } cases[] = {
      {"jadwals_peserta", PastOneStatement<domain::JadwalPeserta>(),
       [&](const std::vector<std::string>& ids) {
         std::vector<domain::JadwalPeserta> rows;
         for (std::size_t i = 0; i < ids.size(); ++i) rows.push_back({ids[i], jadwal, "p" + std::to_string(i)});
         return lists->SaveAll(s.ctx, rows);
       }},
      {"sesi_schedules", PastOneStatement<domain::SesiSchedule>(),
       [&](const std::vector<std::string>& ids) {
         std::vector<domain::SesiSchedule> rows;
         const auto now = util::Now();
         for (std::size_t i = 0; i < ids.size(); ++i)
           rows.push_back({ids[i], jadwal, 1, "p" + std::to_string(i), now, std::nullopt});
         return sessions->Save(s.ctx, rows);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string count = std::string("SELECT count(*) FROM ") + c.table;
    std::vector<std::string> ids(c.rows);
    for (auto& id : ids) id = util::NewUUID();
    ids.back() = ids.front();
    EXPECT_TRUE(c.save(ids));
    EXPECT_EQ(s.Sql(count), "0");

    ids.back() = util::NewUUID();
    EXPECT_FALSE(c.save(ids));
    EXPECT_EQ(s.Sql(count), std::to_string(c.rows));
  }
}

// The same splitter serves the master-data imports: subjects past 65,535
// values, with an empty department list still stored as NULL.
TEST(LongLists, SubjectsPastOneStatement) {
  REQUIRE_DB();
  Store s;
  auto matpels = repository::NewMatpelRepository(s.pool);
  const std::size_t n = PastOneStatement<domain::Matpel>();
  std::vector<domain::Matpel> rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    rows[i].id = util::NewUUID();
    rows[i].kode_mapel = "M" + std::to_string(i);
    if (i % 2 == 0) rows[i].jurusan_id = {"J1"};
  }
  ASSERT_FALSE(matpels->SaveAll(s.ctx, rows));
  EXPECT_EQ(s.Sql("SELECT count(*) FROM matpels"), std::to_string(n));
  EXPECT_EQ(s.Sql("SELECT count(*) FROM matpels WHERE jurusan_id IS NULL"), std::to_string(n / 2));
}

}  // namespace

}  // namespace integration_long_lists
