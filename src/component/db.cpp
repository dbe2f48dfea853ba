#include "component/db.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "component/row.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"

namespace db {
namespace {

using Clock = std::chrono::steady_clock;
const domain::ErrorKind kDeadline{"context deadline exceeded"};

std::string ConnError(PGconn* c) {
  std::string e = c ? PQerrorMessage(c) : "no connection";
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  return e;
}

// Waits for the socket; false when the deadline passed first.
bool WaitSocket(PGconn* c, short events, const domain::Context& ctx) {
  pollfd p{PQsocket(c), events, 0};
  for (;;) {
    long long ms = ctx.RemainingMs();
    int timeout = ms < 0 ? -1 : static_cast<int>(ms);
    if (ms == 0) return false;
    int r = ::poll(&p, 1, timeout);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // let libpq report the failure
  }
}

void Cancel(PGconn* c) {
  if (PGcancel* cn = PQgetCancel(c)) {
    char buf[256];
    PQcancel(cn, buf, sizeof buf);
    PQfreeCancel(cn);
  }
}

// Pushes out what was sent, waits for the answer within the deadline (then
// asks the server to cancel) and collects it.
// `state`, when given, receives the SQLSTATE of the first error.
domain::Result<Rows> Await(PGconn* c, const domain::Context& ctx, bool& broken, std::string* state = nullptr) {
  for (;;) {
    int f = PQflush(c);
    if (f == 0) break;
    if (f < 0 || !WaitSocket(c, POLLOUT | POLLIN, ctx)) {
      broken = true;
      return f < 0 ? domain::Error::New(ConnError(c)) : domain::Error(kDeadline);
    }
  }
  bool timed_out = false;
  while (PQisBusy(c)) {
    if (!WaitSocket(c, POLLIN, ctx)) {
      timed_out = true;
      Cancel(c);
      // Drain what the cancelled statement sends back, without a deadline.
      domain::Context none;
      while (PQisBusy(c)) {
        if (!WaitSocket(c, POLLIN, none) || !PQconsumeInput(c)) break;
      }
      break;
    }
    if (!PQconsumeInput(c)) {
      broken = true;
      return domain::Error::New(ConnError(c));
    }
  }
  PGresult* last = nullptr;
  std::string err;
  while (PGresult* r = PQgetResult(c)) {
    auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && err.empty()) {
      err = PQresultErrorMessage(r);
      if (state) {
        const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        *state = code ? code : "";
      }
      while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    }
    if (last) PQclear(last);
    last = r;
  }
  if (PQstatus(c) != CONNECTION_OK) broken = true;
  if (timed_out) {
    if (last) PQclear(last);
    return domain::Error(kDeadline);
  }
  if (!err.empty() || !last) {
    if (last) PQclear(last);
    return domain::Error::New(err.empty() ? ConnError(c) : err);
  }
  return Rows(last);
}

// libpq would not take a statement: the connection is broken if it says so.
domain::Error SendRefused(PGconn* c, bool& broken) {
  broken = PQstatus(c) != CONNECTION_OK;
  return domain::Error::New(ConnError(c));
}

std::vector<const char*> Values(const Params& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return values;
}

// Runs one statement with bound parameters and waits for it within the deadline.
domain::Result<Rows> Run(PGconn* c, const domain::Context& ctx, std::string_view sql, const Params& params, bool& broken) {
  if (ctx.Expired()) return domain::Error(kDeadline);
  auto values = Values(params);
  std::string q(sql);
  if (!PQsendQueryParams(c, q.c_str(), static_cast<int>(params.size()), nullptr, values.data(), nullptr, nullptr, 0))
    return SendRefused(c, broken);
  return Await(c, ctx, broken);
}

std::atomic<std::size_t> next_prepared{0};

}  // namespace

// A database connection and the statements already prepared on it.
struct Link {
  PGconn* pg = nullptr;
  std::vector<bool> prepared;  // by Prepared::Id
  std::chrono::steady_clock::time_point remake_at;  // of the prepared statements
};

namespace {

void Close(Link* l) {
  PQfinish(l->pg);
  delete l;
}

// A plan the database chose while a table was all but empty (the first
// sessions of a morning, the first exam after the sessions were cleared)
// would stay with the statement while the table grows to thousands of rows,
// a scan of the whole table for every pupil. So a connection drops its
// statements now and then and prepares them again against the tables as they
// are: first soon after it opened, then at about twice its age, and every
// ten to fifteen minutes once it is that old. Connections opened together
// spread their remaking over half as long again, so that they do not all
// prepare at the same moment.
std::chrono::steady_clock::duration Spread(const Link* l, std::chrono::steady_clock::duration d) {
  const auto share = ((reinterpret_cast<std::uintptr_t>(l) >> 4) * 0x9E3779B97F4A7C15ull) >> 55;  // 0..511
  return d + d * static_cast<long long>(share) / 1024;
}

domain::Error RemakeStatementsWhenDue(Link* l, const domain::Context& ctx, std::chrono::steady_clock::time_point born,
                                      std::chrono::milliseconds first, bool& broken) {
  constexpr auto kLongest = std::chrono::minutes(10);
  const auto now = std::chrono::steady_clock::now();
  if ((first.count() > 0 && now < l->remake_at) || PQtransactionStatus(l->pg) != PQTRANS_IDLE) return {};
  if (std::find(l->prepared.begin(), l->prepared.end(), true) != l->prepared.end()) {
    auto r = Run(l->pg, ctx, "DEALLOCATE ALL", {}, broken);
    if (!r.ok()) return r.err;
    std::fill(l->prepared.begin(), l->prepared.end(), false);
  }
  const std::chrono::steady_clock::duration age = now - born;
  l->remake_at = now + Spread(l, std::clamp<std::chrono::steady_clock::duration>(age, first, kLongest));
  return {};
}

// Runs a prepared statement, preparing it first when this connection has not.
domain::Result<Rows> RunPrepared(Link* l, const domain::Context& ctx, const Prepared& stmt, const Params& params,
                                 bool& broken, bool retried = false) {
  if (ctx.Expired()) return domain::Error(kDeadline);
  if (stmt.Id() >= l->prepared.size() || !l->prepared[stmt.Id()]) {
    if (!PQsendPrepare(l->pg, stmt.Name().c_str(), stmt.Sql().c_str(), 0, nullptr)) return SendRefused(l->pg, broken);
    auto r = Await(l->pg, ctx, broken);
    if (!r.ok()) {
      // A prepare cut short may still have landed; this connection cannot
      // tell, so it is not reused.
      if (r.err.Is(kDeadline)) broken = true;
      return r.err;
    }
    if (stmt.Id() >= l->prepared.size()) l->prepared.resize(stmt.Id() + 1, false);
    l->prepared[stmt.Id()] = true;
  }
  auto values = Values(params);
  if (!PQsendQueryPrepared(l->pg, stmt.Name().c_str(), static_cast<int>(params.size()), values.data(), nullptr,
                           nullptr, 0))
    return SendRefused(l->pg, broken);
  std::string state;
  auto r = Await(l->pg, ctx, broken, &state);
  // A table under the statement changed the columns it gives back ("cached
  // plan must not change result type"): the statement is made again. Outside
  // a transaction nothing ran, so it runs again; inside one the transaction
  // has failed, and the connection with its stale statement is not reused.
  if (!r.ok() && state == "0A000" && !broken && !retried) {
    if (PQtransactionStatus(l->pg) != PQTRANS_IDLE) {
      broken = true;
      return r;
    }
    auto dropped = Run(l->pg, ctx, "DEALLOCATE " + stmt.Name(), {}, broken);
    if (!dropped.ok()) return r;
    l->prepared[stmt.Id()] = false;
    return RunPrepared(l, ctx, stmt, params, broken, true);
  }
  return r;
}

}  // namespace

Prepared::Prepared(std::string sql)
    : sql_(std::move(sql)), id_(next_prepared.fetch_add(1)), name_("qv_" + std::to_string(id_)) {}

namespace {

// Statement texts given a prepared statement of their own, and how often the
// texts not (yet) given one were seen.
struct Interning {
  static constexpr std::size_t kKept = 256;
  static constexpr std::size_t kSeenKept = 4096;
  std::shared_mutex mu;
  std::unordered_map<std::string, std::unique_ptr<Prepared>> kept;
  std::unordered_map<std::string, int> seen;

  const Prepared* Find(const std::string& sql) {
    std::shared_lock<std::shared_mutex> g(mu);
    auto it = kept.find(sql);
    return it == kept.end() ? nullptr : it->second.get();
  }
  // Under the lock.
  const Prepared* Keep(const std::string& sql) {
    auto it = kept.find(sql);
    if (it != kept.end()) return it->second.get();
    if (kept.size() >= kKept) return nullptr;
    seen.erase(sql);
    return kept.emplace(sql, std::make_unique<Prepared>(sql)).first->second.get();
  }
};

Interning& Interned() {
  static Interning i;
  return i;
}

// Statements sent as text that recur (every request of the exam-day road runs
// the same few dozen) are prepared on each connection once seen a few times:
// parsing and planning a short statement costs the database about as much as
// running it. Rare texts, long ones and those without values stay unnamed, as
// every connection keeps every statement it has prepared; a single read
// without values (a whole small table) is the exception, as it recurs too.
const Prepared* Recurring(std::string_view text, std::size_t params) {
  constexpr int kSeenBeforeKept = 8;
  constexpr std::size_t kMaxParams = 64, kMaxText = 8192;
  const bool plain_read = text.rfind("SELECT ", 0) == 0 && text.find(';') == std::string_view::npos;
  if ((params == 0 && !plain_read) || params > kMaxParams || text.size() > kMaxText) return nullptr;
  Interning& in = Interned();
  std::string sql(text);
  if (const Prepared* p = in.Find(sql)) return p;
  std::unique_lock<std::shared_mutex> g(in.mu);
  if (in.kept.size() >= Interning::kKept) return nullptr;
  if (in.seen.size() >= Interning::kSeenKept) in.seen.clear();
  if (++in.seen[sql] < kSeenBeforeKept) return nullptr;
  return in.Keep(sql);
}

}  // namespace

const Prepared* Prepared::Interned(const std::string& sql) {
  Interning& in = ::db::Interned();
  if (const Prepared* p = in.Find(sql)) return p;
  std::unique_lock<std::shared_mutex> g(in.mu);
  return in.Keep(sql);
}

// ---- Rows ----
Rows::Rows(PGresult* r) : res_(r) {
  rows_ = PQntuples(r);
  cols_ = PQnfields(r);
  const char* n = PQcmdTuples(r);
  affected_ = (n && *n) ? std::atoll(n) : 0;
}
Rows::Rows(Rows&& o) noexcept { *this = std::move(o); }
Rows& Rows::operator=(Rows&& o) noexcept {
  if (this != &o) {
    if (res_) PQclear(res_);
    res_ = o.res_;
    rows_ = o.rows_;
    cols_ = o.cols_;
    affected_ = o.affected_;
    o.res_ = nullptr;
    o.rows_ = o.cols_ = 0;
  }
  return *this;
}
Rows::~Rows() {
  if (res_) PQclear(res_);
}
std::string_view Rows::ColumnName(int c) const { return PQfname(res_, c); }
int Rows::Column(std::string_view name) const {
  for (int c = 0; c < cols_; ++c)
    if (name == PQfname(res_, c)) return c;
  return -1;
}
unsigned Rows::ColumnType(int c) const { return PQftype(res_, c); }
bool Rows::IsNull(int row, int col) const { return PQgetisnull(res_, row, col) != 0; }
std::string_view Rows::Get(int row, int col) const {
  return {PQgetvalue(res_, row, col), static_cast<std::size_t>(PQgetlength(res_, row, col))};
}
std::string Rows::Text(int row, std::string_view column) const {
  int c = Column(column);
  if (c < 0 || IsNull(row, c)) return "";
  return std::string(Get(row, c));
}

// ---- Conn ----
Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) {
    if (pool_ && conn_) pool_->Release(conn_, born_, broken_);
    pool_ = o.pool_;
    conn_ = o.conn_;
    born_ = o.born_;
    broken_ = o.broken_;
    o.pool_ = nullptr;
    o.conn_ = nullptr;
  }
  return *this;
}
Conn::~Conn() {
  if (pool_ && conn_) pool_->Release(conn_, born_, broken_);
}
domain::Result<Rows> Conn::Query(const domain::Context& ctx, std::string_view sql, const Params& params) {
  if (const Prepared* p = Recurring(sql, params.size())) return Query(ctx, *p, params);
  bool broken = false;
  auto r = Run(conn_->pg, ctx, sql, params, broken);
  if (broken) broken_ = true;
  return r;
}
domain::Result<Rows> Conn::Query(const domain::Context& ctx, const Prepared& stmt, const Params& params) {
  bool broken = false;
  if (auto err = RemakeStatementsWhenDue(conn_, ctx, born_, pool_->Options().remake_statements_after, broken)) {
    if (broken) broken_ = true;
    return err;
  }
  auto r = RunPrepared(conn_, ctx, stmt, params, broken);
  if (broken) broken_ = true;
  return r;
}
domain::Result<long long> Conn::Exec(const domain::Context& ctx, std::string_view sql, const Params& params) {
  auto r = Query(ctx, sql, params);
  if (!r.ok()) return r.err;
  return r.value.Affected();
}

// ---- Tx ----
Tx::~Tx() {
  if (!live_) return;
  Rollback();
  util::Info(ctx_, "TRX RELEASED");
}
domain::Error Tx::Commit() {
  if (!open_) return domain::Error::New("transaction already ended");
  open_ = false;
  // A commit must not be cut short by the request deadline once the work is done.
  domain::Context none = ctx_;
  none.deadline.reset();
  auto r = conn_.Exec(none, "COMMIT");
  if (!r.ok()) {
    conn_.MarkBroken();
    return r.err;
  }
  return {};
}
void Tx::Rollback() {
  if (!open_) return;
  open_ = false;
  domain::Context none = ctx_;
  none.deadline.reset();
  if (!conn_.Exec(none, "ROLLBACK").ok()) conn_.MarkBroken();
}

domain::Error Tx::Savepoint(std::string_view name) { return Exec("SAVEPOINT " + Ident(name)).err; }
domain::Error Tx::RollbackToSavepoint(std::string_view name) {
  return Exec("ROLLBACK TO SAVEPOINT " + Ident(name)).err;
}
domain::Error Tx::ReleaseSavepoint(std::string_view name) { return Exec("RELEASE SAVEPOINT " + Ident(name)).err; }

// ---- Pool ----
Pool::Pool(PoolOptions opts) : opts_(std::move(opts)) {}
Pool::~Pool() {
  std::lock_guard lk(mu_);
  for (auto& i : idle_) Close(i.conn);
  idle_.clear();
}

domain::Result<Link*> Pool::Connect() {
  std::vector<const char*> keys, vals;
  auto add = [&](const char* k, const std::string& v) {
    if (!v.empty()) {
      keys.push_back(k);
      vals.push_back(v.c_str());
    }
  };
  add("host", opts_.host);
  add("port", opts_.port);
  add("dbname", opts_.name);
  add("user", opts_.user);
  add("password", opts_.password);
  keys.push_back("sslmode");
  vals.push_back("disable");
  keys.push_back("connect_timeout");
  vals.push_back("10");
  keys.push_back(nullptr);
  vals.push_back(nullptr);
  PGconn* c = PQconnectdbParams(keys.data(), vals.data(), 0);
  if (!c || PQstatus(c) != CONNECTION_OK) {
    std::string e = ConnError(c);
    if (c) PQfinish(c);
    return domain::Error::New(e);
  }
  // Every session runs in the configured zone, so "today" and timestamps
  // agree between SQL and the server.
  if (!opts_.time_zone.empty()) {
    bool broken = false;
    auto r = Run(c, domain::Context{}, "SELECT set_config('TimeZone', $1, false)", {opts_.time_zone}, broken);
    if (!r.ok()) {
      PQfinish(c);
      return r.err;
    }
  }
  // A new database session loads a table's and its indexes' descriptions
  // the first time a statement names it, some milliseconds each: planned
  // here, before the first request, so that the first requests on a freshly
  // started server do not each pay for them. A table the database lacks
  // leaves them all to be loaded when first used, and the connection serves.
  if (!opts_.warm_tables.empty()) {
    std::string sql;
    for (std::size_t i = 0; i < opts_.warm_tables.size(); ++i)
      sql += (i ? " UNION ALL " : "") + std::string("SELECT 1 FROM (SELECT 1 FROM ") + Ident(opts_.warm_tables[i]) +
             " LIMIT 0) AS w" + std::to_string(i);
    bool broken = false;
    (void)Run(c, domain::Context{}, sql, {}, broken);
    if (broken) {
      PQfinish(c);
      return domain::Error::New("the database connection was lost while it was being set up");
    }
  }
  auto* link = new Link{c, {}, {}};
  link->remake_at = std::chrono::steady_clock::now() + Spread(link, opts_.remake_statements_after);
  return link;
}

// A connection freed by one request goes straight to the request that has
// waited longest: when requests queue (the first minutes of an exam morning)
// none is passed over again and again by later ones.
domain::Result<Conn> Pool::Acquire(const domain::Context& ctx) {
  std::unique_lock lk(mu_);
  if (waiters_.empty()) {
    const auto now = Clock::now();
    while (!idle_.empty()) {
      Idle i = idle_.back();
      idle_.pop_back();
      bool old = opts_.max_lifetime.count() > 0 && now - i.born >= opts_.max_lifetime;
      bool stale = opts_.max_idle_time.count() > 0 && now - i.since >= opts_.max_idle_time;
      if (old || stale || PQstatus(i.conn->pg) != CONNECTION_OK) {
        Close(i.conn);
        --open_;
        continue;
      }
      return Conn(this, i.conn, i.born);
    }
    if (opts_.max_open <= 0 || open_ < opts_.max_open) {
      ++open_;
      lk.unlock();
      return Open();
    }
  }
  Waiter w;
  waiters_.push_back(&w);
  while (!w.served) {
    if (!ctx.deadline) {
      w.cv.wait(lk);
    } else if (w.cv.wait_until(lk, *ctx.deadline) == std::cv_status::timeout && !w.served &&
               Clock::now() >= *ctx.deadline) {
      waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w));
      return domain::Error(kDeadline);
    }
  }
  if (w.conn) return Conn(this, w.conn, w.born);
  lk.unlock();
  return Open();  // counted in open_ by whoever let this caller open it
}

// Opens a connection already counted in open_.
domain::Result<Conn> Pool::Open() {
  auto c = Connect();
  if (!c.ok()) {
    std::lock_guard lk(mu_);
    --open_;
    PassOpening();
    return c.err;
  }
  return Conn(this, c.value, Clock::now());
}

void Pool::Give(Link* c, Clock::time_point born) {
  if (!waiters_.empty()) {
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    w->conn = c;
    w->born = born;
    w->served = true;
    w->cv.notify_one();
  } else if (opts_.max_idle > 0 && static_cast<long long>(idle_.size()) < opts_.max_idle) {
    idle_.push_back({c, born, Clock::now()});
  } else {
    Close(c);
    --open_;
  }
}

void Pool::PassOpening() {
  if (waiters_.empty() || (opts_.max_open > 0 && open_ >= opts_.max_open)) return;
  Waiter* w = waiters_.front();
  waiters_.pop_front();
  ++open_;
  w->served = true;
  w->cv.notify_one();
}

void Pool::Release(Link* c, Clock::time_point born, bool broken) {
  bool close = broken || PQstatus(c->pg) != CONNECTION_OK || PQtransactionStatus(c->pg) != PQTRANS_IDLE;
  if (opts_.max_lifetime.count() > 0 && Clock::now() - born >= opts_.max_lifetime) close = true;
  std::lock_guard lk(mu_);
  if (!close) return Give(c, born);
  Close(c);
  --open_;
  PassOpening();
}

std::size_t Pool::Waiting() {
  std::lock_guard lk(mu_);
  return waiters_.size();
}

domain::Result<Rows> Pool::Query(const domain::Context& ctx, std::string_view sql, const Params& params) {
  auto c = Acquire(ctx);
  if (!c.ok()) return c.err;
  return c.value.Query(ctx, sql, params);
}
domain::Result<Rows> Pool::Query(const domain::Context& ctx, const Prepared& stmt, const Params& params) {
  auto c = Acquire(ctx);
  if (!c.ok()) return c.err;
  return c.value.Query(ctx, stmt, params);
}
domain::Result<long long> Pool::Exec(const domain::Context& ctx, std::string_view sql, const Params& params) {
  auto c = Acquire(ctx);
  if (!c.ok()) return c.err;
  return c.value.Exec(ctx, sql, params);
}
domain::Result<long long> Pool::Exec(const domain::Context& ctx, const Prepared& stmt, const Params& params) {
  auto r = Query(ctx, stmt, params);
  if (!r.ok()) return r.err;
  return r.value.Affected();
}
domain::Error Pool::Ping(const domain::Context& ctx) { return Query(ctx, "SELECT 1").err; }

domain::Result<Tx> Pool::Begin(const domain::Context& ctx) {
  auto c = Acquire(ctx);
  if (!c.ok()) return c.err;
  auto r = c.value.Exec(ctx, "BEGIN");
  if (!r.ok()) return r.err;
  return Tx(std::move(c.value), ctx);
}

void Pool::Fill() {
  std::atomic<bool> failed{false};
  auto open_one = [this, &failed] {
    while (!failed) {
      {
        std::lock_guard lk(mu_);
        if (opts_.max_idle <= 0 || static_cast<long long>(idle_.size()) + opening_ >= opts_.max_idle) return;
        if (opts_.max_open > 0 && open_ >= opts_.max_open) return;
        ++open_;
        ++opening_;
      }
      auto c = Connect();
      std::lock_guard lk(mu_);
      --opening_;
      if (!c.ok()) {
        --open_;
        failed = true;
        PassOpening();
      } else {
        Give(c.value, Clock::now());
      }
    }
  };
  std::vector<std::thread> openers;
  for (int i = 0; i < 8; ++i) openers.emplace_back(open_one);
  for (auto& t : openers) t.join();
}

domain::Result<std::shared_ptr<Pool>> GetDatabaseConnection(const PoolOptions& opts) {
  auto pool = std::make_shared<Pool>(opts);
  if (auto err = pool->Ping(domain::Context{})) return err;
  pool->Fill();
  return pool;
}

domain::Error CheckLocalTime(Pool& pool) {
  std::vector<util::Time> at;
  std::vector<std::string> texts;
  for (int month = 0; month <= 12; ++month) {
    at.push_back(util::Now() + std::chrono::days(30 * month));
    texts.push_back(util::FormatRFC3339(at.back()));
  }
  auto rows = pool.Query(domain::Context{},
                         "SELECT to_char(t, 'YYYY-MM-DD HH24:MI:SS'), current_setting('TimeZone') "
                         "FROM unnest($1::timestamptz[]) WITH ORDINALITY AS x(t, n) ORDER BY n",
                         {ArrayParam(texts)});
  if (!rows.ok()) return rows.err;
  for (int i = 0; i < rows.value.Size() && i < static_cast<int>(at.size()); ++i) {
    const std::string ours = util::FormatLocalMoment(at[static_cast<std::size_t>(i)]);
    if (rows.value.Get(i, 0) != ours)
      return domain::Error::New("the database session's zone \"" + std::string(rows.value.Get(i, 1)) +
                                "\" writes " + std::string(rows.value.Get(i, 0)) + " where this server writes " +
                                ours + "; set DB_TZ to a zone name both know");
  }
  return {};
}

std::string Ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace db
