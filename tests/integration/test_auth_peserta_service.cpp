// Participant login and the ends of a login, driven in-process against a
// test database: a general cache that refuses writes, and a participant
// repository that lets one call of another service land between two steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "component/cache.hpp"
#include "component/db.hpp"
#include "helper/setting_singleton.hpp"
#include "helper/storage.hpp"
#include "repository/device.hpp"
#include "repository/peserta.hpp"
#include "repository/siswa_ujian.hpp"
#include "service/auth_peserta.hpp"
#include "service/device.hpp"
#include "service/peserta.hpp"
#include "util/json_record.hpp"
#include "util/random.hpp"
#include "support/harness.hpp"

namespace integration_auth_peserta_service {

namespace {

// Reads find nothing; writes fail.
class BrokenCache final : public component::CacheRepository {
 public:
  // `FailedCacheWriteLeavesNoStoredToken` expects this very text back from the login, which shows
  // that the cache's own error reaches the caller.
  domain::Error Set(std::string_view, std::string_view, std::chrono::seconds) override {
    return domain::Error::New("cache full");
  }
  // The answer is an ordinary miss rather than a fault, so callers carry on with the database and
  // the only real failure comes from `Set`.
  domain::Result<std::string> Get(std::string_view) override { return component::ErrEntryNotFound; }
  domain::Error Delete(std::string_view) override { return component::ErrEntryNotFound; }
};

// The participant repository of the server, with a hook that runs once,
// right after the first call of `trigger` (any call when empty) returns.
class HookedPesertas final : public repository::PesertaRepository {
 public:
  explicit HookedPesertas(std::shared_ptr<repository::PesertaRepository> inner) : in_(std::move(inner)) {}
  // This is compared with the name each override passes to `F`, which is the method's own name. A
  // misspelt trigger matches nothing and the hook never runs.
  std::string trigger;
  std::function<void()> hook;
  // Tests assert this after the call under test; otherwise a hook that never ran would let them
  // pass without any overlap having happened.
  bool fired = false;

  // Every override has this shape: the inner call is an argument of `F`, so it has finished,
  // database work included, before `F` decides whether to run the hook. A new method of the
  // interface needs the same wrapping, or an empty `trigger` would miss it.
  domain::Error DeleteTx(const domain::Context& c, db::Tx& tx, const std::vector<std::string>& ids) override {
    return F("DeleteTx", in_->DeleteTx(c, tx, ids));
  }
  domain::Error DeleteAllTx(const domain::Context& c, db::Tx& tx) override { return F("DeleteAllTx", in_->DeleteAllTx(c, tx)); }
  domain::Result<std::vector<domain::Peserta>> Find(const domain::Context& c, const dto::QueryPeserta& q) override {
    return F("Find", in_->Find(c, q));
  }
  domain::Result<domain::Peserta> FindByApiToken(const domain::Context& c, const std::string& h) override {
    return F("FindByApiToken", in_->FindByApiToken(c, h));
  }
  domain::Result<domain::Peserta> FindById(const domain::Context& c, const std::string& id) override {
    return F("FindById", in_->FindById(c, id));
  }
  domain::Result<std::vector<domain::Peserta>> FindByIds(const domain::Context& c,
                                                         const std::vector<std::string>& ids) override {
    return F("FindByIds", in_->FindByIds(c, ids));
  }
  domain::Result<domain::Peserta> FindByNoUjian(const domain::Context& c, const std::string& n) override {
    return F("FindByNoUjian", in_->FindByNoUjian(c, n));
  }
  domain::Result<domain::Peserta> FindByNoUjianAndPassword(const domain::Context& c, const std::string& n,
                                                           const std::string& pw) override {
    return F("FindByNoUjianAndPassword", in_->FindByNoUjianAndPassword(c, n, pw));
  }
  domain::Result<std::vector<domain::Peserta>> FindByNoUjians(const domain::Context& c,
                                                              const std::vector<std::string>& ns) override {
    return F("FindByNoUjians", in_->FindByNoUjians(c, ns));
  }
  domain::Result<dto::Pagination<domain::Peserta>> Paginate(const domain::Context& c, const dto::QueryPeserta& q) override {
    return F("Paginate", in_->Paginate(c, q));
  }
  domain::Error Save(const domain::Context& c, const domain::Peserta& p) override { return F("Save", in_->Save(c, p)); }
  domain::Error SaveAll(const domain::Context& c, const std::vector<domain::Peserta>& l) override {
    return F("SaveAll", in_->SaveAll(c, l));
  }
  domain::Error SaveAllTx(const domain::Context& c, db::Tx& tx, const std::vector<domain::Peserta>& l) override {
    return F("SaveAllTx", in_->SaveAllTx(c, tx, l));
  }
  domain::Error SetNullApiToken(const domain::Context& c, const std::string& h) override {
    return F("SetNullApiToken", in_->SetNullApiToken(c, h));
  }
  domain::Result<std::vector<std::string>> EndLoginsTx(const domain::Context& c, db::Tx& tx,
                                                       const std::vector<std::string>& ids) override {
    return F("EndLoginsTx", in_->EndLoginsTx(c, tx, ids));
  }
  // In the methods that take a `db::Tx` the hook runs before the caller commits, and on the
  // caller's thread. A hook that needs a row locked by that transaction would block the very
  // thread that has to release it.
  domain::Result<ApiTokenSwap> SwapApiTokenTx(const domain::Context& c, db::Tx& tx, const std::string& id,
                                              const std::string& pw, const std::string& h, bool once) override {
    return F("SwapApiTokenTx", in_->SwapApiTokenTx(c, tx, id, pw, h, once));
  }
  domain::Result<std::vector<std::optional<std::string>>> Block(const domain::Context& c,
                                                                const std::vector<std::string>& ids,
                                                                const std::string& reason) override {
    return F("Block", in_->Block(c, ids, reason));
  }
  domain::Result<BlockOutcome> BlockTx(const domain::Context& c, db::Tx& tx, const std::string& id,
                                       const std::string& reason) override {
    return F("BlockTx", in_->BlockTx(c, tx, id, reason));
  }
  domain::Error UpdateTx(const domain::Context& c, db::Tx& tx, const domain::Peserta& p) override {
    return F("UpdateTx", in_->UpdateTx(c, tx, p));
  }
  domain::Error SetPasswordsTx(const domain::Context& c, db::Tx& tx, const std::vector<std::string>& ids,
                               const std::vector<std::string>& pws) override {
    return F("SetPasswordsTx", in_->SetPasswordsTx(c, tx, ids, pws));
  }
  domain::Result<std::vector<std::string>> Activate(const domain::Context& c,
                                                    const std::vector<std::string>& ids) override {
    return F("Activate", in_->Activate(c, ids));
  }
  domain::Result<std::string> SetAva(const domain::Context& c, const std::string& id, const std::string& ava) override {
    return F("SetAva", in_->SetAva(c, id, ava));
  }

 private:
  // `result` is taken by value before the hook runs, so the caller goes on with what it read
  // earlier even if the hook has changed the table since. That outdated view is what the tests
  // below are after.
  template <class T>
  T F(const char* name, T result) {
    if (hook && (trigger.empty() || trigger == name)) {
      // The hook is taken out before it is called because it usually calls a service that uses
      // this same repository. Were it still set, those nested calls would fire it again without
      // end. The explicit reset is needed since a moved-from `std::function` may still hold
      // something.
      auto h = std::move(hook);
      hook = nullptr;
      fired = true;
      h();
    }
    return result;
  }
  std::shared_ptr<repository::PesertaRepository> in_;
};

// The login and participant services over one database and one general cache.
struct Pupils {
  // Kept as a member because the destructor needs the name to drop the database again.
  std::string db = qvtest::CreateDatabase();
  std::shared_ptr<HookedPesertas> pesertas;
  std::shared_ptr<component::CacheRepository> cache =
      std::make_shared<component::ShardedCache>(std::chrono::hours(1), nullptr, false);
  std::shared_ptr<service::AuthPesertaService> auth;
  std::shared_ptr<service::PesertaService> admin;
  domain::Context ctx = domain::Context::Background();

  // With the default of four connections a hook can run a whole second service call while the
  // interrupted one still holds a connection. Passing 1 removes that room on purpose.
  explicit Pupils(int connections = 4) {
    auto pool = qvtest::MustOpenPool(db, "", connections);
    container::Repository repo;
    // Both services get this one wrapper, so a hook set through `pesertas` can fire inside a call
    // of `admin` and log in through `auth`, or the other way round. It can be set after
    // construction, since the pointer is shared.
    pesertas = std::make_shared<HookedPesertas>(repository::NewPesertaRepository(pool));
    repo.PesertaRepository = pesertas;
    repo.DeviceRepository = repository::NewDeviceRepository(pool);
    repo.SiswaUjianRepository = repository::NewSiswaUjianRepository(pool);
    repo.DbRepository = pool;
    repo.CacheGeneralRepository = cache;
    container::Helper help;
    // The helpers and services are constructed from `repo`, so its members are filled in before
    // this point.
    help.SettingSingletonHelper = std::make_shared<helper::SettingSingletonHelper>(repo);
    help.StorageHelper = std::make_shared<helper::StorageHelper>(config::Config{});
    auth = std::make_shared<service::AuthPesertaService>(repo, help);
    admin = std::make_shared<service::PesertaService>(repo, help);
    // This participant and the device below match the values that `Login` sends: `N-1`, `pw` and
    // `dev`. Status 1 is the state in which a login is accepted; the tests block by bringing it to
    // 0.
    qvtest::Sql(db, "INSERT INTO pesertas (id, no_ujian, \"password\", status) VALUES ('p-1', 'N-1', 'pw', 1)");
    qvtest::Sql(db, "INSERT INTO devices (id, device_id) VALUES ('d', 'dev')");
  }
  // The members, and with them the pool, are still alive while this body runs, so the drop needs
  // FORCE to end their connections. It goes through the `postgres` database because PostgreSQL
  // cannot drop the one a session is connected to. Exceptions are swallowed because one leaving a
  // destructor would terminate the test program.
  ~Pupils() {
    try {
      qvtest::Sql("postgres", "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
    } catch (...) {
    }
  }
  domain::Result<service::AuthPesertaRes> Login() { return auth->Authenticate(ctx, {"N-1", "pw", "dev", "Chrome"}); }
  // The returned error tests as true when the block failed, so callers check success with a FALSE
  // assertion.
  domain::Error Block() { return admin->InActivate(ctx, {"p-1"}, "izin"); }
  // The table holds a single participant, so no filter is needed. Joining text with NULL gives
  // NULL in SQL, hence the `coalesce`: a blocked participant without a login reads `0 NULL`.
  std::string Row() const { return qvtest::Sql(db, "SELECT status || ' ' || coalesce(api_token, 'NULL') FROM pesertas"); }
};

}  // namespace

// One connection for the whole process: a login that read on the pool while
// holding its transaction would wait for itself until the deadline.
TEST(AuthPesertaService, ALoginNeedsOneConnectionAtATime) {
  REQUIRE_DB();
  Pupils t(1);
  // The deadline turns such a wait into a failed assertion instead of a test that hangs.
  t.ctx = t.ctx.WithTimeout(std::chrono::seconds(30));
  auto login = t.Login();
  ASSERT_TRUE(login.ok()) << login.err.Text();
  // The look-up has to succeed on the single connection too, which means the login has given it
  // back.
  EXPECT_EQ(t.auth->ValidateToken(t.ctx, login.value.token).id, "p-1");
}

// A login that lands right after the first step against the table of a
// block, or of an update to status 0 (which reads the participant before it
// writes), keeps no working token.
TEST(AuthPesertaService, ALoginDuringABlockKeepsNoToken) {
  REQUIRE_DB();
  // The two cases differ in where the login falls. In the first it comes after the block has been
  // written and is refused. In the second it comes after `FindById`, while the row still has
  // status 1, so it succeeds and the update has to end a login that did not exist when it read the
  // participant.
  struct Case {
    const char* name;
    const char* trigger;
    bool logs_in;  // the login lands before the participant is blocked
    std::function<domain::Error(Pupils&)> block;
  } cases[] = {
      {"block", "", false, [](Pupils& t) { return t.Block(); }},
      {"update to status 0", "FindById", true,
       [](Pupils& t) {
         // The number and password stay as inserted and the status goes from 1 to 0, so the login
         // made in between is ended by the status change and not by other credentials.
         return t.admin->Update(t.ctx, {"p-1", 1, "N-1", "a", "j", "Siswa", "pw", 0, "izin", false, ""});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pupils t;
    // Starting from an error means that a hook that never ran cannot be mistaken for a successful
    // login.
    domain::Result<service::AuthPesertaRes> login = domain::Error::New("not run");
    t.pesertas->trigger = c.trigger;
    // The login itself goes through the hooked repository. That works because the hook is cleared
    // before it is called.
    t.pesertas->hook = [&] { login = t.Login(); };
    ASSERT_FALSE(c.block(t));
    ASSERT_TRUE(t.pesertas->fired);
    ASSERT_EQ(login.ok(), c.logs_in) << login.err.Text();
    if (login.ok()) {
      // An empty id is how `ValidateToken` reports an unknown token. The login put its token to
      // use before the update finished, so both the table and the cache must have been cleared of
      // it.
      EXPECT_EQ(t.auth->ValidateToken(t.ctx, login.value.token).id, "");
    }
    EXPECT_EQ(t.Row(), "0 NULL");
  }
}

// A token resolved from the table while a block ends that login is not put
// back into the cache: the next request with it is refused.
TEST(AuthPesertaService, ATokenLookUpDuringABlockCachesNothing) {
  REQUIRE_DB();
  Pupils t;
  auto login = t.Login();
  ASSERT_TRUE(login.ok()) << login.err.Text();
  // As after a restart: the login is in the table only.
  (void)t.cache->Delete(service::PesertaCacheKey(util::GetHash(login.value.token)));
  // With the cache entry gone, `ValidateToken` has to read the table. The hook then runs between
  // that read and whatever it does with the result, so the look-up holds a row that was valid when
  // read and is blocked by the time it continues.
  t.pesertas->trigger = "FindByApiToken";
  t.pesertas->hook = [&] { EXPECT_FALSE(t.Block()); };
  (void)t.auth->ValidateToken(t.ctx, login.value.token);
  ASSERT_TRUE(t.pesertas->fired);
  // This second look-up is the real check. Had the first one cached its outdated row, the token
  // would be answered from the cache and give `p-1`.
  EXPECT_EQ(t.auth->ValidateToken(t.ctx, login.value.token).id, "");
  EXPECT_EQ(t.Row(), "0 NULL");
}

// The token is stored in the table and in the cache, and here the second of these fails. The
// client gets an error and no token, so a hash left in the table would be a login nobody can use.
TEST(AuthPesertaService, FailedCacheWriteLeavesNoStoredToken) {
  REQUIRE_DB();
  std::string dbname = qvtest::CreateDatabase();
  auto pool = qvtest::OpenPool(dbname);
  ASSERT_TRUE(pool.ok()) << pool.err.Text();

  container::Repository repo;
  repo.PesertaRepository = repository::NewPesertaRepository(pool.value);
  repo.DeviceRepository = repository::NewDeviceRepository(pool.value);
  repo.SiswaUjianRepository = repository::NewSiswaUjianRepository(pool.value);
  repo.DbRepository = pool.value;
  repo.CacheGeneralRepository = std::make_shared<BrokenCache>();
  container::Helper help;
  help.SettingSingletonHelper = std::make_shared<helper::SettingSingletonHelper>(repo);
  help.StorageHelper = std::make_shared<helper::StorageHelper>(config::Config{});
  service::AuthPesertaService svc(repo, help);

  // The old hash keeps the possible endings apart: `old-hash` at the end would mean the row was
  // left alone, another hash that the new token stayed behind, and NULL that the participant has
  // no login.
  qvtest::Sql(dbname, "INSERT INTO pesertas (id, no_ujian, \"password\", status, api_token) VALUES ('p-1', 'N-1', 'pw', 1, "
                      "'old-hash')");
  qvtest::Sql(dbname, "INSERT INTO devices (id, device_id) VALUES ('d', 'dev')");
  auto r = svc.Authenticate(domain::Context::Background(), {"N-1", "pw", "dev", "Chrome"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err.Text(), "cache full");
  EXPECT_EQ(qvtest::Sql(dbname, "SELECT coalesce(api_token, 'NULL') FROM pesertas"), "NULL");
}

TEST(DeviceService, ShowsTheBoundDeviceRegisteredLast) {
  REQUIRE_DB();
  std::string dbname = qvtest::CreateDatabase();
  auto pool = qvtest::OpenPool(dbname, "", 2);
  ASSERT_TRUE(pool.ok()) << pool.err.Text();
  container::Repository repo;
  repo.DeviceRepository = repository::NewDeviceRepository(pool.value);
  service::DeviceService svc(repo);
  auto ctx = domain::Context::Background();

  // A participant without a device is not an error: the call succeeds with an empty record. The
  // text comparison below also fixes the order of the JSON keys.
  auto none = svc.Show(ctx, "p-1");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(util::Dump(util::ToJson(none.value)),
            R"({"is_active":false,"is_focus":false,"device_os":"","device_name":"","ip_address":"","peserta_id":""})");
  // Device `c` is the newest of all but bound to nobody, and `a` is bound but an hour older than
  // `b`. Only a query that filters by participant and then takes the latest `created_at` arrives
  // at `New`.
  qvtest::Sql(dbname, "INSERT INTO devices (id, peserta_id, device_id, device_name, created_at) VALUES "
                      "('a', 'p-1', 'old', 'Old', now() - interval '1 hour'), ('b', 'p-1', 'new', 'New', now()), "
                      "('c', NULL, 'free', 'Free', now() + interval '1 hour')");
  auto shown = svc.Show(ctx, "p-1");
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown.value.device_name, "New");
  EXPECT_EQ(shown.value.peserta_id, "p-1");
}

}  // namespace integration_auth_peserta_service
