#pragma once
// The middleware chain every request passes, in this order: recovery, request
// id, CORS, compression, rate limiter, access log.
#include <chrono>
#include <functional>
#include <string_view>

#include "http/types.hpp"

namespace middleware {

// Stored files and front-end assets skip request id, CORS, the limiter and
// the access log.
bool Skip(std::string_view path);

http::Middleware Recovery();
http::Middleware RequestId();
http::Middleware Cors();
http::Middleware Compress();

struct LimiterOptions {
  long long max = 0;       // below 1: 5
  long long seconds = 0;   // below 1: 60
  std::function<std::chrono::steady_clock::time_point()> clock;  // tests
};
http::Middleware Limiter(LimiterOptions opts);
http::Middleware AccessLog();

}  // namespace middleware
