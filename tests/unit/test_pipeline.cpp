// The middleware chain and the static mounts, run in-process through App::Handle.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "http/app.hpp"
#include "http/static.hpp"
#include "middleware/middleware.hpp"

namespace unit_pipeline {

namespace {

// Runs one request through the app without a socket and returns the context with the response in
// it. The target is split at the first question mark: "/a?b=1" gives path "/a" and query "b=1",
// and without one substr(0, npos) keeps the whole path. Calls that name no address share one, so
// the limiter counts them as one client.
http::Ctx Serve(const http::App& app, std::string method, std::string path,
              http::HeaderList headers = {}, std::string ip = "10.0.0.1") {
  http::Ctx c;
  c.req.method = std::move(method);
  auto q = path.find('?');
  c.req.path = path.substr(0, q);
  if (q != std::string::npos) c.req.query_string = path.substr(q + 1);
  c.req.headers = std::move(headers);
  c.ip = std::move(ip);
  app.Handle(c);
  return c;
}

// Embedded files are answered through static_body while handlers fill body, so the one that holds
// text is taken.
std::string Body(const http::Ctx& c) { return c.res.body.empty() ? std::string(c.res.static_body) : c.res.body; }

}  // namespace

TEST(Pipeline, RecoveryTurnsAThrowIntoA500AndKeepsServing) {
  http::App app;
  app.Use(middleware::Recovery());
  app.Get("/boom", {}, [](http::Ctx&) { throw std::runtime_error("kaboom"); });
  app.Get("/ok", {}, [](http::Ctx& c) { c.Send(200, "fine"); });
  // The log line goes to stderr, so capturing starts before the request and is ended right after
  // it.
  testing::internal::CaptureStderr();
  auto c = Serve(app, "GET", "/boom");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.res.status, 500);
  EXPECT_EQ(c.res.body, "kaboom");
  EXPECT_NE(err.find(R"("code":"01")"), std::string::npos);
  EXPECT_NE(err.find("panic: kaboom"), std::string::npos);
  EXPECT_EQ(Serve(app, "GET", "/ok").res.body, "fine");
}

TEST(Pipeline, RoutingOrderParamsAndNotFound) {
  http::App app;
  // Both handlers match the same path; the first one registered must answer.
  app.Get("/api/v1/soals/:id", {}, [](http::Ctx& c) { c.Send(200, "one " + c.Param("id")); });
  app.Get("/api/v1/soals/:id", {}, [](http::Ctx& c) { c.Send(200, "two"); });
  // Calling next runs the rest of the chain. A guard that returns without it ends the request
  // there, so the "in" of the handler does not appear.
  auto guard = [](http::Ctx& c, const http::Next& next) {
    if (c.Header("X-Pass") == "yes") return next();
    c.SendStatus(401);
  };
  app.Post("/guarded", {guard}, [](http::Ctx& c) { c.Send(200, "in"); });
  EXPECT_EQ(Serve(app, "GET", "/api/v1/soals/abc").res.body, "one abc");
  // HEAD is served by the GET route, and a slash at the end does not stop the match.
  EXPECT_EQ(Serve(app, "HEAD", "/api/v1/soals/abc/").res.body, "one abc");
  EXPECT_EQ(Serve(app, "POST", "/guarded").res.body, "Unauthorized");
  EXPECT_EQ(Serve(app, "POST", "/guarded", {{"X-Pass", "yes"}}).res.body, "in");
  auto nf = Serve(app, "GET", "/nothing");
  EXPECT_EQ(nf.res.status, 404);
  EXPECT_EQ(nf.res.body, "Cannot GET /nothing");
}

// Suffixes are matched exactly and by case: .jpg is skipped, but .jpeg and .JS are not. Under
// /wormhole/ a .txt is skipped as well, so there the folder decides and not the suffix.
TEST(Pipeline, SkipRule) {
  struct Case {
    const char* path;
    bool skipped;
  } cases[] = {{"/wormhole/a.txt", true}, {"/assets/index.js", true}, {"/a.css", true}, {"/a.jpg", true},
               {"/a.png", true},          {"/a.svg", false},          {"/a.jpeg", false}, {"/a.JS", false},
               {"/api/v1/matrix", false}, {"/favicon.ico", false}};
  for (const auto& c : cases) EXPECT_EQ(middleware::Skip(c.path), c.skipped) << c.path;
}

TEST(Pipeline, LimiterSlidingWindow) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(10);
  http::App app;
  app.Use(middleware::RequestId());
  // The clock is read through a reference to now, so moving now moves the window without sleeping.
  // The two zeros select the defaults, which the headers below show as 5 requests.
  app.Use(middleware::Limiter({0, 0, [&] { return now; }}));
  app.Get("/api", {}, [](http::Ctx& c) { c.Send(200, "ok"); });
  app.Get("/x.js", {}, [](http::Ctx& c) { c.Send(200, "js"); });

  for (int i = 0; i < 5; ++i) {
    auto c = Serve(app, "GET", "/api");
    ASSERT_EQ(c.res.status, 200) << i;
    EXPECT_EQ(c.ResHeader("X-RateLimit-Limit"), "5");
    // Counts down 4, 3, 2, 1, 0. If the asset request of each round were counted too, the second
    // round would report 2 instead of 3.
    EXPECT_EQ(c.ResHeader("X-RateLimit-Remaining"), std::to_string(4 - i));
    EXPECT_EQ(Serve(app, "GET", "/x.js").res.status, 200);  // assets are not counted
  }
  auto over = Serve(app, "GET", "/api");
  EXPECT_EQ(over.res.status, 429);
  EXPECT_NE(over.res.body.find("terlalu banyak request, request lagi nanti ya"), std::string::npos);
  EXPECT_FALSE(over.ResHeader("Retry-After").empty());
  // Another address has its own allowance.
  EXPECT_EQ(Serve(app, "GET", "/api", {}, "10.0.0.2").res.status, 200);
  // Two full windows later the old hits no longer weigh.
  now += std::chrono::seconds(121);
  EXPECT_EQ(Serve(app, "GET", "/api").res.status, 200);
}

TEST(Pipeline, RequestIdAndCors) {
  http::App app;
  app.Use(middleware::RequestId());
  app.Use(middleware::Cors());
  app.Get("/api", {}, [](http::Ctx& c) { c.Send(200, c.base.request_id); });
  app.Get("/a.js", {}, [](http::Ctx& c) { c.Send(200, "js"); });

  auto own = Serve(app, "GET", "/api", {{"X-Request-ID", "trace-123"}});
  EXPECT_EQ(own.ResHeader("X-Request-ID"), "trace-123");
  EXPECT_EQ(own.res.body, "trace-123");
  auto fresh = Serve(app, "GET", "/api");
  EXPECT_EQ(fresh.ResHeader("X-Request-ID").size(), 36u);
  EXPECT_EQ(fresh.ResHeader("Access-Control-Allow-Origin"), "*");
  auto js = Serve(app, "GET", "/a.js");
  EXPECT_TRUE(js.ResHeader("X-Request-ID").empty());
  EXPECT_TRUE(js.ResHeader("Access-Control-Allow-Origin").empty());

  // No OPTIONS route exists, so the 204 comes from the middleware itself. It lists the methods and
  // repeats the headers the browser asked for.
  auto pre = Serve(app, "OPTIONS", "/api",
                 {{"Origin", "http://x"}, {"Access-Control-Request-Method", "PUT"},
                  {"Access-Control-Request-Headers", "authorization,content-type"}});
  EXPECT_EQ(pre.res.status, 204);
  EXPECT_EQ(pre.ResHeader("Access-Control-Allow-Methods"), "GET,POST,HEAD,PUT,DELETE,PATCH");
  EXPECT_EQ(pre.ResHeader("Access-Control-Allow-Headers"), "authorization,content-type");
  EXPECT_TRUE(pre.ResHeader("Access-Control-Allow-Credentials").empty());
}

TEST(Pipeline, CompressionPicksTheAcceptedEncoding) {
  // Long enough to be compressed, where the two bytes of /small are left as they are.
  const std::string big(5000, 'a');
  http::App app;
  app.Use(middleware::Compress());
  app.Get("/big", {}, [&](http::Ctx& c) { c.JSON(200, "\"" + big + "\""); });
  app.Get("/small", {}, [](http::Ctx& c) { c.JSON(200, "{}"); });

  struct Case {
    // br wins although the first case lists it last, so the order in the header does not decide
    // there.
    const char* accept;
    const char* encoding;
  } cases[] = {{"gzip, deflate, br", "br"}, {"gzip", "gzip"}, {"deflate", "deflate"}, {"", ""}, {"identity", ""}};
  for (const auto& k : cases) {
    auto c = Serve(app, "GET", "/big", {{"Accept-Encoding", k.accept}});
    EXPECT_EQ(c.ResHeader("Content-Encoding"), k.encoding) << k.accept;
    if (std::string(k.encoding) == "gzip") {
      // The text with its quotes is 5002 bytes and the buffer 5016, so a single inflate with
      // Z_FINISH can reach the end of the stream.
      std::string out(big.size() + 16, '\0');
      z_stream zs{};
      // 15 is the largest window; adding 16 makes zlib expect a gzip header instead of its own.
      inflateInit2(&zs, 15 + 16);
      zs.next_in = reinterpret_cast<Bytef*>(c.res.body.data());
      zs.avail_in = static_cast<uInt>(c.res.body.size());
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      ASSERT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
      out.resize(zs.total_out);
      inflateEnd(&zs);
      EXPECT_EQ(out, "\"" + big + "\"");
    }
  }
  EXPECT_TRUE(Serve(app, "GET", "/small", {{"Accept-Encoding", "gzip"}}).ResHeader("Content-Encoding").empty());
}

TEST(Pipeline, EmbeddedTrees) {
  http::App app;
  // The tree at "/" is mounted first and matches the other paths too, so it must pass on what it
  // does not hold; otherwise /adm and the route below could not answer.
  app.Use("/", http::EmbeddedStatic("/", "stu", 900));
  app.Use("/adm", http::EmbeddedStatic("/adm", "adm", 900));
  app.Get("/api/v1/x", {}, [](http::Ctx& c) { c.Send(200, "route"); });

  auto root = Serve(app, "GET", "/");
  EXPECT_EQ(root.res.status, 200);
  EXPECT_NE(Body(root).find("data-app=\"stu\""), std::string::npos);
  EXPECT_EQ(root.ResHeader("Cache-Control"), "public, max-age=900");
  EXPECT_FALSE(root.ResHeader("Last-Modified").empty());
  auto adm = Serve(app, "GET", "/adm");
  EXPECT_NE(Body(adm).find("data-app=\"adm\""), std::string::npos);
  EXPECT_NE(Body(Serve(app, "GET", "/adm/")).find("data-app=\"adm\""), std::string::npos);
  EXPECT_EQ(Serve(app, "GET", "/assets").res.status, 403);  // a directory without an index
  EXPECT_EQ(Serve(app, "GET", "/assets/index.js").ResHeader("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(Serve(app, "GET", "/api/v1/x").res.body, "route");
  EXPECT_EQ(Serve(app, "GET", "/missing.html").res.status, 404);
  EXPECT_EQ(Serve(app, "POST", "/").res.status, 404);
}

TEST(Pipeline, StorageDownloadsStayInsideTheFolder) {
  namespace fs = std::filesystem;
  fs::path tmp = fs::path(::testing::TempDir()) / "qv_wormhole_test";
  // A folder left by a broken-off run would make create_symlink throw, as the links would exist
  // already.
  fs::remove_all(tmp);
  fs::create_directories(tmp / "storage/media");
  fs::create_directories(tmp / "storage/violation");
  std::ofstream(tmp / "storage/media/a b.txt") << "hello";
  std::ofstream(tmp / "storage/violation/2026-12-17.txt") << "log";
  std::ofstream(tmp / "secret.txt") << "secret";
  // Two links whose own paths look ordinary: one leads to a file outside the storage folder, the
  // other into the blocked violation folder. Both must be refused, so the resolved target has to
  // be checked and not only the requested path.
  fs::create_symlink(tmp / "secret.txt", tmp / "storage/media/out.txt");
  fs::create_directory_symlink(tmp / "storage/violation", tmp / "storage/media/v");

  http::App app;
  app.Use("/wormhole", http::FolderDownload("/wormhole", (tmp / "storage").string(), {"violation"}, 60));
  auto ok = Serve(app, "GET", "/wormhole/media/a%20b.txt");
  EXPECT_EQ(ok.res.status, 200);
  // The answer names the file by its path on disk, with %20 already decoded.
  EXPECT_EQ(ok.res.file_path, (tmp / "storage/media/a b.txt").string());
  EXPECT_EQ(ok.ResHeader("Content-Disposition"), "attachment; filename=\"a b.txt\"");
  EXPECT_EQ(ok.ResHeader("Cache-Control"), "public, max-age=60");

  for (const char* bad : {"/wormhole/violation/2026-12-17.txt", "/wormhole/media/../../secret.txt",
                          "/wormhole/media/%2e%2e/%2e%2e/secret.txt", "/wormhole/media/out.txt",
                          "/wormhole/media/v/2026-12-17.txt", "/wormhole/media", "/wormhole/nope.txt",
                          "/wormhole/media/..%2f..%2fsecret.txt"}) {
    // Refused files get the same 404 as missing ones, and the empty file_path shows that no file
    // was handed over for sending.
    auto c = Serve(app, "GET", bad);
    EXPECT_EQ(c.res.status, 404) << bad;
    EXPECT_TRUE(c.res.file_path.empty()) << bad;
  }
  fs::remove_all(tmp);
}

}  // namespace unit_pipeline
