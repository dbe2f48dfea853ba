#pragma once
// Lines that outside callers make the server write, one per refused request
// or dropped connection, paced per kind: a crowd of hostile connections would
// otherwise write thousands of lines a second to the school's disk. Past a
// burst, a kind's lines are left out beyond its rate and counted; the next
// line of that kind that is written says how many were left out.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/token_bucket.hpp"

namespace util {

class LogPace {
 public:
  static constexpr std::uint64_t kPerSecond = 100, kBurst = 1000;

  // Whether a line of `kind` is written at `now` (TokenBucket's instants):
  // nullopt when it is left out, else how many of its kind were left out
  // since the last one written.
  std::optional<std::uint64_t> Take(std::string_view kind, std::int64_t now) {
    std::lock_guard lock(mu_);
    auto [it, added] = kinds_.try_emplace(std::string(kind));
    Kind& k = it->second;
    if (added) k.bucket.Rate(kPerSecond, kBurst);
    if (!k.bucket.Take(now)) {
      ++k.left_out;
      return std::nullopt;
    }
    const std::uint64_t left_out = k.left_out;
    k.left_out = 0;
    return left_out;
  }

 private:
  struct Kind {
    TokenBucket bucket;
    std::uint64_t left_out = 0;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Kind> kinds_;  // a handful of fixed kinds
};

}  // namespace util
