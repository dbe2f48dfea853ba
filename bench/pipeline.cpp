// Cost of one API request through the middleware chain and the envelope,
// without the network: what every request pays before its handler's work.
#include <benchmark/benchmark.h>

#include "component/cache.hpp"
#include "http/app.hpp"
#include "http/static.hpp"
#include "middleware/middleware.hpp"
#include "util/envelope.hpp"

namespace {

// Measures two in-memory costs: a submit request passing through the whole app, and a read from
// the general cache. The app is built on the first call and then shared, so the threads of the
// eight-thread run all send their requests through the same instance. Each thread fills in its own
// context and hands it to Handle.
http::App& App() {
  static http::App app = [] {
    http::App a;
    a.Use(middleware::Recovery());
    a.Use(middleware::RequestId());
    a.Use(middleware::Cors());
    a.Use(middleware::Compress());
    a.Use(middleware::Limiter({1 << 30, 60, nullptr}));
    a.Use("/", http::EmbeddedStatic("/", "stu", 900));
    a.Use("/adm", http::EmbeddedStatic("/adm", "adm", 900));
    for (int i = 0; i < 300; ++i)  // a realistic number of routes ahead of the one we hit
      a.Get("/api/v1/r" + std::to_string(i) + "/:id", {}, [](http::Ctx& c) { c.SendStatus(200); });
    a.Post("/api/v1/ujian-peserta/submit", {}, [](http::Ctx& c) {
      c.JSON(200, util::NewSuccessResponse(util::Json("00")));
    });
    return a;
  }();
  return app;
}

void BM_SubmitThroughChain(benchmark::State& st) {
  auto& app = App();
  for (auto _ : st) {
    // Built anew in each iteration so that no headers or response body carry over from the
    // previous request; filling it is part of the measured time.
    http::Ctx c;
    c.req.method = "POST";
    c.req.path = "/api/v1/ujian-peserta/submit";
    c.req.headers = {{"Accept-Encoding", "gzip, br"}, {"Authorization", "Bearer x"}};
    c.req.body = R"({"id":"3f1c","jawab":"A"})";
    c.ip = "10.1.2.3";
    app.Handle(c);
    benchmark::DoNotOptimize(c.res.body);
  }
}
BENCHMARK(BM_SubmitThroughChain)->Threads(1)->Threads(8);

void BM_GeneralCacheGet(benchmark::State& st) {
  static component::ShardedCache cache(std::chrono::hours(24), nullptr, false);
  // The static initialiser runs once and other threads wait for it, so no Get starts before all
  // 100,000 keys are stored.
  static bool filled = [] {
    for (int i = 0; i < 100000; ++i) cache.Set("x-peserta:" + std::to_string(i), std::string(300, 'v'), {});
    return true;
  }();
  (void)filled;
  // Spreads the threads over the keys: thread 0 starts at key 0, thread 1 at 7919, thread 7 at
  // 55433. The modulo below wraps 100000 back to key 0.
  int i = static_cast<int>(st.thread_index()) * 7919;
  for (auto _ : st) {
    auto r = cache.Get("x-peserta:" + std::to_string(i++ % 100000));
    benchmark::DoNotOptimize(r.value);
  }
}
BENCHMARK(BM_GeneralCacheGet)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
