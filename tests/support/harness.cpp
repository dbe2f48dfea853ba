#include "support/harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qvtest {
namespace {

std::string Env(const char* k) {
  const char* v = std::getenv(k);
  return v ? v : "";
}

// The tests' own statements run in the test zone, as the servers' do.
std::string ConnInfo(const std::string& db) {
  return "host=" + Env("QV_TEST_PGHOST") + " port=" + Env("QV_TEST_PGPORT") + " user=postgres dbname=" + db +
         " sslmode=disable options='-c TimeZone=" + Zone() + "'";
}

}  // namespace

bool HaveDatabase() { return !Env("QV_TEST_PGPORT").empty(); }

void DieWithParent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the parent was gone before the line above
}

namespace {

// Idle connections by database. A new backend per statement cost the tests
// more than their statements (a server test sends dozens while it sets up);
// a connection goes back here after a statement that left it idle and sound.
struct IdleConnections {
  std::mutex mu;
  std::multimap<std::string, PGconn*> idle;
  ~IdleConnections() {
    for (auto& [db, c] : idle) PQfinish(c);
  }
  PGconn* Take(const std::string& db) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (auto it = idle.find(db); it != idle.end()) {
        PGconn* c = it->second;
        idle.erase(it);
        return c;
      }
    }
    return PQconnectdb(ConnInfo(db).c_str());
  }
  void Give(const std::string& db, PGconn* c) {
    if (PQstatus(c) != CONNECTION_OK || PQtransactionStatus(c) != PQTRANS_IDLE) {
      PQfinish(c);
      return;
    }
    std::lock_guard<std::mutex> lock(mu);
    idle.emplace(db, c);
  }
  void Forget(const std::string& db) {
    std::lock_guard<std::mutex> lock(mu);
    auto [from, to] = idle.equal_range(db);
    for (auto it = from; it != to; ++it) PQfinish(it->second);
    idle.erase(from, to);
  }
};

IdleConnections& Idle() {
  static IdleConnections* idle = new IdleConnections;  // outlives every test thread
  return *idle;
}

}  // namespace

std::string Sql(const std::string& db, const std::string& sql) {
  // A kept connection may have been ended since (a forced drop, a test that
  // ends backends): then the statement never ran and goes once more on a new one.
  for (int attempt = 0;; ++attempt) {
    PGconn* c = Idle().Take(db);
    if (PQstatus(c) != CONNECTION_OK) {
      std::string e = PQerrorMessage(c);
      PQfinish(c);
      throw std::runtime_error("connect: " + e);
    }
    PGresult* r = PQexec(c, sql.c_str());
    if (PQstatus(c) != CONNECTION_OK && attempt == 0) {
      PQclear(r);
      PQfinish(c);
      continue;
    }
    auto st = PQresultStatus(r);
    std::string out;
    if (st == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0) out = PQgetvalue(r, 0, 0);
    std::string err = (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) ? "" : PQresultErrorMessage(r);
    PQclear(r);
    Idle().Give(db, c);
    if (!err.empty()) throw std::runtime_error("sql: " + err);
    return out;
  }
}

domain::Result<std::shared_ptr<db::Pool>> OpenPool(const std::string& db, const std::string& time_zone,
                                                  int max_open) {
  return db::GetDatabaseConnection(TestPoolOptions(db, time_zone, max_open));
}

db::PoolOptions TestPoolOptions(const std::string& db, const std::string& time_zone, int max_open) {
  db::PoolOptions o;
  const char* host = std::getenv("QV_TEST_PGHOST");
  const char* port = std::getenv("QV_TEST_PGPORT");
  o.host = host ? host : "";
  o.port = port ? port : "";
  o.name = db;
  o.user = "postgres";
  o.time_zone = time_zone;
  o.max_idle = max_open;
  o.max_open = max_open;
  return o;
}

std::shared_ptr<db::Pool> MustOpenPool(const std::string& db, const std::string& time_zone, int max_open) {
  auto p = OpenPool(db, time_zone, max_open);
  if (!p.ok()) throw std::runtime_error(p.err.Text());
  return p.value;
}

bool CanConnect(int port) {
  int fd = ConnectLoopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

std::string CreateDatabase() {
  static std::atomic<int> n{0};
  std::string name = "qv_t_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
  // Cloning the template fails while another session is connected to it; retry briefly.
  for (int i = 0;; ++i) {
    try {
      Sql("postgres", "CREATE DATABASE " + name + " TEMPLATE " + Env("QV_TEST_TEMPLATE"));
      return name;
    } catch (const std::exception&) {
      if (i > 50) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

bool WaitForLockWaiters(const std::string& db, int n) {
  const std::string sql = "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db +
                          "' AND wait_event_type = 'Lock'";
  for (int i = 0; i < 6000; ++i) {
    if (std::stoi(Sql("postgres", sql)) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {
long StatusMiB(int pid, const std::string& field) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find(field);
  return at == std::string::npos ? -1 : std::stol(status.substr(at + field.size())) / 1024;
}
}  // namespace

long PeakMemoryMiB(int pid) { return StatusMiB(pid, "VmHWM:"); }
long RssMiB(int pid) { return StatusMiB(pid, "VmRSS:"); }

long RssBelowMiB(int pid, long below) {
  long rss = RssMiB(pid);
  for (int i = 0; i < 300 && rss >= below; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rss = RssMiB(pid);
  }
  return rss;
}

std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

const std::string& Zone() {
  // A fixed-offset zone whose local time is near noon when the test process
  // starts: a test that builds "today's" exam never meets local midnight, and
  // local dates equal UTC dates, whenever the suite runs.
  static const std::string zone = [] {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    int east = 12 - utc.tm_hour;  // -11 .. 12 hours east of UTC
    // Never UTC itself: the machine's zone (UTC here) must differ from the one the server is given.
    if (east == 0) east = 1;
    // The zone database's Etc names count west of UTC.
    return std::string(east > 0 ? "Etc/GMT-" : "Etc/GMT+") + std::to_string(east > 0 ? east : -east);
  }();
  return zone;
}

Server::Server(std::map<std::string, std::string> env, bool wait_ready) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/qvtest.XXXXXX";
  dir_ = ::mkdtemp(tmpl);
  storage_ = dir_ + "/storage";
  fs::create_directories(storage_);
  std::map<std::string, std::string> vars = {
      {"SERVER_HOST", "127.0.0.1"},
      {"DB_HOST", Env("QV_TEST_PGHOST")},
      {"DB_PORT", Env("QV_TEST_PGPORT")},
      {"DB_USER", "postgres"},
      {"DB_TZ", Zone()},
      {"DB_CONNECTION_MAX_IDLE_SIZE", "4"},
      {"DB_CONNECTION_MAX_OPEN_SIZE", "8"},
      {"STORAGE_PATH", storage_},
  };
  // The process's own zone, kept out of the env file: by default a server on
  // UTC beside a database session in the school's zone, as deployments run.
  std::string tz = "UTC";
  if (auto it = env.find("TZ"); it != env.end()) {
    tz = it->second;
    env.erase(it);
  }
  if (!env.count("DB_NAME")) {
    db_ = CreateDatabase();
    vars["DB_NAME"] = db_;
    own_db_ = true;
  } else {
    db_ = env["DB_NAME"];
  }
  // A free port can be picked by two tests at once; the one that loses it
  // starts again on another.
  const bool pick_port = !env.count("SERVER_PORT");
  for (int attempt = 1;; ++attempt) {
    port_ = pick_port ? FreePort() : std::stoi(env["SERVER_PORT"]);
    vars["SERVER_PORT"] = std::to_string(port_);
    vars["SERVER_ASSET_URL"] = "http://127.0.0.1:" + std::to_string(port_);
    for (auto& [k, v] : env) vars[k] = v;
    Launch(vars, tz);
    if (!wait_ready || WaitListening()) return;
    const std::string err = Stderr();
    if (pid_ > 0 || !pick_port || attempt == 5 || err.find("already in use") == std::string::npos) {
      const bool exited = pid_ <= 0;
      Stop();  // no destructor runs after a throwing constructor
      throw std::runtime_error((exited ? "server exited during start-up: " : "server did not start listening: ") +
                               err);
    }
  }
}

void Server::Launch(const std::map<std::string, std::string>& vars, const std::string& tz) {
  {
    std::ofstream f(dir_ + "/test.env");
    for (auto& [k, v] : vars) f << k << "=" << v << "\n";
  }
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    DieWithParent(parent);
    int out = ::open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::chdir(dir_.c_str());
    // The test's own environment must not leak configuration into the server.
    for (auto& [k, v] : vars) ::unsetenv(k.c_str());
    if (tz.empty())
      ::unsetenv("TZ");
    else
      ::setenv("TZ", tz.c_str(), 1);
    std::string envfile = dir_ + "/test.env";
    ::execl(QV_BINARY, QV_BINARY, "-env", envfile.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

bool Server::WaitListening() {
  // A busy machine may take long to start the server; the wait ends as soon
  // as it listens. Its own banner says so: another test's server holding the
  // same port must not be taken for this one.
  const std::string listening = "PID " + std::to_string(pid_) + "\n";
  for (int i = 0; i < 2400; ++i) {
    if (Stdout().find(listening) != std::string::npos && CanConnect(port_)) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

Server::~Server() { Stop(); }

void Server::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  if (own_db_) {
    try {
      Idle().Forget(db_);
      Sql("postgres", "DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
    } catch (...) {
    }
    db_.clear();
  }
}

int Server::WaitExit(int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

std::string Server::Stdout() const { return ReadFile(dir_ + "/stdout"); }
std::string Server::Stderr() const { return ReadFile(dir_ + "/stderr"); }

HttpResponse RawRequest(int port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  HttpResponse r;
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) throw std::runtime_error("bad response: " + raw);
  std::istringstream head(raw.substr(0, end));
  std::string line;
  std::getline(head, line);
  r.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string v = line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.erase(v.begin());
    r.headers.emplace_back(line.substr(0, colon), v);
  }
  r.body = raw.substr(end + 4);
  return r;
}

HttpResponse Server::Request(const std::string& method, const std::string& target, const std::string& body,
                             Headers headers) const {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  bool has_type = false;
  for (auto& [k, v] : headers) {
    req += k + ": " + v + "\r\n";
    if (strcasecmp(k.c_str(), "Content-Type") == 0) has_type = true;
  }
  if (!body.empty() && !has_type) req += "Content-Type: application/json\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return RawRequest(port_, req);
}

}  // namespace qvtest

#include "util/ids.hpp"
#include "util/random.hpp"

namespace qvtest {

Admin CreateAdmin(const std::string& db, const std::string& role, const std::string& email) {
  Admin a;
  a.id = util::NewUUID();
  a.token = util::GenerateRandomString(64);
  std::string mail = email.empty() ? a.id + "@test.local" : email;
  Sql(db, "INSERT INTO users (id, name, email, password, role) VALUES ('" + a.id + "', 'Admin " + role + "', '" + mail +
              "', '', '" + role + "')");
  Sql(db, "INSERT INTO personal_access_tokens (tokenable_id, token) VALUES ('" + a.id + "', '" +
              util::GetHash(a.token) + "')");
  return a;
}

}  // namespace qvtest


namespace qvtest {

std::vector<ChangeLogEntry> ReadChangeLog(const Server& s, std::size_t want) {
  namespace fs = std::filesystem;
  // Every day's file of this server's own storage, oldest first: the test
  // never guesses which local day the server wrote in (midnight may fall
  // between, and its zone is not the test's).
  const fs::path dir = fs::path(s.StoragePath()) / "violation";
  std::vector<ChangeLogEntry> out;
  if (want == 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < 1200; ++i) {
    out.clear();
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind("trash-", 0) == 0) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file);
      std::string line;
      while (std::getline(in, line)) {
        // The header holds no nested object: it ends at its first '}'.
        auto cut = line.find('}');
        out.push_back({nlohmann::ordered_json::parse(line.substr(0, cut + 1), nullptr, false),
                       nlohmann::ordered_json::parse(line.substr(cut + 1), nullptr, false)});
      }
    }
    if (out.size() >= want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return out;
}

}  // namespace qvtest
