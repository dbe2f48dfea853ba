#pragma once
// A token bucket kept as the instant it is full again (the generic cell rate
// algorithm): one number of state beside its rate, so that a bound on every
// socket or every login costs next to nothing. Instants are nanoseconds on a
// steady clock, given by the caller, so that tests fix them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace util {

class TokenBucket {
 public:
  static constexpr std::int64_t kSecond = 1'000'000'000;

  // Unbounded: every take passes.
  TokenBucket() = default;
  // `per_second` tokens in the long run, `burst` of them at once (at least
  // one); 0 tokens a second: unbounded.
  TokenBucket(std::uint64_t per_second, std::uint64_t burst) { Rate(per_second, burst); }

  void Rate(std::uint64_t per_second, std::uint64_t burst) {
    per_token_ = per_second ? std::max<std::int64_t>(static_cast<std::int64_t>(kSecond / per_second), 1) : 0;
    const std::uint64_t most = per_token_ ? static_cast<std::uint64_t>(kCentury / per_token_) : 1;
    depth_ = static_cast<std::int64_t>(std::clamp<std::uint64_t>(burst, 1, most)) * per_token_;
    full_at_ = 0;
  }

  bool Bounded() const { return per_token_ != 0; }
  // Tokens the bucket holds when full.
  std::uint64_t Burst() const { return Bounded() ? static_cast<std::uint64_t>(depth_ / per_token_) : UINT64_MAX; }

  // Takes `n` tokens at `now`; false, and nothing taken, when it holds fewer.
  bool Take(std::int64_t now, std::uint64_t n = 1) {
    if (!Bounded()) return true;
    if (ReadyAt(now, n) != now) return false;
    full_at_ = std::max(full_at_, now) + static_cast<std::int64_t>(n) * per_token_;
    return true;
  }

  // The first instant from `now` on at which a take of `n` passes; -1 when
  // none ever does (more than the burst).
  std::int64_t ReadyAt(std::int64_t now, std::uint64_t n = 1) const {
    if (!Bounded()) return now;
    if (n > Burst()) return -1;
    const std::int64_t full = std::max(full_at_, now) + static_cast<std::int64_t>(n) * per_token_;
    return std::max(now, full - depth_);
  }

  // True when the bucket is full at `now`: it then remembers nothing, and a
  // keeper of many buckets may drop it.
  bool Full(std::int64_t now) const { return full_at_ <= now; }

  // Now on the steady clock, in the bucket's unit.
  static std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  static constexpr std::int64_t kCentury = kSecond * 3600 * 24 * 36525;

  std::int64_t per_token_ = 0;  // nanoseconds per token in the long run; 0: unbounded
  std::int64_t depth_ = 0;      // the burst's worth: how far past now the bucket may be full again
  std::int64_t full_at_ = 0;
};

// One bucket that several holders take from at once (the sockets of one
// login, each on its own thread).
class SharedTokenBucket {
 public:
  SharedTokenBucket(std::uint64_t per_second, std::uint64_t burst) : bucket_(per_second, burst) {}
  bool Take(std::int64_t now, std::uint64_t n = 1) {
    std::lock_guard lock(mu_);
    return bucket_.Take(now, n);
  }
  bool Full(std::int64_t now) {
    std::lock_guard lock(mu_);
    return bucket_.Full(now);
  }
  std::uint64_t Burst() const { return burst_; }

 private:
  std::mutex mu_;
  TokenBucket bucket_;
  const std::uint64_t burst_ = bucket_.Burst();
};

}  // namespace util
