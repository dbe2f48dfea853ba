#pragma once
// PostgreSQL through libpq behind a small pool. Every value is a bound
// parameter; a query waits at most until the context's deadline, then the
// server is asked to cancel it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace db {

struct Link;

// One bound parameter in text form; nullopt is SQL NULL.
using Param = std::optional<std::string>;
using Params = std::vector<Param>;

// A finished query's rows. Values are the server's text forms.
class Rows {
 public:
  Rows() = default;
  explicit Rows(PGresult* r);
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows();

  int Size() const { return rows_; }
  bool Empty() const { return rows_ == 0; }
  int Columns() const { return cols_; }
  std::string_view ColumnName(int c) const;
  int Column(std::string_view name) const;  // -1 when absent
  unsigned ColumnType(int c) const;          // the column's type OID
  bool IsNull(int row, int col) const;
  std::string_view Get(int row, int col) const;
  std::string Text(int row, std::string_view column) const;  // "" when NULL or absent
  long long Affected() const { return affected_; }

 private:
  PGresult* res_ = nullptr;
  int rows_ = 0;
  int cols_ = 0;
  long long affected_ = 0;
};

struct PoolOptions {
  std::string host, port, name, user, password, time_zone;
  std::chrono::seconds max_lifetime{0};   // 0: no limit
  std::chrono::seconds max_idle_time{0};  // 0: no limit
  long long max_idle = 0;                 // <= 0: keep none idle
  long long max_open = 0;                 // <= 0: no limit
  // When a connection first makes its prepared statements again (see
  // Conn::Query); <= 0: before every statement run outside a transaction.
  std::chrono::milliseconds remake_statements_after{5000};
  // Tables a new connection reads the descriptions of (a plan of each)
  // before its first use; see Pool::Connect.
  std::vector<std::string> warm_tables;
};

// A statement run on every exam-day request: each connection asks the
// database to parse and plan it once, at its first use there, and afterwards
// only binds values to it. Declare one as a static; its text never changes.
class Prepared {
 public:
  explicit Prepared(std::string sql);
  // One statement for a text built at run time that recurs (a 40-row insert
  // for every new paper); nullptr once a few hundred texts are kept, as every
  // connection keeps every statement it prepared. Short texts sent with
  // values are kept this way by themselves once they recur.
  static const Prepared* Interned(const std::string& sql);
  const std::string& Sql() const { return sql_; }
  std::size_t Id() const { return id_; }
  const std::string& Name() const { return name_; }

 private:
  std::string sql_;
  std::size_t id_;
  std::string name_;
};

class Pool;

// A connection checked out of the pool; goes back on every way out.
class Conn {
 public:
  Conn() = default;
  Conn(Pool* pool, Link* c, std::chrono::steady_clock::time_point born) : pool_(pool), conn_(c), born_(born) {}
  Conn(Conn&& o) noexcept { *this = std::move(o); }
  Conn& operator=(Conn&& o) noexcept;
  ~Conn();

  domain::Result<Rows> Query(const domain::Context& ctx, std::string_view sql, const Params& params = {});
  domain::Result<Rows> Query(const domain::Context& ctx, const Prepared& stmt, const Params& params = {});
  domain::Result<long long> Exec(const domain::Context& ctx, std::string_view sql, const Params& params = {});
  explicit operator bool() const { return conn_ != nullptr; }
  void MarkBroken() { broken_ = true; }

 private:
  friend class Pool;
  Pool* pool_ = nullptr;
  Link* conn_ = nullptr;
  std::chrono::steady_clock::time_point born_{};
  bool broken_ = false;
};

// A transaction: rolled back when it goes out of scope uncommitted, and the
// line "TRX RELEASED" is logged on every way out.
class Tx {
 public:
  Tx() = default;
  Tx(Conn c, domain::Context ctx) : conn_(std::move(c)), ctx_(std::move(ctx)), open_(true), live_(true) {}
  Tx(Tx&& o) noexcept : conn_(std::move(o.conn_)), ctx_(std::move(o.ctx_)), open_(o.open_), live_(o.live_) {
    o.open_ = false;
    o.live_ = false;
  }
  Tx& operator=(Tx&&) = delete;
  ~Tx();

  domain::Result<Rows> Query(std::string_view sql, const Params& params = {}) { return conn_.Query(ctx_, sql, params); }
  domain::Result<Rows> Query(const Prepared& stmt, const Params& params = {}) { return conn_.Query(ctx_, stmt, params); }
  domain::Result<long long> Exec(std::string_view sql, const Params& params = {}) { return conn_.Exec(ctx_, sql, params); }
  domain::Error Commit();
  void Rollback();
  // A savepoint inside the transaction: the work after it can be undone
  // (also after a failed statement) while the work before it stays.
  domain::Error Savepoint(std::string_view name);
  domain::Error RollbackToSavepoint(std::string_view name);
  domain::Error ReleaseSavepoint(std::string_view name);
  const domain::Context& Ctx() const { return ctx_; }

 private:
  Conn conn_;
  domain::Context ctx_;
  bool open_ = false;  // BEGIN ran and neither COMMIT nor ROLLBACK yet
  bool live_ = false;  // owns a transaction (not moved from)
};

class Pool {
 public:
  explicit Pool(PoolOptions opts);
  ~Pool();

  // Checks out a connection, waiting for a free one until the deadline.
  // Callers that wait are served in the order they came.
  domain::Result<Conn> Acquire(const domain::Context& ctx);
  domain::Result<Rows> Query(const domain::Context& ctx, std::string_view sql, const Params& params = {});
  domain::Result<Rows> Query(const domain::Context& ctx, const Prepared& stmt, const Params& params = {});
  domain::Result<long long> Exec(const domain::Context& ctx, std::string_view sql, const Params& params = {});
  domain::Result<long long> Exec(const domain::Context& ctx, const Prepared& stmt, const Params& params = {});
  domain::Error Ping(const domain::Context& ctx);
  // `Begin`: a new transaction with the database's default isolation.
  domain::Result<Tx> Begin(const domain::Context& ctx);

  // Opens the connections the pool keeps idle, several at once, so that the
  // first requests after start-up do not each wait for a connection of their
  // own. Stops at the first failure: requests then open what they need.
  void Fill();

  const PoolOptions& Options() const { return opts_; }
  // Callers waiting for a connection now.
  std::size_t Waiting();

 private:
  friend class Conn;
  // One caller in line: handed a connection, or leave to open one.
  struct Waiter {
    std::condition_variable cv;
    bool served = false;
    Link* conn = nullptr;
    std::chrono::steady_clock::time_point born;
  };
  void Release(Link* c, std::chrono::steady_clock::time_point born, bool broken);
  domain::Result<Link*> Connect();
  domain::Result<Conn> Open();
  // Under mu_: a connection that is free goes to the first caller in line,
  // else it waits idle (or closes when the pool keeps no more idle).
  void Give(Link* c, std::chrono::steady_clock::time_point born);
  // Under mu_: a place freed for a new connection goes to the first in line.
  void PassOpening();

  struct Idle {
    Link* conn;
    std::chrono::steady_clock::time_point born;
    std::chrono::steady_clock::time_point since;
  };
  PoolOptions opts_;
  std::string conninfo_;
  std::mutex mu_;
  std::deque<Waiter*> waiters_;
  std::deque<Idle> idle_;
  long long open_ = 0;
  long long opening_ = 0;  // being opened by Fill
};

// `GetDatabaseConnection`: opens the pool, pings the database and fills the
// pool's idle connections.
domain::Result<std::shared_ptr<Pool>> GetDatabaseConnection(const PoolOptions& opts);

// Whether the pool's sessions write local times as this process does, now
// and on dates over the coming year (so summer-time rules count too); an
// error naming the first moment they differ on.
domain::Error CheckLocalTime(Pool& pool);

// Quotes an identifier ("order" -> "\"order\"").
std::string Ident(std::string_view name);

}  // namespace db
