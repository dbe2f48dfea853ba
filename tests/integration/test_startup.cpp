// The real binary: start-up failures, the public probes, static mounts and
// the chain over HTTP.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/harness.hpp"

namespace integration_startup {

using qvtest::Server;

// Each configuration breaks one thing: an unreachable database port, an encryption key of the
// wrong kind, and a zone name in the wrong case. The process has to end by itself with status 1
// and name the cause on stderr.
TEST(Startup, FatalExits) {
  REQUIRE_DB();
  struct Case {
    std::map<std::string, std::string> env;
    bool missing_env_file;
    // A part of the expected stderr text, not a whole line, since details may follow it.
    std::string line;
  } cases[] = {
      {{{"DB_PORT", "1"}, {"DB_NAME", "x"}}, false, "failed open connection to db:  "},
      {{{"DB_SECURE_ENCRYPT", "true"}, {"DB_SECURE_ENCRYPT_KEY", "short"}, {"DB_NAME", "x"}}, false,
       "DB_SECURE_ENCRYPT_KEY"},
      // The database reads zone names in any case, the C library does not: a
      // server that would write start times in another zone does not start.
      {{{"DB_TZ", "asia/jakarta"}}, false, "local time differs from the database's:  "},
  };
  for (auto& c : cases) {
    Server s(c.env, false);
    EXPECT_EQ(s.WaitExit(20), 1);
    EXPECT_NE(s.Stderr().find(c.line), std::string::npos) << s.Stderr();
  }
}

TEST(Startup, MissingEnvFileAndUsage) {
  // Stderr goes to one file that the shell empties on each run, so it has to be read before the
  // next call. std::system returns a wait status, which WEXITSTATUS turns into the exit code: 256
  // becomes 1.
  auto run = [](const std::string& args) {
    std::string cmd = std::string(QV_BINARY) + " " + args + " >/dev/null 2>/tmp/qv_usage_err.txt";
    int st = std::system(cmd.c_str());
    return WEXITSTATUS(st);
  };
  EXPECT_EQ(run("-h"), 0);
  EXPECT_NE(qvtest::ReadFile("/tmp/qv_usage_err.txt").find("Lokasi file env"), std::string::npos);
  // An unknown option ends with 2 and an unreadable file with 1, so a calling script can tell
  // wrong usage from a wrong configuration.
  EXPECT_EQ(run("-bogus"), 2);
  EXPECT_EQ(run("-env /nonexistent/file.env"), 1);
  EXPECT_NE(qvtest::ReadFile("/tmp/qv_usage_err.txt").find("error load configuration file:  "), std::string::npos);
}

TEST(Startup, PortInUseEndsAfterTheBanner) {
  REQUIRE_DB();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one on bind. getsockname then reads back
  // which port that was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(fd, 1);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  Server s({{"SERVER_PORT", std::to_string(ntohs(a.sin_port))}}, false);
  // The socket stays open until the server has ended; closing it earlier would free the port and
  // let the server start.
  EXPECT_EQ(s.WaitExit(20), 1);
  ::close(fd);
  EXPECT_NE(s.Stdout().find("Version: "), std::string::npos);
  // After the JSON logger is installed the fatal line is a JSON INFO line.
  auto err = s.Stderr();
  EXPECT_NE(err.find("error when run server:  "), std::string::npos) << err;
  EXPECT_NE(err.find("\"level\":\"INFO\""), std::string::npos) << err;
}

TEST(Http, PublicProbes) {
  REQUIRE_DB();
  Server s;
  auto m = s.Get("/api/v1/matrix");
  ASSERT_EQ(m.status, 200) << m.body;
  // Parsed as ordered_json because the plain json type sorts its keys, which would hide the order
  // compared below.
  auto mj = nlohmann::ordered_json::parse(m.body);
  EXPECT_EQ(mj["code"], "00");
  EXPECT_EQ(mj["message"], "success");
  EXPECT_EQ(mj["data"]["server_time"].get<std::string>().size(), 8u);
  EXPECT_FALSE(mj["data"]["zub_version"].get<std::string>().empty());
  std::vector<std::string> keys;
  for (auto& [k, v] : mj.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "timestamp", "message", "data"}));

  auto empty = s.Get("/api/v1/info-features");
  ASSERT_EQ(empty.status, 200);
  // Without rows the data is an empty object, not null or an array.
  EXPECT_EQ(nlohmann::json::parse(empty.body)["data"], nlohmann::json::object());

  qvtest::Sql(s.Database(), "INSERT INTO feature_infos (name, code, content) VALUES "
                            "('a','AA001','audio/a.mp3'),('b','AA002','audio/b.mp3'),('c','AA001','audio/c.mp3')");
  // Three rows give two entries because AA001 occurs twice; the later row, c.mp3, replaces a.mp3.
  auto two = nlohmann::json::parse(s.Get("/api/v1/info-features").body)["data"];
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(two["AA001"], "http://127.0.0.1:" + std::to_string(s.Port()) + "/wormhole/audio/c.mp3");
}

TEST(Http, ChainAndStaticMounts) {
  REQUIRE_DB();
  Server s({{"SECURITY_RATE_LIMIT_ACTIVE", "true"}, {"SERVER_LOG_REQ_ACTIVE", "true"}});
  std::filesystem::create_directories(s.StoragePath() + "/zub-setting");
  std::filesystem::create_directories(s.StoragePath() + "/violation");
  std::ofstream(s.StoragePath() + "/zub-setting/logo.txt") << "stored";
  std::ofstream(s.StoragePath() + "/violation/2026-12-17.txt") << "log";

  auto idx = s.Get("/");
  EXPECT_EQ(idx.status, 200);
  EXPECT_NE(idx.body.find("data-app=\"stu\""), std::string::npos);
  EXPECT_NE(s.Get("/adm").body.find("data-app=\"adm\""), std::string::npos);

  auto js = s.Get("/assets/index.js");
  EXPECT_EQ(js.status, 200);
  // Assets bypass the part of the chain that adds the request id and the rate limit, so neither
  // header is present and page loads do not use up the limit.
  EXPECT_EQ(js.Header("X-Request-ID"), "");
  EXPECT_EQ(js.Header("X-RateLimit-Limit"), "");

  auto file = s.Get("/wormhole/zub-setting/logo.txt");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "stored");
  EXPECT_EQ(file.Header("Content-Disposition"), "attachment; filename=\"logo.txt\"");
  // The file was written above and exists, so this 404 is a refusal. The next two requests try to
  // get around it with a parent step and with encoded dots.
  EXPECT_EQ(s.Get("/wormhole/violation/2026-12-17.txt").status, 404);
  EXPECT_EQ(s.Get("/wormhole/zub-setting/../violation/2026-12-17.txt").status, 404);
  EXPECT_EQ(s.Get("/wormhole/%2e%2e/%2e%2e/etc/passwd").status, 404);

  auto traced = s.Get("/api/v1/matrix", {{"X-Request-ID", "abc-123"}});
  EXPECT_EQ(traced.Header("X-Request-ID"), "abc-123");
  EXPECT_NE(s.Stdout().find(" abc-123 200 - GET /api/v1/matrix"), std::string::npos);

  // Two API calls were counted (the .svg-like paths count too, assets do not).
  EXPECT_EQ(s.Get("/icon.svg").Header("X-RateLimit-Remaining"), "1");
  // This call takes the last place that the header above reported, and the one after it gets 429.
  // Another counted request earlier in the test would shift these results.
  EXPECT_EQ(s.Get("/api/v1/matrix").status, 200);
  auto over = s.Get("/api/v1/matrix");
  EXPECT_EQ(over.status, 429);
  EXPECT_NE(over.body.find("terlalu banyak request, request lagi nanti ya"), std::string::npos);
}

TEST(Http, ProxyHeaderSeparatesClients) {
  REQUIRE_DB();
  Server s({{"SECURITY_RATE_LIMIT_ACTIVE", "true"}, {"SECURITY_RATE_LIMIT_MAX", "2"},
            {"SERVER_BEHIND_PROXY", "true"}, {"SERVER_PROXY_REAL_API_HEADER", "X-Real-IP"}});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(s.Get("/api/v1/matrix", {{"X-Real-IP", "1.1.1.1"}}).status, 200);
  EXPECT_EQ(s.Get("/api/v1/matrix", {{"X-Real-IP", "1.1.1.1"}}).status, 429);
  EXPECT_EQ(s.Get("/api/v1/matrix", {{"X-Real-IP", "2.2.2.2"}}).status, 200);
}

}  // namespace integration_startup
