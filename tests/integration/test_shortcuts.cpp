/*
 * Drives the shortcut routes of a running server over HTTP as two administrators. The first posts
 * a table of good and bad bodies, and the listing is then compared with what was accepted.
 * Deletion is tried by the other administrator, with an unknown id and finally by the owner. The
 * steps depend on one another: list positions follow the order of the posts, and the id to delete
 * is read from that list.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/harness.hpp"

namespace integration_shortcuts {

namespace {
// A 1x1 PNG.
const char* kPng =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
}  // namespace

TEST(Shortcuts, EachAdministratorKeepsOnlyTheirOwn) {
  REQUIRE_DB();
  qvtest::Server s;
  auto a = qvtest::CreateAdmin(s.Database());
  auto b = qvtest::CreateAdmin(s.Database());
  auto list = [&](const qvtest::Admin& who) {
    auto r = s.Get("/api/v1/shortcuts", who.Auth());
    EXPECT_EQ(r.status, 200) << r.body;
    return nlohmann::json::parse(r.body)["data"];
  };
  EXPECT_EQ(list(a), nlohmann::json::array());

  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {R"({"name":"Bank","destination":"{\"page\":\"banksoal\"}"})", 200},
      {std::string(R"({"name":"Icon","destination":"d","icon64":")") + kPng + "\"}", 200},
      {"{}", 200},
      {R"({"name":"Bad","icon64":"data:image/gif;base64,R0lGODlhAQABAAAAACw="})", 500},
      {"not json", 422},
  };
  // Three of the five bodies answer 200, so the list must then hold exactly three rows in posting
  // order: Bank, Icon and the nameless one from "{}".
  for (const auto& c : cases) {
    auto r = s.Request("POST", "/api/v1/shortcuts", c.body, a.Auth());
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
  }
  auto mine = list(a);
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_EQ(mine[0]["name"], "Bank");
  EXPECT_EQ(mine[0]["icon"], "");
  std::string icon = mine[1]["icon"];
  // The stored icon is returned as an absolute URL on this server's own port. What follows the
  // prefix is the file name, which is looked up under the storage path.
  std::string prefix = "http://127.0.0.1:" + std::to_string(s.Port()) + "/wormhole/shortcut-icons/";
  ASSERT_EQ(icon.rfind(prefix, 0), 0u) << icon;
  EXPECT_TRUE(std::filesystem::exists(s.StoragePath() + "/shortcut-icons/" + icon.substr(prefix.size())));
  EXPECT_EQ(mine[2]["name"], "");
  EXPECT_EQ(list(b), nlohmann::json::array());

  // Deleting someone else's shortcut or a missing id succeeds and changes nothing.
  std::string id = mine[0]["id"];
  EXPECT_EQ(s.Request("DELETE", "/api/v1/shortcuts/" + id, "", b.Auth()).status, 200);
  EXPECT_EQ(s.Request("DELETE", "/api/v1/shortcuts/nope", "", a.Auth()).status, 200);
  EXPECT_EQ(list(a).size(), 3u);
  EXPECT_EQ(s.Request("DELETE", "/api/v1/shortcuts/" + id, "", a.Auth()).status, 200);
  EXPECT_EQ(list(a).size(), 2u);

  EXPECT_EQ(s.Get("/api/v1/shortcuts").status, 401);
}

}  // namespace integration_shortcuts
