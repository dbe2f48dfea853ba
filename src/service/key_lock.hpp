#pragma once
// In-process locks. KeyLock: a set of held keys ("enroll:" + participant id,
// ...); a second request for a held key is refused at once, never queued. The
// set is split in shards so that pupils never wait on one process-wide lock.
// Gate: at most a few holders at once, with a short line behind them.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace service {

class KeyLock {
 public:
  // True when the key was free and is now held by the caller.
  bool TryLock(const std::string& key) {
    Shard& s = ShardOf(key);
    std::lock_guard<std::mutex> g(s.mu);
    return s.held.insert(key).second;
  }
  void Unlock(const std::string& key) {
    Shard& s = ShardOf(key);
    std::lock_guard<std::mutex> g(s.mu);
    s.held.erase(key);
  }

  // Holds a key until it goes out of scope.
  class Guard {
   public:
    Guard(KeyLock& lock, std::string key) : lock_(lock), key_(std::move(key)), held_(lock_.TryLock(key_)) {}
    ~Guard() {
      if (held_) lock_.Unlock(key_);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool Held() const { return held_; }

   private:
    KeyLock& lock_;
    std::string key_;
    bool held_;
  };

 private:
  struct Shard {
    std::mutex mu;
    std::unordered_set<std::string> held;
  };
  Shard& ShardOf(const std::string& key) { return shards_[std::hash<std::string>{}(key) % shards_.size()]; }
  std::array<Shard, 64> shards_;
};

// At most `places` holders at once; up to `line` more callers wait for a
// place, and one more than that is refused at once. Bounds work that is
// heavy in memory without letting waiters take every worker thread.
class Gate {
 public:
  using Until = std::optional<std::chrono::steady_clock::time_point>;

  Gate(std::size_t places, std::size_t line) : free_(places), line_(line) {}

  // True once the caller holds a place; false when the line is full or no
  // place came free before `until` (a request's deadline).
  bool Enter(Until until = std::nullopt) {
    std::unique_lock<std::mutex> g(mu_);
    if (free_ == 0) {
      if (waiting_ >= line_) return false;
      ++waiting_;
      auto has_place = [&] { return free_ > 0; };
      bool got = true;
      if (until)
        got = freed_.wait_until(g, *until, has_place);
      else
        freed_.wait(g, has_place);
      --waiting_;
      if (!got) return false;
    }
    --free_;
    return true;
  }
  void Leave() {
    {
      std::lock_guard<std::mutex> g(mu_);
      ++free_;
    }
    freed_.notify_one();
  }
  std::size_t Waiting() const {
    std::lock_guard<std::mutex> g(mu_);
    return waiting_;
  }

  // Holds a place until it goes out of scope.
  class Guard {
   public:
    explicit Guard(Gate& gate, Until until = std::nullopt) : gate_(gate), held_(gate_.Enter(until)) {}
    ~Guard() {
      if (held_) gate_.Leave();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool Held() const { return held_; }

   private:
    Gate& gate_;
    bool held_;
  };

 private:
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::size_t free_, waiting_ = 0;
  const std::size_t line_;
};

}  // namespace service
