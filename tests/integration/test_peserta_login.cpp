// Exam devices and participant login over HTTP against the real binary.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "component/row.hpp"
#include "support/pupils.hpp"
#include "util/random.hpp"

namespace integration_peserta_login {

using qvtest::Server;
using qvtest::Sql;
using qvtest::Body;

namespace {

// The same value is given to a server as its setting and sent by a pupil as the User-Agent. Rule
// "00" compares the two as a whole: the equal string passes, and the string with one "x" added is
// refused.
const std::string kExamAgent =
    "QuorvaneExamBrowser/01.02.03.04.05.06 QVEXAM-MARKER--AbCdEfGhIjKlMnOpQrStUvWxYz012345";

// Goes straight to the server's database, past the HTTP layer, to build states and to check rows.
// Several columns are joined into one string with ||, where a single NULL makes the whole result
// NULL, so nullable columns go through coalesce or IS NULL. A boolean selected alone comes back as
// "t", but inside a || chain as "true".
std::string Q(const Server& s, const std::string& sql) { return Sql(s.Database(), sql); }

}  // namespace

// The stages build on each other: the verification at the end needs the "ext-1" row, which exists
// only once the registration with the right secret has passed.
TEST(Device, RegisterVerifyAndTheExtensionSecret) {
  REQUIRE_DB();
  Server s;
  auto admin = qvtest::CreateAdmin(s.Database());

  // A new device, then the same id again: one row, the first id kept.
  ASSERT_EQ(qvtest::RegisterDevice(s, "d-1").status, 200);
  // Read before the second registration, so that the later comparison shows the row was updated in
  // place and not deleted and inserted again.
  std::string first_id = Q(s, "SELECT id FROM devices WHERE device_id = 'd-1'");
  // Gives the row values that a fresh registration does not have. Without them the expected "0
  // true" would hold even if registering again reset nothing.
  Q(s, "UPDATE devices SET out_count = 4, last_verified_at = now() WHERE device_id = 'd-1'");
  auto again = qvtest::RegisterDevice(s, "d-1", "Firefox");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(Body(again)["data"], "");
  // Unbound: registered afresh.
  EXPECT_EQ(Q(s, "SELECT id || ' ' || device_name || ' ' || out_count || ' ' || (last_verified_at IS NULL) FROM devices "
                 "WHERE device_id = 'd-1'"),
            first_id + " Firefox 0 true");
  // Bound to a pupil: the binding, the focus-loss count, the verification
  // and, without that pupil's token, the name stay.
  Q(s, "UPDATE devices SET peserta_id = 'p-1', out_count = 4, last_verified_at = now() WHERE device_id = 'd-1'");
  // The request carries no token, so it is accepted with 200 but the new name "Chrome" is dropped
  // and "Firefox" stays.
  ASSERT_EQ(qvtest::RegisterDevice(s, "d-1", "Chrome").status, 200);
  // Because of count(*) the other columns need aggregates too; over the single expected row, max
  // and bool_and just return that row's values.
  EXPECT_EQ(Q(s, "SELECT count(*) || ' ' || max(peserta_id) || ' ' || max(out_count) || ' ' || "
                 "bool_and(last_verified_at IS NOT NULL) || ' ' || max(device_name) FROM devices WHERE device_id = 'd-1'"),
            "1 p-1 4 true Firefox");

  // The extension's marker name needs the exam-browser secret; an empty
  // secret accepts nobody.
  const std::string marker = "ChromeExtQuorvaneCBT";
  // Runs before the secret is set. An empty bearer value equals an empty secret, so a plain
  // comparison would let this request in.
  EXPECT_EQ(qvtest::RegisterDevice(s, "ext-1", marker, {{"Authorization", "Bearer "}}).status, 401);
  EXPECT_EQ(qvtest::RegisterDevice(s, "ext-1", marker).status, 401);
  qvtest::SetSetting(s, admin, "SECRET_ZUB_BROWSER", "s3cret");
  // Near misses of "s3cret": "s3cre" is one character short and "s3cret1" one too long, so a
  // prefix match in either direction would show up here. The empty entry sends no Authorization
  // header at all.
  for (std::string h : {"", "Bearer", "Bearer wrong", "Bearer s3cre", "Bearer s3cret1"}) {
    qvtest::Headers hs;
    if (!h.empty()) hs.push_back({"Authorization", h});
    auto r = qvtest::RegisterDevice(s, "ext-1", marker, hs);
    EXPECT_EQ(r.status, 401) << h;
    EXPECT_EQ(r.body, "Unauthorized");
  }
  // Seven attempts were refused by now, two before the secret was set and five in the loop, and
  // none may have left a row behind.
  EXPECT_EQ(Q(s, "SELECT count(*) FROM devices WHERE device_id = 'ext-1'"), "0");
  EXPECT_EQ(qvtest::RegisterDevice(s, "ext-1", marker, {{"Authorization", "Bearer s3cret"}}).status, 200);
  EXPECT_EQ(Q(s, "SELECT device_name FROM devices WHERE device_id = 'ext-1'"), marker);

  EXPECT_EQ(s.Request("POST", "/api/v1/zub-browser/devices", "{nope").status, 400);

  // Verification.
  auto unknown = s.Request("POST", "/api/v1/devices/verified", R"({"device_id":"nope"})", admin.Auth());
  // An unknown device is reported as 500 with a message, not as 404; clients have to read the
  // message to tell the cases apart.
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(Body(unknown)["message"], "Data yang diminta tidak ditemukan");
  // The device exists at this point, so the 401 comes from the missing administrator login and not
  // from the lookup.
  EXPECT_EQ(s.Request("POST", "/api/v1/devices/verified", R"({"device_id":"ext-1"})").status, 401);
  auto ok = s.Request("POST", "/api/v1/devices/verified", R"({"device_id":"ext-1"})", admin.Auth());
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(Q(s, "SELECT last_verified_at > now() - interval '1 minute' FROM devices WHERE device_id = 'ext-1'"), "t");
}

// One server runs the whole table. U-001 is the one pupil whose logins succeed, so the binding of
// "dev" that the first success leaves behind does not get in the way of later cases.
TEST(PesertaLogin, RefusalsAndClientRules) {
  REQUIRE_DB();
  Server s({{"EXAM_BROWSER_USER_AGENT", kExamAgent}});
  auto admin = qvtest::CreateAdmin(s.Database());
  auto pupil = qvtest::InsertPupil(s, "U-001");
  auto focus = qvtest::InsertPupil(s, "U-002");
  // Status 0 is what blocks the pupil; the reason is merely shown in brackets in the refusal. The
  // third pupil is blocked without a reason and gets empty brackets.
  Q(s, "UPDATE pesertas SET status = 0, block_reason = 'Tidak fokus pada ujian' WHERE id = '" + focus.id + "'");
  auto blocked = qvtest::InsertPupil(s, "U-003");
  Q(s, "UPDATE pesertas SET status = 0 WHERE id = '" + blocked.id + "'");
  qvtest::RegisterDevice(s, "dev");
  qvtest::RegisterDevice(s, "ext", "ChromeExtQuorvaneCBT");  // no secret: refused, so not registered
  // Must come before the second registration of "ext", which needs a configured secret to match.
  // The "02" cases depend on that device being registered under the marker name.
  qvtest::SetSetting(s, admin, "SECRET_ZUB_BROWSER", "k");
  qvtest::RegisterDevice(s, "ext", "ChromeExtQuorvaneCBT", {{"Authorization", "Bearer k"}});

  const std::string failed = "Gagal authentikasi, pastikan no-ujian dan password yang dimasukkan sesuai";
  const std::string agent_refused = "Perangkat tidak diperbolehkan untuk mengakses ujian";
  // `allow` is stored unchanged as the BROWSER_ALLOW_TYPE setting, so it may be empty or broken
  // JSON; both count as having no rule. `message` is compared for refusals only.
  struct Case {
    std::string name, allow, no_ujian, password, device, agent;
    int status;
    std::string message;  // "" for success
  } cases[] = {
      {"wrong password", "", "U-001", "salah", "dev", "Chrome", 400, failed},
      {"unknown number", "", "U-999", "pw-U-001", "dev", "Chrome", 400, failed},
      {"blocked for focus", "", "U-002", "pw-U-002", "dev", "Chrome", 500, "akun anda tidak aktif [Tidak fokus pada ujian]"},
      {"blocked without reason", "", "U-003", "pw-U-003", "dev", "Chrome", 500, "akun anda tidak aktif []"},
      {"unknown device", "", "U-001", "pw-U-001", "nope", "Chrome", 500, "Device not registered, call your administrator"},
      {"no rules", "", "U-001", "pw-U-001", "dev", "Anything", 200, ""},
      {"empty list", "[]", "U-001", "pw-U-001", "dev", "Anything", 200, ""},
      {"not json", "{oops", "U-001", "pw-U-001", "dev", "Anything", 200, ""},
      {"01 matches", R"([{"code":"01","value":"Chrome"}])", "U-001", "pw-U-001", "dev", "Mozilla Chrome/1", 200, ""},
      {"01 refuses", R"([{"code":"01","value":"Chrome"}])", "U-001", "pw-U-001", "dev", "Firefox", 500, agent_refused},
      {"keys in any case", R"([{"CODE":"01","Value":"Chrome"}])", "U-001", "pw-U-001", "dev", "Firefox", 500, agent_refused},
      {"empty code first", R"([{"code":"","value":""},{"code":"01","value":"x"}])", "U-001", "pw-U-001", "dev", "Firefox", 200, ""},
      {"00 exact", R"([{"code":"00"}])", "U-001", "pw-U-001", "dev", kExamAgent, 200, ""},
      {"00 longer", R"([{"code":"00"}])", "U-001", "pw-U-001", "dev", kExamAgent + "x", 500, agent_refused},
      {"02 marker device", R"([{"code":"02"}])", "U-001", "pw-U-001", "ext", "Chrome", 200, ""},
      {"02 other device", R"([{"code":"02"}])", "U-001", "pw-U-001", "dev", "Chrome", 500, agent_refused},
      {"unknown code", R"([{"code":"99","value":""}])", "U-001", "pw-U-001", "dev", "Chrome", 500, agent_refused},
  };
  // Each case writes its own rule first, so none inherits the rule of the case before it. Wrong
  // credentials give 400, while a blocked pupil, an unknown device or a refused client gives 500.
  for (const auto& c : cases) {
    qvtest::SetSetting(s, admin, "BROWSER_ALLOW_TYPE", c.allow);
    // The unknown number is sent with a password that is right for U-001 and still gets the same
    // answer as a wrong password, so the reply does not reveal which numbers exist.
    auto r = qvtest::PupilLogin(s, c.no_ujian, c.password, c.device, c.agent);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(Body(r)["code"], "00") << c.name;
    } else {
      // Refusals share one shape: code "01", the message, and an empty string as data rather than
      // null or an object.
      EXPECT_EQ(Body(r)["message"], c.message) << c.name;
      EXPECT_EQ(Body(r)["code"], "01") << c.name;
      EXPECT_EQ(Body(r)["data"], "") << c.name;
    }
  }
  EXPECT_EQ(s.Request("POST", "/api/v1/token-peserta/generate", "{bad").status, 400);

  // The exam-browser agent is a setting of the deployment: without it, rule
  // "00" admits nobody, not even an empty User-Agent.
  Server bare;
  // The second server needs its own administrator, pupil and device; what was set up through the
  // first one is not used here.
  auto admin2 = qvtest::CreateAdmin(bare.Database());
  auto p2 = qvtest::InsertPupil(bare, "V-001");
  qvtest::RegisterDevice(bare, "dev");
  qvtest::SetSetting(bare, admin2, "BROWSER_ALLOW_TYPE", R"([{"code":"00"}])");
  // Both sides are empty here, so a bare equality test would admit this login. The next call sends
  // the agent that passes on the first server, which shows that admission depends on the setting
  // and not on a built-in value.
  EXPECT_EQ(qvtest::PupilLogin(bare, "V-001", p2.password, "dev", "").status, 500);
  EXPECT_EQ(qvtest::PupilLogin(bare, "V-001", p2.password, "dev", kExamAgent).status, 500);
}

// A verification counts for the calendar day in the test zone, not for 24 hours. The test moves
// last_verified_at to both sides of midnight and logs in after each step.
TEST(PesertaLogin, DeviceVerificationIsDaily) {
  REQUIRE_DB();
  Server s;
  auto admin = qvtest::CreateAdmin(s.Database());
  auto p = qvtest::InsertPupil(s, "W-001");
  qvtest::RegisterDevice(s, "dev");
  qvtest::SetSetting(s, admin, "VERIFIED_DEVICE", "Y");
  const std::string not_verified = "Device not verified, call your administrator to verify";
  auto r = qvtest::PupilLogin(s, "W-001", p.password, "dev");
  // The device was registered but not yet verified, so last_verified_at is still NULL and counts
  // as unverified.
  EXPECT_EQ(Body(r)["message"], not_verified);
  // The server and the database share the test zone.
  Q(s, "UPDATE devices SET last_verified_at = (date_trunc('day', now() AT TIME ZONE '" + qvtest::Zone() + "') - interval '1 minute') "
       "AT TIME ZONE '" + qvtest::Zone() + "'");
  // The verification is dated 23:59 of yesterday. If the test runs at 00:05 it is six minutes old
  // and must be refused all the same.
  r = qvtest::PupilLogin(s, "W-001", p.password, "dev");
  EXPECT_EQ(Body(r)["message"], not_verified);
  // Exactly midnight is the first moment that counts, so the boundary is inclusive. The inner AT
  // TIME ZONE turns now() into local wall time, so that date_trunc cuts at local midnight; the
  // outer one turns the result back into an absolute time.
  Q(s, "UPDATE devices SET last_verified_at = date_trunc('day', now() AT TIME ZONE '" + qvtest::Zone() + "') AT TIME ZONE "
       "'" + qvtest::Zone() + "'");
  r = qvtest::PupilLogin(s, "W-001", p.password, "dev");
  EXPECT_EQ(r.status, 200) << r.body;
  // "y" does not switch the rule on.
  qvtest::SetSetting(s, admin, "VERIFIED_DEVICE", "y");
  // Puts the device back into the state that was refused first, so the 200 below can only come
  // from the rule being off.
  Q(s, "UPDATE devices SET last_verified_at = NULL");
  EXPECT_EQ(qvtest::PupilLogin(s, "W-001", p.password, "dev").status, 200);
}

// Follows one pupil through login, repeated login, refused login and logout. t1 holds the token
// that is currently valid, and each stage starts from the state the previous one left.
TEST(PesertaLogin, TokensOneLoginAtATimeAndLogout) {
  REQUIRE_DB();
  Server s;
  auto admin = qvtest::CreateAdmin(s.Database());
  auto p = qvtest::InsertPupil(s, "X-001");
  // The stored path is relative. The login reply must turn it into a full URL with this server's
  // own port, which is checked below.
  Q(s, "UPDATE pesertas SET ava = 'zub-photo-student/x.png' WHERE id = '" + p.id + "'");
  qvtest::RegisterDevice(s, "dev");

  auto r = qvtest::PupilLogin(s, "X-001", p.password, "dev");
  ASSERT_EQ(r.status, 200) << r.body;
  auto data = Body(r)["data"];
  std::string t1 = data["token"];
  EXPECT_EQ(t1.size(), 135u);
  // The token begins with the pupil's id and a "|". The racing test further down relies on this to
  // find a token's owner.
  EXPECT_EQ(t1.rfind(p.id + "|", 0), 0u);
  EXPECT_EQ(data["peserta"]["id"], p.id);
  EXPECT_EQ(data["peserta"]["name"], "Siswa X-001");
  // The reply carries 0 although the login succeeded, whereas status 0 in the pesertas row blocks
  // a login. The two must not be mixed up.
  EXPECT_EQ(data["peserta"]["status"], 0);
  EXPECT_EQ(data["peserta"]["ava"], "http://127.0.0.1:" + std::to_string(s.Port()) + "/wormhole/zub-photo-student/x.png");
  // Only the hash is stored; the device is bound.
  EXPECT_EQ(Q(s, "SELECT api_token FROM pesertas WHERE id = '" + p.id + "'"), util::GetHash(t1));
  EXPECT_EQ(Q(s, "SELECT peserta_id FROM devices WHERE device_id = 'dev'"), p.id);

  auto v = s.Get("/api/v1/token-peserta/validate", qvtest::Bearer(t1));
  ASSERT_EQ(v.status, 200) << v.body;
  // Validation must return the same participant object as the login did, including the full photo
  // URL.
  EXPECT_EQ(Body(v)["data"], data["peserta"]);
  // A request without a token is 401, but one with a token that matches no login is 400.
  EXPECT_EQ(s.Get("/api/v1/token-peserta/validate").status, 401);
  EXPECT_EQ(s.Get("/api/v1/token-peserta/validate", qvtest::Bearer("x" + t1)).status, 400);

  // One login at a time: only "Y" switches it on.
  qvtest::SetSetting(s, admin, "LOGIN_ONCE_ATIME", "Y");
  // The pupil still holds t1, and that alone refuses the new login, even with the right password
  // and on the pupil's own device.
  auto busy = qvtest::PupilLogin(s, "X-001", p.password, "dev");
  EXPECT_EQ(busy.status, 500);
  EXPECT_EQ(Body(busy)["message"], "akun sedang login, silakan minta administrator untuk mereset login peserta");
  for (std::string off : {"y", "YES"}) {
    qvtest::SetSetting(s, admin, "LOGIN_ONCE_ATIME", off);
    auto again = qvtest::PupilLogin(s, "X-001", p.password, "dev");
    ASSERT_EQ(again.status, 200) << off;
    std::string t2 = Body(again)["data"]["token"];
    // The earlier token stops working at once, cached or not.
    EXPECT_EQ(s.Get("/api/v1/token-peserta/validate", qvtest::Bearer(t1)).status, 400) << off;
    EXPECT_EQ(s.Get("/api/v1/token-peserta/validate", qvtest::Bearer(t2)).status, 200) << off;
    // Moves on to the newest token, so the second pass checks that this one is replaced in turn,
    // and the stages after the loop have a valid token.
    t1 = t2;
  }

  // A login refused by the client rule binds nothing and leaves the earlier
  // token valid.
  qvtest::RegisterDevice(s, "dev-2");
  qvtest::SetSetting(s, admin, "BROWSER_ALLOW_TYPE", R"([{"code":"01","value":"Nope"}])");
  // Number, password and device are all right, so the client rule is the one check that can refuse
  // this login.
  EXPECT_EQ(qvtest::PupilLogin(s, "X-001", p.password, "dev-2").status, 500);
  EXPECT_EQ(Q(s, "SELECT coalesce(peserta_id, 'none') FROM devices WHERE device_id = 'dev-2'"), "none");
  EXPECT_EQ(s.Get("/api/v1/token-peserta/validate", qvtest::Bearer(t1)).status, 200);

  // Logout during a running exam with the logout code switched on.
  qvtest::SetSetting(s, admin, "SECRET_ZUB_LOGOUT_ACTIVE", "00");
  qvtest::SetSetting(s, admin, "SECRET_ZUB_LOGOUT", "4321");
  // A running exam takes two rows: the schedule, and the pupil's own siswa_ujians row with
  // status_ujian 1. That second row is what makes logout ask for the code.
  Q(s, "INSERT INTO jadwals (id, alias, status_ujian, lama) VALUES ('j-1', 'UTS', 1, 3600)");
  Q(s, "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, status_ujian, mulai_ujian, mulai_ujian_shadow, created_at, "
       "updated_at) VALUES ('s-1', '" + p.id + "', 'j-1', 1, to_char(now(), 'YYYY-MM-DD HH24:MI:SS'), "
       "to_char(now(), 'YYYY-MM-DD HH24:MI:SS'), now(), now())");
  auto wrong = s.Request("POST", "/api/v1/token-peserta/revoke", R"({"code":"1234"})", qvtest::Bearer(t1));
  EXPECT_EQ(wrong.status, 500);
  EXPECT_EQ(Body(wrong)["message"], "kode logout tidak valid, silakan hubungi administrator");
  EXPECT_EQ(s.Get("/api/v1/token-peserta/validate", qvtest::Bearer(t1)).status, 200);
  // An unreadable body is refused with 400 before anything is revoked; t1 must survive it, because
  // the logout that follows uses it.
  EXPECT_EQ(s.Request("POST", "/api/v1/token-peserta/revoke", "{x", qvtest::Bearer(t1)).status, 400);
  auto out = s.Request("POST", "/api/v1/token-peserta/revoke", R"({"code":"4321"})", qvtest::Bearer(t1));
  ASSERT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(Body(out)["data"], "");
  // Logout undoes both things the login wrote: the token hash in the pupil's row and the binding
  // of the device. The count covers the whole table, so a binding left on any device would show.
  EXPECT_EQ(Q(s, "SELECT api_token IS NULL FROM pesertas WHERE id = '" + p.id + "'"), "t");
  EXPECT_EQ(Q(s, "SELECT count(*) FROM devices WHERE peserta_id IS NOT NULL"), "0");
  EXPECT_EQ(s.Get("/api/v1/token-peserta/validate", qvtest::Bearer(t1)).status, 400);

  // Without a running exam no code is needed.
  qvtest::SetSetting(s, admin, "BROWSER_ALLOW_TYPE", "");
  // The logout code settings stay on, so the accepted empty code below is due to the exam's
  // changed status alone. The client rule was cleared just before because "Nope" would have
  // refused the login.
  Q(s, "UPDATE siswa_ujians SET status_ujian = 3");
  auto t3 = qvtest::LoginPupil(s, p);
  ASSERT_FALSE(t3.empty());
  EXPECT_EQ(s.Request("POST", "/api/v1/token-peserta/revoke", R"({"code":""})", qvtest::Bearer(t3)).status, 200);
  EXPECT_EQ(s.Get("/api/v1/token-peserta/validate", qvtest::Bearer(t3)).status, 400);
}

// Eight logins of one pupil on one device run at once. Which of them wins is left open; the test
// asks that exactly one of the tokens handed out works at the end.
TEST(PesertaLogin, OverlappingLoginsLeaveOneLiveToken) {
  REQUIRE_DB();
  Server s;
  auto p = qvtest::InsertPupil(s, "Y-001");
  qvtest::RegisterDevice(s, "dev");
  // Declared after the server and the pupil, so it is destroyed first. The destructor of a
  // std::async future waits for its call, which keeps the reference captures valid however the
  // test is left.
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [&] {
      auto r = qvtest::PupilLogin(s, "Y-001", p.password, "dev");
      // An empty string stands for a refused login; it is filtered out below and so is not counted
      // as a token.
      return r.status == 200 ? Body(r)["data"]["token"].get<std::string>() : std::string();
    }));
  std::vector<std::string> tokens;
  // get() waits for each call, so validation starts when no login is under way. A late login could
  // otherwise replace a token between two checks.
  for (auto& c : calls)
    if (auto t = c.get(); !t.empty()) tokens.push_back(t);
  ASSERT_FALSE(tokens.empty());
  int live = 0;
  for (const auto& t : tokens)
    if (s.Get("/api/v1/token-peserta/validate", qvtest::Bearer(t)).status == 200) {
      ++live;
      // The token that works must also be the one in the row. A token accepted from a stale cache
      // would fail here even if the count were right.
      EXPECT_EQ(Q(s, "SELECT api_token FROM pesertas WHERE id = '" + p.id + "'"), util::GetHash(t));
    }
  EXPECT_EQ(live, 1);
}

// A block that lands while a login is under way, after the login has read the
// pupil as active, ends that login all the same. The test holds the row of
// the login's device, so the login waits there until the block is done.
TEST(PesertaLogin, ABlockDuringTheLoginEndsIt) {
  REQUIRE_DB();
  Server s;
  auto admin = qvtest::CreateAdmin(s.Database());
  // With a limit of 1, a single report of lost focus is enough to block the pupil. The secret set
  // below authorises that report.
  qvtest::SetSetting(s, admin, "AUTO_BLOCK", "Y");
  qvtest::SetSetting(s, admin, "MAX_COUNTER_OUT", "1");
  qvtest::SetSetting(s, admin, "SECRET_ZUB_BROWSER", "k");
  // A connection of the test's own, outside the server, so that it can keep a row lock open across
  // several HTTP calls.
  auto pool = qvtest::OpenPool(s.Database(), "", 1);
  ASSERT_TRUE(pool.ok()) << pool.err.Text();

  // `reason` is the text that must appear in the refusal of the waiting login. It shows that the
  // login read the pupil's row again after the block and did not fail for some other cause.
  struct Case {
    std::string name, reason;
    // Blocks the pupil; `other` is a second device bound to the pupil.
    std::function<qvtest::HttpResponse(const qvtest::Pupil&, const std::string& other)> block;
  } cases[] = {
      {"by an administrator", "izin",
       [&](const qvtest::Pupil& p, const std::string&) {
         return s.Request("POST", "/api/v1/pesertas-in-activate",
                          nlohmann::json{{"ids", {p.id}}, {"reason", "izin"}}.dump(), admin.Auth());
       }},
      {"for lost focus", "Tidak fokus pada ujian",
       [&](const qvtest::Pupil&, const std::string& other) {
         // The report names the second device because the row of the first is locked: an update of
         // it would wait for a rollback that comes after this call.
         return s.Request("POST", "/api/v1/zub-browser/focus-devices",
                          nlohmann::json{{"device_id", other}, {"is_focus", false}}.dump(),
                          {{"Authorization", "Bearer k"}});
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new pupil, since the previous one ends up blocked.
    auto p = qvtest::InsertPupil(s, "BL-00" + std::to_string(++n));
    const std::string dev = "dev-" + p.no_ujian, other = "other-" + p.no_ujian;
    qvtest::RegisterDevice(s, dev);
    qvtest::RegisterDevice(s, other);
    // Bound by SQL, without a login. The binding is what leads from the focus report to the pupil.
    Q(s, "UPDATE devices SET peserta_id = '" + p.id + "' WHERE device_id = '" + other + "'");

    auto hold = pool.value->Begin(domain::Context::Background());
    ASSERT_TRUE(hold.ok()) << hold.err.Text();
    // FOR UPDATE keeps the row locked until the transaction ends, so the login can get through its
    // checks but not past the use of its device.
    ASSERT_TRUE(hold.value.Query("SELECT 1 FROM devices WHERE device_id = $1 FOR UPDATE", {dev}).ok());
    auto login = std::async(std::launch::async, [&] { return qvtest::PupilLogin(s, p.no_ujian, p.password, dev); });
    // Makes sure the login is already waiting at the lock. If the block came first, the ordinary
    // status check would refuse the login and the overlap would not be tested.
    ASSERT_TRUE(qvtest::WaitForLockWaiters(s.Database(), 1));
    EXPECT_EQ(c.block(p, other).status, 200);
    // Has to come after the block and before login.get(). The login cannot finish while the lock
    // is held, so waiting for it first would hang the test.
    hold.value.Rollback();

    auto r = login.get();
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(Body(r)["message"], "akun anda tidak aktif [" + c.reason + "]") << r.body;
    // A refused login must leave no trace: no token hash for the blocked pupil and, in the next
    // check, no binding on the device.
    EXPECT_EQ(Q(s, "SELECT status || ' ' || (api_token IS NULL) FROM pesertas WHERE id = '" + p.id + "'"), "0 true");
    EXPECT_EQ(Q(s, "SELECT coalesce(peserta_id, '') FROM devices WHERE device_id = '" + dev + "'"), "");
  }
}

// Pupils log in while an action that ends their logins runs. A few of the
// logins are held after their checks (the test holds the rows of their
// devices) until the action is done; the others race it freely. Afterwards a
// token the logins handed out opens a pupil's route only when it is the one
// the pupil's row holds, for an active pupil; after a block, a deactivation,
// new passwords or a deletion none does.
TEST(PesertaLogin, EveryEndOfALoginHoldsAgainstRacingLogins) {
  REQUIRE_DB();
  // A held login keeps its database connection while it waits. Four are held at a time, and the
  // other eight and the action need connections as well.
  Server s(std::map<std::string, std::string>{{"DB_CONNECTION_MAX_OPEN_SIZE", "16"}});
  auto admin = qvtest::CreateAdmin(s.Database());
  auto pool = qvtest::OpenPool(s.Database(), "", 1);
  ASSERT_TRUE(pool.ok()) << pool.err.Text();
  // The smallest exam that can be reset or finished: one question bank, one schedule, one question
  // and its right answer.
  Q(s, "INSERT INTO banksoals (id, code01_max) VALUES ('b', 1)");
  Q(s, "INSERT INTO jadwals (id, banksoal_id, alias, status_ujian, lama, created_at) "
       "VALUES ('j', '[\"b\"]', 'Ujian', 1, 7200, now())");
  Q(s, "INSERT INTO soals (id, banksoal_id, tipe_soal, created_at) VALUES ('q', 'b', 1, now())");
  Q(s, "INSERT INTO jawaban_soals (id, soal_id, correct) VALUES ('q-R', 'q', true)");
  // Seven actions with three rounds each make 21 rounds, or 252 pupils. In each round the first 4
  // of the 12 logins are held and 8 run freely.
  constexpr int kPupils = 12, kHeld = 4, kRounds = 3;

  using Pupils = std::vector<qvtest::Pupil>;
  // Builds the id list for the request bodies. With the prefix "su-" it yields the ids of the
  // pupils' exam rows, which are inserted below under that name.
  auto ids = [](const Pupils& ps, const std::string& prefix = "") {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& p : ps) out.push_back(prefix + p.id);
    return out;
  };
  // Checks the status itself, so an action that failed is reported and not mistaken for one that
  // ended nothing.
  auto post = [&](const std::string& path, const nlohmann::json& body) {
    auto r = s.Request("POST", path, body.dump(), admin.Auth());
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
  };
  // With `ends_every_login` false, a racing login may come after the action and rightly keep its
  // token; then the check against the pupil's row decides.
  struct Action {
    std::string name;
    bool ends_every_login;  // no token from before it may open a route
    std::function<void(const Pupils&)> run;
  } actions[] = {
      {"update to status 0", true,
       [&](const Pupils& ps) {
         // This route changes one pupil per request, so twelve requests run side by side. Number
         // and password are sent unchanged, which leaves the status as the reason why the logins
         // must end.
         std::vector<std::future<qvtest::HttpResponse>> puts;
         for (const auto& p : ps)
           puts.push_back(std::async(std::launch::async, [&s, &admin, p] {
             nlohmann::json body{{"sesi", 1},        {"no_ujian", p.no_ujian}, {"agama_id", "a"},
                                 {"jurusan_id", "j"}, {"nama", "Siswa"},       {"password", p.password},
                                 {"status", 0},      {"block_reason", "izin"}, {"antiblock", false},
                                 {"ava", ""}};
             return s.Request("PUT", "/api/v1/pesertas/" + p.id, body.dump(), admin.Auth());
           }));
         // Waits for the updates to finish, because the caller releases the held logins as soon as
         // run returns.
         for (auto& f : puts) {
           auto r = f.get();
           EXPECT_EQ(r.status, 200) << r.body;
         }
       }},
      {"new passwords", true,
       [&](const Pupils& ps) { post("/api/v1/pesertas-regenerate-password", {{"id", ids(ps)}}); }},
      {"deletion", true, [&](const Pupils& ps) { post("/api/v1/pesertas/delete", {{"id", ids(ps)}}); }},
      {"block", true,
       [&](const Pupils& ps) { post("/api/v1/pesertas-in-activate", {{"ids", ids(ps)}, {"reason", "izin"}}); }},
      {"login reset", false, [&](const Pupils& ps) { post("/api/v1/pesertas-login/reset", {{"id", ids(ps)}}); }},
      {"exam reset", false, [&](const Pupils& ps) { post("/api/v1/siswa-ujians-reset", {{"id", ids(ps, "su-")}}); }},
      {"forced finish", false,
       [&](const Pupils& ps) { post("/api/v1/siswa-ujians-finish", {{"id", ids(ps, "su-")}}); }},
  };

  // Counts on across all actions and not per action, so that the pupil numbers stay unique in the
  // shared database.
  int round = 0;
  for (const auto& a : actions) {
    for (int r = 0; r < kRounds; ++r) {
      SCOPED_TRACE(a.name + ", round " + std::to_string(r));
      // Each pupil logged in before the round, with a second, free device
      // for the racing login (a free device is where a held login waits).
      Pupils ps;
      // Collects the tokens from before the round as well as those of the racing logins, up to 24
      // in a round; both kinds must obey the same rule.
      std::vector<std::string> tokens;
      for (int i = 0; i < kPupils; ++i) {
        ps.push_back(qvtest::InsertPupil(s, "R" + std::to_string(round) + "-" + std::to_string(i)));
        const auto& p = ps.back();
        tokens.push_back(qvtest::LoginPupil(s, p));
        ASSERT_FALSE(tokens.back().empty());
        qvtest::RegisterDevice(s, "race-" + p.no_ujian);
        // Gives the pupil a running exam, so that the exam reset and the forced finish have a row
        // to act on.
        Q(s, "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, status_ujian, mulai_ujian, "
             "mulai_ujian_shadow, sisa_waktu, last_part, created_at, updated_at) VALUES ('su-" + p.id + "', '" + p.id +
             "', 'j', 'b', 1, to_char(now(), 'YYYY-MM-DD HH24:MI:SS'), to_char(now(), 'YYYY-MM-DD HH24:MI:SS'), "
             "3600, 1, now(), now())");
      }
      ++round;
      std::vector<std::string> held;
      // Holding the "race-" devices leaves the logins from before the round alone, since those
      // were made on other devices.
      for (int i = 0; i < kHeld; ++i) held.push_back("race-" + ps[i].no_ujian);
      auto hold = pool.value->Begin(domain::Context::Background());
      ASSERT_TRUE(hold.ok()) << hold.err.Text();
      ASSERT_TRUE(hold.value.Query("SELECT 1 FROM devices WHERE device_id = ANY($1::text[]) FOR UPDATE",
                                   {db::ArrayParam(held)}).ok());
      std::vector<std::future<std::string>> logins;
      for (const auto& p : ps)
        logins.push_back(std::async(std::launch::async, [&s, p] {
          auto res = qvtest::PupilLogin(s, p.no_ujian, p.password, "race-" + p.no_ujian);
          return res.status == 200 ? Body(res)["data"]["token"].get<std::string>() : std::string();
        }));
      // Continues once four sessions wait at the lock. Those logins have already checked the
      // pupil's old state, which is the stale knowledge the action must hold against.
      ASSERT_TRUE(qvtest::WaitForLockWaiters(s.Database(), kHeld));
      a.run(ps);
      // Releases the held logins after the action is complete. They go on from checks that are now
      // out of date and have to notice it before handing out a token.
      hold.value.Rollback();
      for (auto& l : logins)
        if (auto t = l.get(); !t.empty()) tokens.push_back(t);

      for (const auto& t : tokens) {
        // A token that no longer works is fine after any action; the checks below concern the
        // survivors.
        if (s.Get("/api/v1/token-peserta/validate", qvtest::Bearer(t)).status != 200) continue;
        EXPECT_FALSE(a.ends_every_login) << "a token outlived the action";
        // The owner is read from the token itself, because refused logins are left out and
        // positions in `tokens` do not match those in `ps`.
        const std::string id = t.substr(0, t.find('|'));
        // One comparison covers both demands: the hash must be the one in the row, and the status
        // must be 1, an active pupil.
        EXPECT_EQ(Q(s, "SELECT coalesce(api_token, '') || ' ' || status FROM pesertas WHERE id = '" + id + "'"),
                  util::GetHash(t) + " 1");
      }
    }
  }
}

// During a running exam with the logout code switched on, the code must
// equal the configured one; an empty configured code accepts nothing.
TEST(PesertaLogin, LogoutCodeDuringARunningExam) {
  REQUIRE_DB();
  Server s;
  auto admin = qvtest::CreateAdmin(s.Database());
  Q(s, "INSERT INTO jadwals (id, alias, status_ujian, lama) VALUES ('j-1', 'UTS', 1, 3600)");
  // The code matters only while `active` is "00"; with "01" or an empty value an empty code logs
  // out. In the case "00" with secret and code both empty the two are equal, and the logout is
  // still refused.
  struct Case {
    std::string active, secret, code;
    bool accepted;
  } cases[] = {
      {"00", "4321", "4321", true},  {"00", "4321", "1234", false}, {"00", "4321", "", false},
      {"00", "", "", false},         {"00", "", "x", false},        {"01", "", "", true},
      {"", "4321", "", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("active=" + c.active + " secret=" + c.secret + " code=" + c.code);
    qvtest::SetSetting(s, admin, "SECRET_ZUB_LOGOUT_ACTIVE", c.active);
    qvtest::SetSetting(s, admin, "SECRET_ZUB_LOGOUT", c.secret);
    // A new pupil for each case, so that a login left open by a refused logout does not carry over
    // into the next one.
    auto p = qvtest::InsertPupil(s, "LC-00" + std::to_string(++n));
    Q(s, "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, status_ujian, mulai_ujian, mulai_ujian_shadow, "
         "created_at, updated_at) VALUES ('s-" + p.id + "', '" + p.id + "', 'j-1', 1, to_char(now(), "
         "'YYYY-MM-DD HH24:MI:SS'), to_char(now(), 'YYYY-MM-DD HH24:MI:SS'), now(), now())");
    auto token = qvtest::LoginPupil(s, p);
    ASSERT_FALSE(token.empty());
    auto r = s.Request("POST", "/api/v1/token-peserta/revoke", nlohmann::json{{"code", c.code}}.dump(),
                       qvtest::Bearer(token));
    // The status of the reply is not enough: an accepted logout must have ended the token, and a
    // refused one must have left it working.
    if (c.accepted) {
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(s.Get("/api/v1/token-peserta/validate", qvtest::Bearer(token)).status, 400);
    } else {
      EXPECT_EQ(r.status, 500) << r.body;
      EXPECT_EQ(Body(r)["message"], "kode logout tidak valid, silakan hubungi administrator");
      EXPECT_EQ(s.Get("/api/v1/token-peserta/validate", qvtest::Bearer(token)).status, 200);
    }
  }
}

// A device is bound to a pupil only by a login that passes every check; a
// pupil who is logged in keeps the device, and only that pupil may change
// how it is registered.
TEST(PesertaLogin, ABoundDeviceStaysWithItsPupil) {
  REQUIRE_DB();
  Server s;
  auto admin = qvtest::CreateAdmin(s.Database());
  auto a = qvtest::InsertPupil(s, "BD-001");
  auto b = qvtest::InsertPupil(s, "BD-002");
  auto blocked = qvtest::InsertPupil(s, "BD-003");
  Q(s, "UPDATE pesertas SET status = 0 WHERE id = '" + blocked.id + "'");
  qvtest::RegisterDevice(s, "dev");
  // Used again after each step. It reads as binding, system, name and focus-loss count, for
  // example "none Linux Chrome 0"; without coalesce an unbound device would make the whole string
  // NULL.
  const std::string device = "SELECT coalesce(peserta_id, 'none') || ' ' || device_os || ' ' || device_name || ' ' || "
                             "out_count FROM devices WHERE device_id = 'dev'";

  // Refused logins bind nothing.
  EXPECT_EQ(qvtest::PupilLogin(s, blocked.no_ujian, blocked.password, "dev").status, 500);
  EXPECT_EQ(qvtest::PupilLogin(s, a.no_ujian, "wrong", "dev").status, 400);
  EXPECT_EQ(Q(s, device), "none Linux Chrome 0");

  auto r = qvtest::PupilLogin(s, a.no_ujian, a.password, "dev");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string ta = Body(r)["data"]["token"];
  // The second pupil logs in on a separate device first, to have a valid token that belongs to
  // someone else for the registration cases below.
  qvtest::RegisterDevice(s, "dev-b");
  r = qvtest::PupilLogin(s, b.no_ujian, b.password, "dev-b");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string tb = Body(r)["data"]["token"];

  // Another pupil cannot take the device over while its pupil is logged in.
  r = qvtest::PupilLogin(s, b.no_ujian, b.password, "dev");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Body(r)["message"], "Device in use by another participant, call your administrator");
  EXPECT_EQ(Q(s, device), a.id + " Linux Chrome 0");
  // The refused attempt on the first device must not cost the second pupil the login that already
  // exists.
  EXPECT_EQ(s.Get("/api/v1/token-peserta/validate", qvtest::Bearer(tb)).status, 200);

  // Registering the bound device again changes it only with its pupil's
  // token, and keeps its count of focus losses even then.
  Q(s, "UPDATE devices SET out_count = 2 WHERE device_id = 'dev'");
  // `after` is the device row expected after the request. The pupil's own token comes last,
  // because that request really changes the row and the earlier cases expect it untouched.
  struct Reg {
    std::string name;
    qvtest::Headers headers;
    std::string after;
  } regs[] = {
      {"no token", {}, a.id + " Linux Chrome 2"},
      {"another pupil's token", qvtest::Bearer(tb), a.id + " Linux Chrome 2"},
      {"a token of nobody", qvtest::Bearer("nobody"), a.id + " Linux Chrome 2"},
      {"its pupil's token", qvtest::Bearer(ta), a.id + " Windows Edge 2"},
  };
  for (const auto& g : regs) {
    // Each request asks for "Windows" and "Edge" and gets 200, even when nothing is changed.
    // Whether it took effect can be seen in the row alone.
    auto reg = s.Request("POST", "/api/v1/zub-browser/devices",
                         nlohmann::json{{"device_id", "dev"}, {"device_os", "Windows"}, {"device_name", "Edge"}}.dump(),
                         g.headers);
    EXPECT_EQ(reg.status, 200) << g.name << ": " << reg.body;
    EXPECT_EQ(Q(s, device), g.after) << g.name;
  }

  // Once its pupil's login has ended (here by the administrators' reset, which
  // leaves the binding), another pupil may log in on the device.
  auto reset = s.Request("POST", "/api/v1/pesertas-login/reset", nlohmann::json{{"id", {a.id}}}.dump(), admin.Auth());
  ASSERT_EQ(reset.status, 200) << reset.body;
  r = qvtest::PupilLogin(s, b.no_ujian, b.password, "dev");
  ASSERT_EQ(r.status, 200) << r.body;
  // The takeover changes just the binding; the name set by the first pupil and the count of 2 stay
  // with the device.
  EXPECT_EQ(Q(s, device), b.id + " Windows Edge 2");
}

// Rule "00" admits nobody while the exam browser's User-Agent is not
// configured; when it is the only way in, start-up says that no pupil can
// log in, and every login it refuses says why.
TEST(PesertaLogin, AnExamBrowserRuleWithoutItsAgentIsLogged) {
  REQUIRE_DB();
  const std::string why = "EXAM_BROWSER_USER_AGENT is empty";
  // `at_start` expects the warning when no rule can admit anyone, `at_refusal` the explanation
  // when a login is refused. With "00 or Chrome" start-up stays silent, as Chrome can still get
  // in, but a refused Firefox is told about the missing agent. Code "99" admits nobody, so beside
  // "00" it changes nothing.
  struct Case {
    std::string name, agent, allow;
    bool at_start, at_refusal;
  } cases[] = {
      {"only 00, no agent", "", R"([{"code":"00"}])", true, true},
      {"00 and an unknown code, no agent", "", R"([{"code":"00"},{"code":"99"}])", true, true},
      {"00 or Chrome, no agent", "", R"([{"code":"00"},{"code":"01","value":"Chrome"}])", false, true},
      {"only 00, agent set", kExamAgent, R"([{"code":"00"}])", false, false},
      {"only 01, no agent", "", R"([{"code":"01","value":"Chrome"}])", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rule is in place before the server starts.
    std::string db = qvtest::CreateDatabase();
    // Written by SQL because the settings route needs a running server, and the warning depends on
    // what the server reads as it starts. The rules contain no single quotes, so they can be
    // placed in the statement as they are.
    qvtest::Sql(db, "UPDATE settings SET \"value\" = '" + c.allow + "' WHERE code = 'BROWSER_ALLOW_TYPE'");
    {
      // The inner block ends the server's life before its database is dropped below.
      Server s({{"DB_NAME", db}, {"EXAM_BROWSER_USER_AGENT", c.agent}});
      auto p = qvtest::InsertPupil(s, "AG-001");
      // Keeps what was logged up to here. Cutting off this length later leaves the lines written
      // since, so a start-up message cannot pass for one about the refusal.
      const std::string started = s.Stderr();
      EXPECT_EQ(started.find("no pupil can log in") != std::string::npos, c.at_start) << started;
      qvtest::RegisterDevice(s, "dev");
      // "Firefox" fits none of the rules in the table, with or without a configured agent, so the
      // login is refused in all five cases and only the log differs.
      auto r = qvtest::PupilLogin(s, p.no_ujian, p.password, "dev", "Firefox");
      EXPECT_EQ(Body(r)["message"], "Perangkat tidak diperbolehkan untuk mengakses ujian") << r.body;
      const std::string after = s.Stderr().substr(started.size());
      EXPECT_EQ(after.find("login of AG-001 refused") != std::string::npos && after.find(why) != std::string::npos,
                c.at_refusal)
          << after;
    }
    // Sent through the "postgres" database, since a database cannot be dropped from a connection
    // to itself. FORCE ends connections that are still open.
    qvtest::Sql("postgres", "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
  }
}

}  // namespace integration_peserta_login
