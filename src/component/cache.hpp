#pragma once
// In-memory byte cache with one fixed lifetime per cache, sharded by the
// key's FNV-1a hash so concurrent requests rarely meet on a lock.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "domain/error.hpp"

namespace component {

extern const domain::ErrorKind ErrEntryNotFound;  // "Entry not found"

class CacheRepository {
 public:
  virtual ~CacheRepository() = default;
  // The lifetime argument has no effect: entries live for the cache's own lifetime.
  virtual domain::Error Set(std::string_view key, std::string_view value, std::chrono::seconds lifetime) = 0;
  virtual domain::Result<std::string> Get(std::string_view key) = 0;
  virtual domain::Error Delete(std::string_view key) = 0;
};

class ShardedCache final : public CacheRepository {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t kShards = 1024;

  // `sweep` false leaves expiry to reads (tests drive a fake clock).
  explicit ShardedCache(std::chrono::seconds lifetime, Clock clock = nullptr, bool sweep = true);
  ~ShardedCache() override;

  domain::Error Set(std::string_view key, std::string_view value, std::chrono::seconds lifetime) override;
  domain::Result<std::string> Get(std::string_view key) override;
  domain::Error Delete(std::string_view key) override;
  // Drops every expired entry; runs every second on the sweeper thread.
  void Sweep();
  std::size_t Size();

 private:
  struct Entry {
    std::string value;
    std::chrono::steady_clock::time_point expires;
  };
  struct Shard {
    std::mutex mu;
    std::unordered_map<std::string, Entry> items;
  };
  Shard& ShardFor(std::string_view key);
  std::chrono::steady_clock::time_point Now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

  std::chrono::seconds lifetime_;
  Clock clock_;
  std::array<Shard, kShards> shards_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread sweeper_;
};

}  // namespace component
