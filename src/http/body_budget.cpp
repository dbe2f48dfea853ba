#include "http/body_budget.hpp"

#include <algorithm>

namespace http {

std::string_view FullText(BodyBudget::Full f) {
  switch (f) {
    case BodyBudget::Full::kServer: return "the server's body budget is full";
    case BodyBudget::Full::kPublic: return "the share of requests without a login is full";
    case BodyBudget::Full::kCaller: return "the caller's share is full";
    case BodyBudget::Full::kNone: break;
  }
  return "";
}

BodyBudget::Usage BodyBudget::Used(const std::string& caller) const {
  std::lock_guard lock(mu_);
  Usage u{used_, public_used_, 0};
  if (auto it = callers_.find(caller); it != callers_.end()) u.caller = it->second.bytes;
  return u;
}

bool BodyBudget::Join(const std::string& caller) {
  std::lock_guard lock(mu_);
  return ++callers_[caller].bodies == 1;
}

void BodyBudget::Leave(const std::string& caller) {
  std::lock_guard lock(mu_);
  auto it = callers_.find(caller);
  if (it != callers_.end() && --it->second.bodies == 0) callers_.erase(it);
}

BodyBudget::Full BodyBudget::Take(const std::string& caller, bool login, bool first, std::size_t n) {
  std::lock_guard lock(mu_);
  if (n > limit_ - used_) return Full::kServer;
  if (!login && n > public_limit_ - public_used_) return Full::kPublic;
  Caller& c = callers_[caller];
  if (!first && n > caller_limit_ - std::min(c.bytes, caller_limit_)) return Full::kCaller;
  used_ += n;
  if (!login) public_used_ += n;
  c.bytes += n;
  return Full::kNone;
}

void BodyBudget::Give(const std::string& caller, bool login, std::size_t n) {
  if (n == 0) return;
  std::lock_guard lock(mu_);
  used_ -= n;
  if (!login) public_used_ -= n;
  if (auto it = callers_.find(caller); it != callers_.end()) it->second.bytes -= n;
}

BodyBudget::Hold::Hold(std::shared_ptr<BodyBudget> budget, std::string caller, bool login)
    : budget_(std::move(budget)), caller_(std::move(caller)), login_(login), granted_(kFreeBytes) {
  first_ = budget_->Join(caller_);
}

BodyBudget::Hold::~Hold() {
  budget_->Give(caller_, login_, counted());
  budget_->Leave(caller_);
}

BodyBudget::Full BodyBudget::Hold::Ensure(std::size_t n) {
  if (used_ + n <= granted_) return Full::kNone;
  const std::size_t more = used_ + n - granted_;
  if (auto full = budget_->Take(caller_, login_, first_, more * kParseFactor); full != Full::kNone) return full;
  granted_ += more;
  return Full::kNone;
}

bool BodyBudget::Hold::Use(std::size_t n) {
  if (Ensure(n) != Full::kNone) return false;
  used_ += n;
  return true;
}

void BodyBudget::Hold::Settle() {
  if (granted_ <= std::max(used_, kFreeBytes)) return;
  const std::size_t spare = granted_ - std::max(used_, kFreeBytes);
  granted_ -= spare;
  budget_->Give(caller_, login_, spare * kParseFactor);
}

}  // namespace http
