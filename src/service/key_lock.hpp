#pragma once
// An in-process set of held keys ("enroll:" + participant id, ...): a second
// request for a held key is refused at once, never queued. The set is split
// in shards so that pupils never wait on one process-wide lock.
#include <array>
#include <functional>
#include <mutex>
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

}  // namespace service
