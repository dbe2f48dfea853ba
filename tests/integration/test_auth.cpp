// Administrator login tokens and the four guards, over HTTP against the real
// binary (the participant guard directly, over a test database).
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "component/cache.hpp"
#include "component/db.hpp"
#include "helper/storage.hpp"
#include "support/admins.hpp"
#include "middleware/guards.hpp"
#include "repository/peserta.hpp"
#include "service/auth_peserta.hpp"
#include "util/random.hpp"

namespace integration_auth {

using qvtest::Bearer;
using qvtest::Body;
using qvtest::Server;

namespace {
// The tests compare these texts for equality with the `message` field of the JSON answer, so a
// change of wording in the server has to be repeated here exactly. `kBadCredential` covers a
// revoked token as well as one that was never issued.
constexpr const char* kNotFound = "user tidak ditemukan";
constexpr const char* kBadCredential = "error when solve user credential";
constexpr const char* kForbidden = "oops.., kamu tidak diizinkan untuk mengakses menu ini";
}  // namespace

// The steps build on each other: both tokens of the same user are issued first, then `t1` is
// revoked, and only then is `t2` tried again, which shows that neither a second login nor a revoke
// touches the user's other token.
TEST(Auth, LoginValidateRevoke) {
  REQUIRE_DB();
  Server s;
  std::string id = qvtest::InsertUser(s, "guru@sekolah.id", "rahasia", "EVIL", "Bu Guru");
  qvtest::InsertUser(s, "kosong@sekolah.id", "", "EVIL");

  auto first = qvtest::AdminLogin(s, "guru@sekolah.id", "rahasia");
  ASSERT_EQ(first.status, 200) << first.body;
  auto data = Body(first)["data"];
  std::string t1 = data["token"];
  EXPECT_EQ(t1.size(), 64u);
  EXPECT_EQ(data["user"]["id"], id);
  EXPECT_EQ(data["user"]["name"], "Bu Guru");
  EXPECT_EQ(data["user"]["role"], "EVIL");
  EXPECT_EQ(data["user"]["menus"]["0007A"], true);
  std::string t2 = qvtest::AdminToken(s, "guru@sekolah.id", "rahasia");
  EXPECT_EQ(t2.size(), 64u);
  EXPECT_NE(t1, t2);

  // Only the hash is stored.
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT count(*) FROM personal_access_tokens WHERE token = '" +
                                          util::GetHash(t1) + "' AND tokenable_id = '" + id + "'"),
            "1");
  // Together with the count of 1 above, this pins the stored form: the row is found by
  // `util::GetHash(t1)` and not by the clear token handed to the client.
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT count(*) FROM personal_access_tokens WHERE token = '" + t1 + "'"), "0");

  auto v = s.Get("/api/v1/token/validate", Bearer(t1));
  ASSERT_EQ(v.status, 200) << v.body;
  // The whole user object is compared, so a field that appears in the login answer but not in the
  // validate answer, or the reverse, fails here.
  EXPECT_EQ(Body(v)["data"], data["user"]);

  // Refused logins all look alike; an account stored with an empty password
  // does not open with "".
  struct Case {
    // The rows are a wrong password, an unknown address, an empty password against a real one, an
    // empty password against an empty one, and the right address in another letter case. The last
    // shows that addresses are matched case-sensitively.
    std::string email, password;
  } refused[] = {{"guru@sekolah.id", "salah"},
                 {"tidak.ada@sekolah.id", "rahasia"},
                 {"guru@sekolah.id", ""},
                 {"kosong@sekolah.id", ""},
                 {"GURU@sekolah.id", "rahasia"}};
  for (const auto& c : refused) {
    auto r = qvtest::AdminLogin(s, c.email, c.password);
    EXPECT_EQ(r.status, 400) << c.email << " " << r.body;
    EXPECT_EQ(Body(r)["message"], kNotFound);
    EXPECT_EQ(Body(r)["code"], "01");
  }
  // A body that is not JSON gets a plain text answer, so it is compared raw instead of being
  // parsed with `Body`.
  auto junk = s.Request("POST", "/api/v1/token/generate", "{not json");
  EXPECT_EQ(junk.status, 400);
  EXPECT_EQ(junk.body, "Bad Request");

  // Revoking one token leaves the other working.
  auto rv = s.Get("/api/v1/token/revoke", Bearer(t1));
  ASSERT_EQ(rv.status, 200) << rv.body;
  EXPECT_EQ(Body(rv)["data"], "");
  auto gone = s.Get("/api/v1/token/validate", Bearer(t1));
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(Body(gone)["message"], kBadCredential);
  EXPECT_EQ(s.Get("/api/v1/token/validate", Bearer(t2)).status, 200);

  // A token that this process has never cached, revoked while other requests
  // resolve it from the table, is refused afterwards.
  std::string t3 = util::GenerateRandomString(64);
  // Writing the row by SQL instead of logging in gives a valid token whose only trace is in the
  // table, so the first request that uses it has to look it up there.
  qvtest::Sql(s.Database(), "INSERT INTO personal_access_tokens (tokenable_id, token) VALUES ('" + id + "','" +
                                util::GetHash(t3) + "')");
  std::vector<std::thread> readers;
  // The answers of the readers are ignored, because each may land before or after the revoke. The
  // lambdas hold `s` and `t3` by reference, so the threads must be joined before either goes out
  // of scope.
  for (int i = 0; i < 16; ++i) readers.emplace_back([&] { s.Get("/api/v1/token/validate", Bearer(t3)); });
  EXPECT_EQ(s.Get("/api/v1/token/revoke", Bearer(t3)).status, 200);
  for (auto& t : readers) t.join();
  // This runs after the joins, when no look-up is still under way. If a reader had read the row
  // before the revoke and cached it afterwards, this request would still get 200.
  EXPECT_EQ(s.Get("/api/v1/token/validate", Bearer(t3)).status, 400);
}

TEST(Auth, GuardsAndGrants) {
  REQUIRE_DB();
  Server s;
  qvtest::InsertUser(s, "evil@sekolah.id", "pw", "EVIL");
  qvtest::InsertUser(s, "eval@sekolah.id", "pw", "EVAL");
  qvtest::InsertUser(s, "lain@sekolah.id", "pw", "LAIN");
  std::string evil = qvtest::AdminToken(s, "evil@sekolah.id", "pw");
  std::string eval = qvtest::AdminToken(s, "eval@sekolah.id", "pw");
  ASSERT_FALSE(evil.empty());
  ASSERT_FALSE(eval.empty());

  // A role without cached grants cannot log in.
  auto lain = qvtest::AdminLogin(s, "lain@sekolah.id", "pw");
  // The password is right here, so the failure comes after the credential check and is a 500,
  // unlike the 400 of a refused login.
  EXPECT_EQ(lain.status, 500);
  EXPECT_EQ(Body(lain)["message"], "Entry not found");

  // Administrator guard: bearer parsing; menu guard: the role's grants.
  struct Case {
    // The header cases fix how the token is cut out. Without a space there is no token and the
    // answer is 401. With a space, what follows is looked up as it stands: `Token <evil>` passes
    // because the first word is not checked, while two spaces after `Bearer` give 400 because the
    // extra one is not skipped. The `eval` rows have a valid token, so their 403 can only come
    // from the missing grant.
    std::string path;
    qvtest::Headers headers;
    int status;
    std::string message;
  } cases[] = {
      {"/api/v1/users", {}, 401, "unauthenticated"},
      {"/api/v1/users", {{"Authorization", ""}}, 401, "unauthenticated"},
      {"/api/v1/users", {{"Authorization", evil}}, 401, "unauthenticated"},
      {"/api/v1/users", {{"Authorization", "Bearer  " + evil}}, 400, kBadCredential},
      {"/api/v1/users", {{"Authorization", "Bearer nope"}}, 400, kBadCredential},
      {"/api/v1/users", {{"Authorization", "Token " + evil}}, 200, "success"},
      {"/api/v1/users", Bearer(eval), 403, kForbidden},
      {"/api/v1/menus", Bearer(eval), 403, kForbidden},
      {"/api/v1/users-select", Bearer(eval), 200, "success"},
      {"/api/v1/menus", Bearer(evil), 200, "success"},
  };
  for (const auto& c : cases) {
    auto r = s.Get(c.path, c.headers);
    // The first case sends no headers, so `headers[0]` may only be read after the `empty` check.
    EXPECT_EQ(r.status, c.status) << c.path << " " << (c.headers.empty() ? "" : c.headers[0].second) << " " << r.body;
    EXPECT_EQ(Body(r)["message"], c.message) << r.body;
  }
  auto menus = Body(s.Get("/api/v1/menus", Bearer(evil)))["data"];
  ASSERT_FALSE(menus.empty());
  // The first entry must be the one with the lowest `order` value. The column name is quoted in
  // the query because ORDER is a reserved word in SQL.
  EXPECT_EQ(menus[0]["code"], qvtest::Sql(s.Database(), "SELECT code FROM menus ORDER BY \"order\" LIMIT 1"));

  // Granting EVAL two codes takes effect on its next request.
  auto store = s.Request("POST", "/api/v1/role-menus", R"({"code":"EVAL","menus":["0007A","0002A"]})", Bearer(evil));
  ASSERT_EQ(store.status, 200) << store.body;
  // The token is the one issued before the grant, so these two requests, which were 403 in the
  // table above, show that no new login is needed.
  EXPECT_EQ(s.Get("/api/v1/users", Bearer(eval)).status, 200);
  EXPECT_EQ(s.Get("/api/v1/menus", Bearer(eval)).status, 200);
  // The grants just stored open the list of users but not the creation of one, although both use
  // the same path.
  auto denied = s.Request("POST", "/api/v1/users", "{}", Bearer(eval));
  EXPECT_EQ(denied.status, 403);
  // In this initializer each element is a pair that starts with a string, so nlohmann builds an
  // object, `{"0002A":true,"0007A":true}`. Key order plays no part in the comparison.
  EXPECT_EQ(Body(s.Get("/api/v1/token/validate", Bearer(eval)))["data"]["menus"],
            (nlohmann::json{{"0002A", true}, {"0007A", true}}));
  auto grants = Body(s.Get("/api/v1/role-menus", Bearer(evil)))["data"];
  // Without this flag the loop would pass silently if EVAL were absent from the answer.
  bool seen = false;
  for (const auto& g : grants)
    if (g["code"] == "EVAL") {
      seen = true;
      // Two plain strings make a JSON array, and arrays compare in order, so the codes must come
      // back in the order they were posted, `0007A` first.
      EXPECT_EQ(g["menus"], (nlohmann::json{"0007A", "0002A"}));
    }
  EXPECT_TRUE(seen) << grants;

  // A store that fails half-way keeps the old grants, in the table and in
  // the guard's view.
  qvtest::Sql(s.Database(), "ALTER TABLE role_menus ADD CONSTRAINT no_bad CHECK (menu_code <> 'BAD')");
  // The first code satisfies the new constraint and the second violates it, so the store fails
  // only after part of its work. Unless removal and inserts are undone together, EVAL would be
  // left with `0003A` or with nothing.
  auto failed =
      s.Request("POST", "/api/v1/role-menus", R"({"code":"EVAL","menus":["0003A","BAD"]})", Bearer(evil));
  EXPECT_EQ(failed.status, 500);
  // The aggregate sorts the codes itself, so the expected text does not depend on the order in
  // which the rows were inserted.
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT string_agg(menu_code, ',' ORDER BY menu_code) FROM role_menus "
                                      "WHERE role_code = 'EVAL'"),
            "0002A,0007A");
  EXPECT_EQ(s.Get("/api/v1/users", Bearer(eval)).status, 200);
  EXPECT_EQ(s.Get("/api/v1/role-menus", Bearer(eval)).status, 403);

  // An empty list leaves the role with no grants.
  EXPECT_EQ(s.Request("POST", "/api/v1/role-menus", R"({"code":"EVAL","menus":[]})", Bearer(evil)).status, 200);
  // The same request gave 200 a moment ago, so the 403 shows that the empty list replaced the old
  // grants and was not taken as "no change".
  EXPECT_EQ(s.Get("/api/v1/users", Bearer(eval)).status, 403);
  EXPECT_EQ(s.Request("POST", "/api/v1/role-menus", "[1]", Bearer(evil)).status, 400);

  // Exam-browser guard: bare 401 until the secret is set and matched exactly.
  EXPECT_EQ(s.Get("/api/v1/token-browser/validate", {{"Authorization", "Bearer "}}).body, "Unauthorized");
  auto set = s.Request("PATCH", "/api/v1/settings", R"([{"code":"SECRET_ZUB_BROWSER","value":"Rahasia-Ujian"}])",
                       Bearer(evil));
  ASSERT_EQ(set.status, 200) << set.body;
  // As with the administrator guard, the word before the space is free, so `x Rahasia-Ujian`
  // passes. The secret itself must match in full: another letter case, one character less, or a
  // header without a space are all refused.
  struct BCase {
    qvtest::Headers headers;
    int status;
    std::string body;
  } bcases[] = {
      {{{"Authorization", "Bearer Rahasia-Ujian"}}, 200, "OK"},
      {{{"Authorization", "x Rahasia-Ujian"}}, 200, "OK"},
      {{{"Authorization", "Bearer rahasia-ujian"}}, 401, "Unauthorized"},
      {{{"Authorization", "Bearer Rahasia-Ujia"}}, 401, "Unauthorized"},
      {{{"Authorization", "Rahasia-Ujian"}}, 401, "Unauthorized"},
      {{}, 401, "Unauthorized"},
  };
  for (const auto& c : bcases) {
    auto r = s.Get("/api/v1/token-browser/validate", c.headers);
    EXPECT_EQ(r.status, c.status) << (c.headers.empty() ? "" : c.headers[0].second);
    EXPECT_EQ(r.body, c.body);
  }
}

// The participant guard over the real token look-up, without HTTP.
TEST(Auth, ParticipantGuard) {
  REQUIRE_DB();
  std::string dbname = qvtest::CreateDatabase();
  auto pool = qvtest::OpenPool(dbname, "UTC");
  ASSERT_TRUE(pool.ok()) << pool.err.Text();
  container::Repository repo;
  // The entries live for an hour, so what the first accepted request caches is still there for the
  // second one.
  repo.CacheGeneralRepository = std::make_shared<component::ShardedCache>(std::chrono::hours(1));
  repo.PesertaRepository = repository::NewPesertaRepository(pool.value);
  config::Config cfg;
  cfg.Server.ServerAssetURL = "http://ujian.local";
  container::Helper help;
  help.StorageHelper = std::make_shared<helper::StorageHelper>(cfg);
  container::Service svc;
  svc.AuthPesertaService = std::make_shared<service::AuthPesertaService>(repo, help);
  auto guard = middleware::AuthenticatePeserta(svc);

  std::string token = util::GenerateRandomString(64);
  // Budi has no token at all. His row is there so that an unknown or empty token would be noticed
  // if it resolved to a participant without a login.
  qvtest::Sql(dbname, "INSERT INTO pesertas (id, no_ujian, nama, api_token, ava) VALUES "
                      "('p-1','U-001','Siti','" + util::GetHash(token) + "','zub-photo-student/siti.png'),"
                      "('p-2','U-002','Budi',NULL,NULL)");

  const std::string expired = "[CD:41] Waktu login telah berakhir, silakan login kembali";
  struct Case {
    // A header without a space is 401; one with a space but no matching token is 400, even when
    // nothing follows the space. `status` is compared only for refused requests, so the 200 in the
    // passing rows is not checked.
    qvtest::Headers headers;
    bool passes;
    int status;
  } cases[] = {
      {{}, false, 401},
      {{{"Authorization", "Bearer"}}, false, 401},
      {{{"Authorization", "Bearer tidak-ada"}}, false, 400},
      {{{"Authorization", "Bearer "}}, false, 400},
      {{{"Authorization", "Bearer " + token}}, true, 200},
      {{{"Authorization", "Bearer " + token}}, true, 200},  // now from the cache
  };
  for (const auto& c : cases) {
    // Each case gets a new context, so a participant set by an accepted request cannot leak into
    // the next one.
    http::Ctx ctx;
    ctx.req.headers = c.headers;
    bool passed = false;
    // The callback stands for the rest of the request chain, and the guard lets a request through
    // by calling it before it returns.
    guard(ctx, [&] { passed = true; });
    EXPECT_EQ(passed, c.passes);
    if (c.passes) {
      ASSERT_TRUE(ctx.base.peserta);
      EXPECT_EQ(ctx.base.peserta->id, "p-1");
      EXPECT_EQ(ctx.base.peserta->name, "Siti");
      EXPECT_EQ(ctx.base.peserta->no_ujian, "U-001");
      EXPECT_EQ(ctx.base.peserta->ava, "http://ujian.local/wormhole/zub-photo-student/siti.png");
      // The guard leaves the participant in two places, `base` and `locals`. `any_cast` throws
      // unless the stored type is exactly `domain::PesertaData`, so this also pins the type that
      // handlers must ask for.
      EXPECT_EQ(std::any_cast<domain::PesertaData>(ctx.locals["x-peserta"]).id, "p-1");
    } else {
      EXPECT_EQ(ctx.res.status, c.status);
      EXPECT_NE(ctx.res.body.find(expired), std::string::npos) << ctx.res.body;
      EXPECT_FALSE(ctx.base.peserta);
    }
  }
  // The cache key is built from the hash, so the clear token does not appear in it.
  EXPECT_TRUE(repo.CacheGeneralRepository->Get("x-peserta:" + util::GetHash(token)).ok());
}

// Without the grants or the settings table the process ends after the banner.
TEST(Auth, StartupNeedsGrantsAndSettings) {
  REQUIRE_DB();
  struct Case {
    std::string drop;
    std::string line;
  } cases[] = {
      {"DROP TABLE role_menus", "error initialize authorization checking"},
      {"DROP TABLE settings", "error loading settings into singleton"},
  };
  for (const auto& c : cases) {
    // Every case gets its own database, otherwise the table dropped by the first would still be
    // missing in the second and could hide its message.
    std::string dbname = qvtest::CreateDatabase();
    qvtest::Sql(dbname, c.drop);
    Server s({{"DB_NAME", dbname}}, false);
    // Waiting for the exit comes first: the output is complete only once the process has ended.
    // The banner is then looked for on standard output and the reason on standard error.
    EXPECT_EQ(s.WaitExit(30), 1);
    EXPECT_NE(s.Stdout().find("Version: "), std::string::npos);
    EXPECT_NE(s.Stderr().find(c.line), std::string::npos) << s.Stderr();
  }
}

}  // namespace integration_auth
