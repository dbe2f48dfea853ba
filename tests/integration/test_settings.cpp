// The settings packages and updates over HTTP: images, HTML with the asset
// address, the built-in finishing text and the cache reload.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/admins.hpp"

namespace integration_settings {

using qvtest::Bearer;
using qvtest::Body;
using qvtest::Server;

namespace {

// Images are sent as data URLs inside the setting's value. What comes back later is the address of
// a stored file, not this text.
const char* kPng =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
// Expected whenever no finishing text is set: on a fresh database and again after the text has
// been cleared.
const char* kFinish =
    "<p>Ujian ini hanyalah salah satu dari banyak langkah yang akan kalian lalui. Dan <strong>hari ini</strong>, "
    "kalian membuktikan bahwa kalian mampu. Banggalah pada diri kalian sendiri!</p>";

// code -> value, and the codes in answer order.
std::pair<std::map<std::string, std::string>, std::vector<std::string>> Package(const Server& s,
                                                                               const std::string& pc) {
  // Sent without a token, since the packages are public.
  auto r = s.Get("/api/v1/settings?pc=" + pc);
  // A fatal assertion cannot be used in a function that returns a value, so a wrong status is
  // recorded and the function carries on.
  EXPECT_EQ(r.status, 200) << r.body;
  std::map<std::string, std::string> values;
  // The map sorts by code and so loses the order of the answer; this list keeps it for the order
  // checks.
  std::vector<std::string> order;
  // Held in a named value so that the loop does not run over part of a temporary.
  const auto body = Body(r);
  for (const auto& item : body["data"]) {
    values[item["code"]] = item["value"];
    order.push_back(item["code"]);
  }
  return {values, order};
}

}  // namespace

TEST(Settings, PackagesAndUpdates) {
  REQUIRE_DB();
  // With the cache on, reading the new values right after the update shows that an update
  // refreshes what the packages serve.
  Server s(std::map<std::string, std::string>{{"SERVER_CACHE_IN_EXAM_ENABLE", "true"}});
  // No asset address is configured in this test, so the server's own address takes that role in
  // HTML and image links.
  const std::string base = "http://127.0.0.1:" + std::to_string(s.Port());
  qvtest::InsertUser(s, "admin@sekolah.id", "pw", "OPRA");  // no menu code needed
  std::string admin = qvtest::AdminToken(s, "admin@sekolah.id", "pw");
  ASSERT_FALSE(admin.empty());

  // Public packages: fixed codes, the four extra entries last.
  auto [exam, exam_order] = Package(s, "or1F6hqi-exam-site");
  ASSERT_EQ(exam_order.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(exam_order.end() - 4, exam_order.end()),
            (std::vector<std::string>{"SOCKET_ACTIVE", "AI_ACTIVE", "ZUB_VERSION", "INSTANT_EDITABLE"}));
  EXPECT_EQ(exam["INSTANT_EDITABLE"], "Y");
  EXPECT_EQ(exam["SOCKET_ACTIVE"], "N");
  EXPECT_FALSE(exam["ZUB_VERSION"].empty());
  EXPECT_EQ(exam["EXAM_TEXT_FINISH_PARSEDXX88"], kFinish);
  EXPECT_EQ(exam["INSTANT_LOGO_1712LGX"], "");
  // Clients may keep the exam package for 60 seconds. The dashboard package, checked below,
  // carries no such header.
  EXPECT_EQ(s.Get("/api/v1/settings?pc=or1F6hqi-exam-site").Header("Cache-Control"), "max-age=60");
  auto [adm, adm_order] = Package(s, "vvFPPTu-dashboard-admin");
  EXPECT_EQ(adm_order, (std::vector<std::string>{"INSTANT_NAME", "INSTANT_CITY", "INSTANT_LOGO_1712LGX",
                                                 "INSTANT_KOP_1712LGX", "SOCKET_ACTIVE", "AI_ACTIVE",
                                                 "ZUB_VERSION", "INSTANT_EDITABLE"}));
  EXPECT_EQ(s.Get("/api/v1/settings?pc=vvFPPTu-dashboard-admin").Header("Cache-Control"), "");

  // Two kinds of refusal: a 400 has the plain text "Bad Request" as its body, so its message stays
  // empty here, while a 500 is JSON with a message. The fourth case fails because an update must
  // be an array, even for one setting.
  struct Bad {
    std::string method, target, body;
    int status;
    std::string message;
  } bad[] = {
      {"GET", "/api/v1/settings", "", 400, ""},
      {"GET", "/api/v1/settings?pc=lain", "", 500, "package setting not found"},
      {"GET", "/api/v1/settings/codes", "", 400, ""},
      {"PATCH", "/api/v1/settings", R"({"code":"INSTANT_NAME","value":"x"})", 400, ""},
      {"PATCH", "/api/v1/settings", R"([{"code":"INSTANT_LOGO_1712LGX","value":"data:image/gif;base64,R0lGODlhAQABAAAAACw="}])",
       500, "invalid image, extension not support"},
  };
  for (const auto& b : bad) {
    auto r = s.Request(b.method, b.target, b.body, Bearer(admin));
    EXPECT_EQ(r.status, b.status) << b.target << " " << r.body;
    if (b.status == 400) EXPECT_EQ(r.body, "Bad Request");
    else EXPECT_EQ(Body(r)["message"], b.message);
  }
  // An empty update would change nothing, but without a token it is refused all the same.
  EXPECT_EQ(s.Request("PATCH", "/api/v1/settings", "[]").status, 401);

  // Update: plain text, HTML holding the asset address, an image, and a
  // code without row (accepted, changes nothing).
  nlohmann::json items = nlohmann::json::array({
      {{"code", "INSTANT_NAME"}, {"value", "SMA Negeri 1"}},
      {{"code", "EXAM_TEXT_FINISH_PARSEDXX88"}, {"value", "<img src=\"" + base + "/wormhole/a.png\"> Selesai"}},
      {{"code", "INSTANT_LOGO_1712LGX"}, {"value", kPng}},
      {{"code", "TIDAK_ADA"}, {"value", "x"}},
  });
  auto up = s.Request("PATCH", "/api/v1/settings", items.dump(), Bearer(admin));
  ASSERT_EQ(up.status, 200) << up.body;
  // The address is replaced by a placeholder before storing and filled in again on reading, so the
  // package below returns the HTML exactly as it was sent.
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT value FROM settings WHERE code = 'EXAM_TEXT_FINISH_PARSEDXX88'"),
            "<img src=\"{{.BaseURL}}/wormhole/a.png\"> Selesai");
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT count(*) FROM settings WHERE code = 'TIDAK_ADA'"), "0");

  auto [after, order2] = Package(s, "or1F6hqi-exam-site");
  EXPECT_EQ(after["INSTANT_NAME"], "SMA Negeri 1");
  EXPECT_EQ(after["EXAM_TEXT_FINISH_PARSEDXX88"], "<img src=\"" + base + "/wormhole/a.png\"> Selesai");
  std::string logo = after["INSTANT_LOGO_1712LGX"];
  const std::string prefix = base + "/wormhole/zub-setting/";
  // Has to stop the test on failure: the substr below throws if the value is shorter than the
  // prefix. The remainder is the file name, which must exist under zub-setting in the storage
  // directory.
  ASSERT_EQ(logo.rfind(prefix, 0), 0u) << logo;
  EXPECT_TRUE(std::filesystem::exists(s.StoragePath() + "/zub-setting/" + logo.substr(prefix.size())));

  // The codes list reads the table and answers only codes that exist.
  auto codes = s.Get("/api/v1/settings/codes?pc=INSTANT_NAME,TIDAK_ADA,INSTANT_LOGO_1712LGX", Bearer(admin));
  ASSERT_EQ(codes.status, 200) << codes.body;
  auto list = Body(codes)["data"];
  // Three codes were asked for and TIDAK_ADA has no row, so two remain. That is why the else
  // branch below can take anything other than INSTANT_NAME to be the logo.
  ASSERT_EQ(list.size(), 2u);
  for (const auto& item : list) {
    if (item["code"] == "INSTANT_NAME") EXPECT_EQ(item["value"], "SMA Negeri 1");
    else EXPECT_EQ(item["value"], logo);
  }

  // Clearing the image and the finishing text.
  auto clear = s.Request("PATCH", "/api/v1/settings",
                         R"([{"code":"INSTANT_LOGO_1712LGX","value":""},{"code":"EXAM_TEXT_FINISH_PARSEDXX88","value":""}])",
                         Bearer(admin));
  ASSERT_EQ(clear.status, 200) << clear.body;
  auto [cleared, order3] = Package(s, "or1F6hqi-exam-site");
  EXPECT_EQ(cleared["INSTANT_LOGO_1712LGX"], "");
  // An empty finishing text brings back the built-in one, whereas an empty logo stays empty.
  EXPECT_EQ(cleared["EXAM_TEXT_FINISH_PARSEDXX88"], kFinish);
}

// HTML stored under one asset address is answered with the next one.
TEST(Settings, HtmlFollowsTheAssetAddress) {
  REQUIRE_DB();
  // Written while the address was "http://lama.local"; the server now runs with another.
  Server t(std::map<std::string, std::string>{{"SERVER_ASSET_URL", "http://baru.local"}});
  qvtest::Sql(t.Database(), "UPDATE settings SET value = '<a href=\"{{.BaseURL}}/wormhole/x.pdf\">x</a>' "
                            "WHERE code = 'EXAM_TEXT_WELCOME_PARSEDXX88'");
  qvtest::InsertUser(t, "admin@sekolah.id", "pw", "EVIL");
  std::string admin = qvtest::AdminToken(t, "admin@sekolah.id", "pw");
  // Asks for the codes list and not a package because the list reads the table, so a change made
  // directly in SQL is certain to be seen.
  auto codes = t.Get("/api/v1/settings/codes?pc=EXAM_TEXT_WELCOME_PARSEDXX88", Bearer(admin));
  EXPECT_EQ(Body(codes)["data"][0]["value"], "<a href=\"http://baru.local/wormhole/x.pdf\">x</a>");
}

}  // namespace integration_settings
