/*
 * Keeps byte strings in memory for a fixed lifetime, spread over shards with a lock each. A key's
 * hash picks its shard, so Set, Get and Delete hold one lock, while Sweep and Size visit the
 * shards one after another. Get treats an expired entry as absent but leaves it in place for Sweep
 * to free.
 */
#include "component/cache.hpp"

namespace component {

const domain::ErrorKind ErrEntryNotFound{"Entry not found"};

namespace {
std::uint64_t Fnv1a(std::string_view s) {
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}
}  // namespace

ShardedCache::ShardedCache(std::chrono::seconds lifetime, Clock clock, bool sweep)
    : lifetime_(lifetime), clock_(std::move(clock)) {
  if (sweep) {
    sweeper_ = std::thread([this] {
      std::unique_lock lk(stop_mu_);
      while (!stop_cv_.wait_for(lk, std::chrono::seconds(1), [this] { return stop_; })) {
        // Released during the sweep so that the destructor can set stop_ without waiting for it.
        lk.unlock();
        Sweep();
        lk.lock();
      }
    });
  }
}

ShardedCache::~ShardedCache() {
  {
    std::lock_guard lk(stop_mu_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  // The thread uses the shards, so it must end before they are destroyed.
  if (sweeper_.joinable()) sweeper_.join();
}

ShardedCache::Shard& ShardedCache::ShardFor(std::string_view key) { return shards_[Fnv1a(key) % kShards]; }

domain::Error ShardedCache::Set(std::string_view key, std::string_view value, std::chrono::seconds) {
  auto& s = ShardFor(key);
  auto expires = Now() + lifetime_;
  std::lock_guard lk(s.mu);
  auto& e = s.items[std::string(key)];
  e.value.assign(value);
  // Setting an existing key starts its lifetime anew.
  e.expires = expires;
  return {};
}

domain::Result<std::string> ShardedCache::Get(std::string_view key) {
  auto& s = ShardFor(key);
  auto now = Now();
  std::lock_guard lk(s.mu);
  auto it = s.items.find(std::string(key));
  // With a lifetime of 10 seconds an entry is gone at exactly 10.
  if (it == s.items.end() || it->second.expires <= now) return domain::Error(ErrEntryNotFound);
  return it->second.value;
}

domain::Error ShardedCache::Delete(std::string_view key) {
  auto& s = ShardFor(key);
  std::lock_guard lk(s.mu);
  auto it = s.items.find(std::string(key));
  if (it == s.items.end()) return ErrEntryNotFound;
  s.items.erase(it);
  return {};
}

void ShardedCache::Sweep() {
  auto now = Now();
  for (auto& s : shards_) {
    std::lock_guard lk(s.mu);
    for (auto it = s.items.begin(); it != s.items.end();) {
      if (it->second.expires <= now)
        it = s.items.erase(it);
      else
        ++it;
    }
  }
}

std::size_t ShardedCache::Size() {
  std::size_t n = 0;
  // Expired entries not yet swept are counted too.
  for (auto& s : shards_) {
    std::lock_guard lk(s.mu);
    n += s.items.size();
  }
  return n;
}

}  // namespace component
