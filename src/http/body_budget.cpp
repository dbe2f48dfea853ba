/*
 * Keeps the counts of request memory and refuses growth that would pass a bound. For bodies, a
 * Hold turns bytes into counted bytes: Ensure asks Take for room, Use records what is kept, and
 * Settle and the destructor return the rest through Give. The shared totals change under one
 * mutex, while a Hold's own fields have no lock, so one Hold must not be used from two threads at
 * once. Connection buffers need just one total, kept in an atomic.
 */
#include "http/body_budget.hpp"

#include <algorithm>

namespace http {

std::string_view FullText(BodyBudget::Full f) {
  switch (f) {
    case BodyBudget::Full::kServer: return "the server's body budget is full";
    case BodyBudget::Full::kPublic: return "the share of requests without a login is full";
    case BodyBudget::Full::kCaller: return "the caller's share is full";
    case BodyBudget::Full::kLarge: return "the share of large bodies is full";
    case BodyBudget::Full::kNone: break;
  }
  return "";
}

BodyBudget::Usage BodyBudget::Used(const std::string& caller) const {
  std::lock_guard lock(mu_);
  Usage u{used_, public_used_, reserve_used_, large_used_, 0};
  if (auto it = callers_.find(caller); it != callers_.end()) u.caller = it->second.bytes;
  return u;
}

// The answer is stored once in the Hold: a body that joined second stays bound to the caller's
// share even after the first has gone.
bool BodyBudget::Join(const std::string& caller) {
  std::lock_guard lock(mu_);
  return ++callers_[caller].bodies == 1;
}

// Dropping the entry with the last body keeps the map to callers that have bodies in flight.
void BodyBudget::Leave(const std::string& caller, bool reserve) {
  std::lock_guard lock(mu_);
  auto it = callers_.find(caller);
  if (it == callers_.end()) return;
  if (reserve) it->second.reserve = false;
  if (--it->second.bodies == 0) callers_.erase(it);
}

BodyBudget::Full BodyBudget::Take(const std::string& caller, bool login, bool first, bool exam, bool* reserve,
                                  Growth g, std::size_t* reserved) {
  const std::size_t n = g.n;
  std::lock_guard lock(mu_);
  Caller& c = callers_[caller];
  // Asked for as the body grows, not when it starts: a body that waits for
  // room gets the reserve once the caller's answer before it has gone.
  if (exam && !*reserve && !c.reserve) c.reserve = *reserve = true;
  // The reserve first, for the body that holds it; the rest of the budget for what it cannot hold.
  const std::size_t from_reserve = *reserve ? std::min(n, reserve_limit_ - reserve_used_) : 0;
  // What the reserve cannot hold must fit outside it. With a limit of 800 the reserve is 100; if
  // 90 of it is taken, a growth of 30 takes 10 there and needs 20 of the other 700.
  if (n - from_reserve > (limit_ - reserve_limit_) - (used_ - reserve_used_)) return Full::kServer;
  if (!login && n > public_limit_ - public_used_) return Full::kPublic;
  if (g.large > large_limit_ - large_used_) return Full::kLarge;
  const std::size_t share = login ? caller_limit_ : address_limit_;
  // A first body may have passed the share, so the min keeps the unsigned subtraction from
  // wrapping and leaves no room.
  if (!first && n > share - std::min(c.bytes, share)) return Full::kCaller;
  // Totals move only after every check has passed, so a refusal has none to undo.
  used_ += n;
  reserve_used_ += from_reserve;
  large_used_ += g.large;
  if (!login) public_used_ += n;
  c.bytes += n;
  *reserved += from_reserve;
  return Full::kNone;
}

void BodyBudget::Give(const std::string& caller, bool login, std::size_t n, std::size_t reserved, std::size_t large) {
  if (n == 0) return;
  std::lock_guard lock(mu_);
  used_ -= n;
  reserve_used_ -= reserved;
  large_used_ -= large;
  if (!login) public_used_ -= n;
  if (auto it = callers_.find(caller); it != callers_.end()) it->second.bytes -= n;
}

BodyBudget::Hold::Hold(std::shared_ptr<BodyBudget> budget, std::string caller, bool login, bool exam)
    : budget_(std::move(budget)), caller_(std::move(caller)), login_(login), exam_(exam && login), granted_(kFreeBytes) {
  first_ = budget_->Join(caller_);
}

// Give comes before Leave, which may erase the caller's entry that Give still has to lower.
BodyBudget::Hold::~Hold() {
  budget_->Give(caller_, login_, counted(), reserved_, large_);
  budget_->Leave(caller_, reserve_);
}

BodyBudget::Full BodyBudget::Hold::Ensure(std::size_t n) {
  if (used_ + n <= granted_) return Full::kNone;
  const std::size_t more = used_ + n - granted_;
  const std::size_t before = counted(), after = before + more * kParseFactor;
  // Only the part of this growth above kLargeFrom is large: going from 3 MiB to 5 MiB counted adds
  // 1 MiB, and from 5 MiB to 6 MiB adds 1 MiB.
  const std::size_t large = after - std::min(after, std::max(before, kLargeFrom));
  if (auto full = budget_->Take(caller_, login_, first_, exam_, &reserve_, {more * kParseFactor, large}, &reserved_);
      full != Full::kNone)
    return full;
  granted_ += more;
  large_ += large;
  return Full::kNone;
}

bool BodyBudget::Hold::Use(std::size_t n) {
  if (Ensure(n) != Full::kNone) return false;
  used_ += n;
  return true;
}

void BodyBudget::Hold::GiveBack(std::size_t n) {
  // With 100 counted and 30 of it reserved, giving back 80 takes 70 from outside the reserve and
  // 10 from it. This reads counted(), so granted_ may be lowered only afterwards.
  const std::size_t from_reserve = n - std::min(n, counted() - reserved_);
  const std::size_t from_large = std::min(n, large_);
  reserved_ -= from_reserve;
  large_ -= from_large;
  budget_->Give(caller_, login_, n, from_reserve, from_large);
}

void BodyBudget::Hold::Settle() {
  if (granted_ <= std::max(used_, kFreeBytes)) return;
  // Never goes below the free bytes, or counted() would wrap. With 10 KiB used and 20 KiB granted,
  // 10 KiB is spare and 20 KiB of count goes back.
  const std::size_t spare = granted_ - std::max(used_, kFreeBytes);
  GiveBack(spare * kParseFactor);
  granted_ -= spare;
}

bool BufferBudget::Take(std::size_t n) {
  std::size_t used = used_.load(std::memory_order_relaxed);
  do {
    if (n > limit_ - std::min(used, limit_)) return false;
  } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  // A failed exchange reloads `used`, so the bound is checked again against the newest total.
  return true;
}

bool BufferBudget::Hold::Resize(std::size_t bytes) {
  // Only the difference moves: growing from 12 KiB to 20 KiB takes 8 KiB, and shrinking to 6 KiB
  // then returns all 12 KiB counted.
  const std::size_t counted = bytes > kFreeBytes ? bytes - kFreeBytes : 0;
  if (counted > counted_ && !budget_->Take(counted - counted_)) return false;
  if (counted < counted_) budget_->Give(counted_ - counted);
  counted_ = counted;
  return true;
}

}  // namespace http
