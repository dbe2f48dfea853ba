#pragma once
// Integration-test support: a fresh database per server, the real server
// binary started with its own env file, and a small blocking HTTP client.
#include <sys/types.h>

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "component/db.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"

// Integration tests skip when the test script provided no PostgreSQL.
#define REQUIRE_DB() \
  if (!qvtest::HaveDatabase()) GTEST_SKIP() << "no test database (run scripts/test.sh)"

namespace qvtest {

using Json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The zone of every test server's database sessions and process (DB_TZ), and
// of the tests' own statements about local times: a fixed offset whose local
// time is near noon while the test runs, so that no test meets local midnight.
const std::string& Zone();

// True when the test script provided a PostgreSQL; integration tests skip otherwise.
bool HaveDatabase();

// Called in a child right after fork(): the child is killed when the test
// process ends in any way (a failure, a crash, ctest's time-out), so no server
// or fake outlives its test. `parent` is the test's pid taken before fork().
// The signal follows the forking thread: fork from the test's own thread.
void DieWithParent(pid_t parent);

// Runs SQL on a test database (statements without parameters, test data only),
// on a connection kept for the next call: a session setting made here lasts.
std::string Sql(const std::string& db, const std::string& sql);

// A new database cloned from the template with the schema and reference rows.
std::string CreateDatabase();

// A connection pool on a test database, for tests that drive repositories and
// services in-process; `time_zone` empty keeps the server's own.
domain::Result<std::shared_ptr<db::Pool>> OpenPool(const std::string& db, const std::string& time_zone = "",
                                                  int max_open = 4);
// The options OpenPool opens its pool with, for a test that changes some.
db::PoolOptions TestPoolOptions(const std::string& db, const std::string& time_zone = "", int max_open = 4);
// The same pool, or an exception a test set-up may throw.
std::shared_ptr<db::Pool> MustOpenPool(const std::string& db, const std::string& time_zone = "", int max_open = 4);

// A fresh database with an in-process pool, for tests of repositories and
// services; the test zone unless another is given.
struct Store {
  explicit Store(const std::string& time_zone = Zone(), int max_open = 4)
      : pool(MustOpenPool(db, time_zone, max_open)) {}
  std::string Sql(const std::string& sql) const { return qvtest::Sql(db, sql); }

  std::string db = CreateDatabase();
  std::shared_ptr<db::Pool> pool;
  domain::Context ctx = domain::Context::Background();
};

// Waits until `n` sessions of the test database wait for a lock: a request
// that the test holds back with a row lock of its own has reached that row.
// False when that does not happen within a minute.
bool WaitForLockWaiters(const std::string& db, int n);

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;
  std::string Header(const std::string& name) const;  // "" when absent
};

class Server {
 public:
  // `env` overrides the defaults written to the env file (DB_* point to a new
  // database, dropped with the server; a DB_NAME given here is the caller's);
  // its "TZ" is the process's zone instead (default UTC, "" unset).
  explicit Server(std::map<std::string, std::string> env = {}, bool wait_ready = true);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  HttpResponse Request(const std::string& method, const std::string& target, const std::string& body = "",
                       Headers headers = {}) const;
  HttpResponse Get(const std::string& target, Headers headers = {}) const {
    return Request("GET", target, "", std::move(headers));
  }

  // Waits for the process to end by itself; gives its exit code (-1 on timeout).
  int WaitExit(int seconds);
  std::string Stdout() const;
  std::string Stderr() const;
  const std::string& Database() const { return db_; }
  const std::string& StoragePath() const { return storage_; }
  int Port() const { return port_; }
  int Pid() const { return pid_; }
  const std::string& Dir() const { return dir_; }

 private:
  void Stop();  // kills the process, removes its folder and database
  // Starts the server process with `vars` as its env file and `tz` as its zone.
  void Launch(const std::map<std::string, std::string>& vars, const std::string& tz);
  // Until this server listens (true), or its process ended or never got there.
  bool WaitListening();

  int pid_ = -1;
  int port_ = 0;
  std::string db_, dir_, storage_;
  bool own_db_ = false;  // made for this server, dropped with it
};

HttpResponse RawRequest(int port, const std::string& bytes);
int FreePort();
// A socket connected to this port of 127.0.0.1; -1 when nobody listens.
int ConnectLoopback(int port);
bool CanConnect(int port);
std::string ReadFile(const std::string& path);
// The most memory the process has held since it started (VmHWM), in MiB; -1
// when it cannot be read.
long PeakMemoryMiB(int pid);
// The memory the process holds now (VmRSS), in MiB; -1 when it cannot be read.
long RssMiB(int pid);
// The process's memory once it is below `below` MiB, waiting up to 30 s for
// what it freed to go back to the system; the last reading when it is not.
long RssBelowMiB(int pid, long below);

}  // namespace qvtest

namespace qvtest {
// Inserts an administrator with a login token row and gives the token to send
// as "Authorization: Bearer <token>". The server resolves it from the table.
struct Admin {
  std::string id;
  std::string token;
  Headers Auth() const { return {{"Authorization", "Bearer " + token}}; }
};
Admin CreateAdmin(const std::string& db, const std::string& role = "EVIL", const std::string& email = "");
inline Headers Bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
}  // namespace qvtest

namespace qvtest {
// One line of the change log of used banks: the header, then the entity.
struct ChangeLogEntry {
  nlohmann::ordered_json header, entity;
};
// Today's change-log lines of the server, waiting (the tasks run after the
// answer) until at least `want` are there; with `want` 0 it waits a moment
// for a task that should write nothing.
std::vector<ChangeLogEntry> ReadChangeLog(const Server& s, std::size_t want);
}  // namespace qvtest

namespace qvtest {
// The answer's JSON body (null when it is not JSON).
inline Json Body(const HttpResponse& r) {
  auto j = Json::parse(r.body, nullptr, false);
  return j.is_discarded() ? Json() : j;
}
// The envelope's data after checking a 200 "00" answer.
inline Json Data(const HttpResponse& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  auto j = Body(r);
  EXPECT_EQ(j["code"], "00") << r.body;
  return j["data"];
}
// A 200 answer whose message is "success".
inline void ExpectOk(const HttpResponse& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Body(r)["message"], "success") << r.body;
}
// A refusal in the envelope: this status, code "01", this message (any
// message when it is empty) and data "". `label` names the case in a table.
inline void ExpectFail(const HttpResponse& r, int status, const std::string& message, const std::string& label = "") {
  const std::string at = label.empty() ? "" : label + ": ";
  EXPECT_EQ(r.status, status) << at << r.body;
  auto j = Body(r);
  EXPECT_EQ(j["code"], "01") << at << r.body;
  if (!message.empty()) {
    EXPECT_EQ(j["message"], message) << at << r.body;
  }
  EXPECT_EQ(j["data"], "") << at << r.body;
}
}  // namespace qvtest
