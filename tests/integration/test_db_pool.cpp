// Prepared statements of the pool: each connection prepares a statement once
// and must prepare it again when the connection is new, and a statement that
// could not be prepared must not leave the connection unusable.
#include <gtest/gtest.h>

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

}  // namespace integration_db_pool
