// Callers waiting for a connection are served in the order they came; one
// whose deadline passes leaves the line.
//
// Prepared statements of the pool: each connection prepares a statement once
// and must prepare it again when the connection is new, a statement that
// could not be prepared must not leave the connection unusable, and texts
// built at run time are kept to a bound.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "component/db.hpp"
#include "support/harness.hpp"

namespace integration_db_pool {

namespace {

const db::Prepared kEcho{"SELECT $1::text AS v, $2::int + 1 AS n"};
const db::Prepared kBroken{"SELEC 1"};

struct OneConnection : qvtest::Store {
  OneConnection() : qvtest::Store("", 1) {}
  std::string Echo(const db::Param& v, int n) {
    auto r = pool->Query(ctx, kEcho, {v, std::to_string(n)});
    if (!r.ok()) return "error: " + r.err.Text();
    return (r.value.IsNull(0, 0) ? "NULL" : r.value.Text(0, "v")) + "/" + r.value.Text(0, "n");
  }
};

}  // namespace

TEST(DbPrepared, RunsAgainWithNewValuesAndInTransactions) {
  OneConnection c;
  EXPECT_EQ(c.Echo("a", 1), "a/2");
  EXPECT_EQ(c.Echo(std::nullopt, 2), "NULL/3");
  EXPECT_EQ(c.Echo("it's", 41), "it's/42");
  auto tx = c.pool->Begin(c.ctx);
  ASSERT_TRUE(tx.ok());
  auto r = tx.value.Query(kEcho, {std::string("tx"), std::string("0")});
  ASSERT_TRUE(r.ok()) << r.err.Text();
  EXPECT_EQ(r.value.Text(0, "v"), "tx");
  EXPECT_FALSE(tx.value.Commit());
}

TEST(DbPrepared, AConnectionThatWasReplacedPreparesAgain) {
  OneConnection c;
  ASSERT_EQ(c.Echo("before", 0), "before/1");
  // End the pooled connection's backend from another connection.
  auto other = qvtest::OpenPool(c.db, "", 1);
  ASSERT_TRUE(other.ok());
  auto killed = other.value->Query(c.ctx,
                                   "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                   "WHERE datname = current_database() AND pid <> pg_backend_pid()");
  ASSERT_TRUE(killed.ok()) << killed.err.Text();
  ASSERT_EQ(killed.value.Text(0, "count"), "1");
  // The first use may meet the dead connection; the one after runs on a new
  // connection, where the statement does not exist until it is prepared.
  std::string first = c.Echo("after", 1);
  if (first != "after/2") EXPECT_EQ(c.Echo("after", 1), "after/2");
}

TEST(DbPrepared, AStatementThatCannotBePreparedLeavesTheConnectionUsable) {
  OneConnection c;
  for (int i = 0; i < 2; ++i) {
    auto r = c.pool->Query(c.ctx, kBroken);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err.Text().find("syntax error"), std::string::npos) << r.err.Text();
  }
  EXPECT_EQ(c.Echo("still", 1), "still/2");

  // Inside a failed transaction nothing can be prepared; after the rollback the
  // same connection prepares it.
  const db::Prepared fresh{"SELECT $1::int * 2 AS d"};
  {
    auto tx = c.pool->Begin(c.ctx);
    ASSERT_TRUE(tx.ok());
    ASSERT_FALSE(tx.value.Query("SELECT 1/0").ok());
    ASSERT_FALSE(tx.value.Query(fresh, {std::string("1")}).ok());
  }
  auto r = c.pool->Query(c.ctx, fresh, {std::string("21")});
  ASSERT_TRUE(r.ok()) << r.err.Text();
  EXPECT_EQ(r.value.Text(0, "d"), "42");
}

// Statement texts built at run time (a paper's insert for its number of rows)
// share one prepared statement per text, and stop being kept past a bound, as
// every connection keeps every statement it has prepared.
TEST(DbPrepared, RunTimeTextsShareOneStatementUpToABound) {
  OneConnection c;
  auto text = [](int i) { return "SELECT $1::int + " + std::to_string(i) + " AS n"; };
  const db::Prepared* first = db::Prepared::Interned(text(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(db::Prepared::Interned(text(0)), first);
  int kept = 1;
  while (db::Prepared::Interned(text(kept)) != nullptr) ASSERT_LT(++kept, 1000);
  EXPECT_GE(kept, 8);
  EXPECT_EQ(db::Prepared::Interned(text(kept + 1)), nullptr);
  EXPECT_EQ(db::Prepared::Interned(text(0)), first);  // a kept text is still served
  for (int run = 0; run < 2; ++run) {  // prepared once, then only bound
    auto r = c.pool->Query(c.ctx, *first, {std::string("41")});
    ASSERT_TRUE(r.ok()) << r.err.Text();
    EXPECT_EQ(r.value.Text(0, "n"), "41");
  }
}

// A statement sent as text again and again is prepared on the connection,
// also a read without values; a rare one, and a write without values, is
// not. Either way the answers are the same, also once the table has changed
// under a kept statement.
TEST(DbPrepared, RecurringTextsArePreparedOnTheConnection) {
  OneConnection c;
  ASSERT_TRUE(c.pool->Exec(c.ctx, "CREATE TABLE recurring_t (id int PRIMARY KEY, v text)").ok());
  ASSERT_TRUE(c.pool->Exec(c.ctx, "INSERT INTO recurring_t VALUES (1, 'one'), (2, 'two')").ok());
  const std::string often = "SELECT v FROM recurring_t WHERE id = $1", rare = "SELECT v || $1 AS v FROM recurring_t";
  auto read = [&](const std::string& sql, const std::string& value) {
    auto r = c.pool->Query(c.ctx, sql, {value});
    if (!r.ok()) return "error: " + r.err.Text();
    return r.value.Text(0, "v");
  };
  for (int i = 0; i < 20; ++i) ASSERT_EQ(read(often, i % 2 ? "1" : "2"), i % 2 ? "one" : "two") << i;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(read(rare, "!"), "one!");
  const std::string whole = "SELECT v FROM recurring_t ORDER BY id", touch = "UPDATE recurring_t SET v = v";
  for (int i = 0; i < 20; ++i) {
    auto r = c.pool->Query(c.ctx, whole);
    ASSERT_TRUE(r.ok()) << r.err.Text();
    ASSERT_EQ(r.value.Size(), 2);
    ASSERT_EQ(r.value.Text(1, "v"), "two");
    ASSERT_TRUE(c.pool->Exec(c.ctx, touch).ok());
  }
  auto kept = [&](const std::string& sql) {
    auto r = c.pool->Query(c.ctx, "SELECT count(*) AS n FROM pg_prepared_statements WHERE statement = $1", {sql});
    return r.ok() ? r.value.Text(0, "n") : "error: " + r.err.Text();
  };
  EXPECT_EQ(kept(often), "1");
  EXPECT_EQ(kept(rare), "0");
  EXPECT_EQ(kept(whole), "1");
  EXPECT_EQ(kept(touch), "0");
  // The table changes what the kept statement gives back: outside a
  // transaction it is made again and answers; inside one only that
  // transaction fails, and the next use answers.
  ASSERT_TRUE(c.pool->Exec(c.ctx, "ALTER TABLE recurring_t ALTER COLUMN v TYPE varchar(10)").ok());
  EXPECT_EQ(read(often, "1"), "one");
  ASSERT_TRUE(c.pool->Exec(c.ctx, "ALTER TABLE recurring_t ALTER COLUMN v TYPE text").ok());
  {
    auto tx = c.pool->Begin(c.ctx);
    ASSERT_TRUE(tx.ok());
    EXPECT_FALSE(tx.value.Query(often, {std::string("2")}).ok());
  }
  EXPECT_EQ(read(often, "2"), "two");
  EXPECT_EQ(read(often, "1"), "one");
}

// A plan chosen while a table was empty must not outlive the table's growth:
// a connection that keeps its statements goes on scanning the whole table
// for one row, one that makes them again looks the row up by its key. The
// table is never analysed, so nothing but the statement's remaking changes
// its plan.
TEST(DbPrepared, StatementsMadeAgainFollowATableThatGrew) {
  qvtest::Store s("", 1);
  ASSERT_EQ(s.Sql("CREATE TABLE grows_t (id int PRIMARY KEY, v text) WITH (autovacuum_enabled = false)"), "");
  ASSERT_EQ(s.Sql("VACUUM ANALYZE grows_t"), "");
  const db::Prepared one{"SELECT v FROM grows_t WHERE id = $1"};
  struct Case {
    std::chrono::milliseconds remake_after;
    const char* plan;
  } cases[] = {{std::chrono::hours(1), "Seq Scan"}, {std::chrono::milliseconds(0), "Index Scan"}};
  for (const auto& c : cases) {
    auto options = qvtest::TestPoolOptions(s.db, "", 1);
    options.remake_statements_after = c.remake_after;
    auto pool = db::GetDatabaseConnection(options);
    ASSERT_TRUE(pool.ok()) << pool.err.Text();
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(pool.value->Query(s.ctx, one, {std::to_string(i)}).ok());
    ASSERT_EQ(s.Sql("INSERT INTO grows_t SELECT g, 'v' || g FROM generate_series(1, 20000) g"), "");
    auto r = pool.value->Query(s.ctx, one, {std::string("7")});
    ASSERT_TRUE(r.ok()) << r.err.Text();
    EXPECT_EQ(r.value.Text(0, "v"), "v7");
    auto plan = pool.value->Query(s.ctx, "EXPLAIN EXECUTE " + one.Name() + "(7)");
    ASSERT_TRUE(plan.ok()) << plan.err.Text();
    EXPECT_NE(std::string(plan.value.Get(0, 0)).find(c.plan), std::string::npos) << plan.value.Get(0, 0);
    ASSERT_EQ(s.Sql("TRUNCATE grows_t"), "");
    ASSERT_EQ(s.Sql("VACUUM ANALYZE grows_t"), "");
  }
}

// A new connection reads the named tables' descriptions before its first
// use; a table the database lacks does not keep it from connecting.
TEST(DbPool, ANewConnectionLoadsTheNamedTablesFirst) {
  qvtest::Store s("", 1);
  auto options = qvtest::TestPoolOptions(s.db, "", 1);
  options.warm_tables = {"pesertas", "no_such_table", "groups"};
  auto pool = db::GetDatabaseConnection(options);
  ASSERT_TRUE(pool.ok()) << pool.err.Text();
  auto r = pool.value->Query(s.ctx, "SELECT count(*) AS n FROM pesertas");
  ASSERT_TRUE(r.ok()) << r.err.Text();
  EXPECT_EQ(r.value.Text(0, "n"), "0");
}

TEST(DbPool, WaitingCallersAreServedInTheOrderTheyCame) {
  qvtest::Store s("", 1);
  auto held = s.pool->Acquire(s.ctx);
  ASSERT_TRUE(held.ok()) << held.err.Text();
  std::mutex mu;
  std::vector<std::string> served;
  auto take = [&](const std::string& who) {
    auto c = s.pool->Acquire(s.ctx);
    std::lock_guard lk(mu);
    served.push_back(c.ok() ? who : who + ": " + c.err.Text());
  };
  std::vector<std::thread> callers;
  for (const char* who : {"a", "b", "c"}) {
    callers.emplace_back(take, who);
    while (s.pool->Waiting() < callers.size()) std::this_thread::yield();
  }
  // One already past its deadline leaves the line without a connection.
  domain::Context late = s.ctx;
  late.deadline = domain::Context::Clock::now();
  EXPECT_FALSE(s.pool->Acquire(late).ok());
  EXPECT_EQ(s.pool->Waiting(), 3u);
  // The holder gives the connection back and asks again at once: it comes last.
  held.value = db::Conn();
  take("again");
  for (auto& t : callers) t.join();
  EXPECT_EQ(served, (std::vector<std::string>{"a", "b", "c", "again"}));
  EXPECT_EQ(s.pool->Waiting(), 0u);
}

}  // namespace integration_db_pool
