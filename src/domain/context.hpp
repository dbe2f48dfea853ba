#pragma once
// What a handler hands to a service: a deadline, the request id and the
// caller. It knows nothing about HTTP. Repositories take it first and stop
// waiting on the database once the deadline has passed.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "domain/identity.hpp"

namespace domain {

struct Context {
  using Clock = std::chrono::steady_clock;

  std::optional<Clock::time_point> deadline;  // none: no deadline (background work)
  std::string request_id;                     // empty: none (background work)
  std::shared_ptr<const UserData> user;       // set by the administrator guard
  std::shared_ptr<const PesertaData> peserta; // set by the participant guard

  static Context Background() { return {}; }
  Context WithTimeout(std::chrono::milliseconds d) const {
    Context c = *this;
    c.deadline = Clock::now() + d;
    return c;
  }
  bool Expired() const { return deadline && Clock::now() >= *deadline; }
  // Milliseconds left, or -1 without a deadline.
  long long RemainingMs() const {
    if (!deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left < 0 ? 0 : left;
  }
};

// The identities as the readers of the guards give them: empty when absent.
inline UserData GetUserValueInterface(const Context& ctx) { return ctx.user ? *ctx.user : UserData{}; }
inline PesertaData GetStudentValueInterface(const Context& ctx) { return ctx.peserta ? *ctx.peserta : PesertaData{}; }

}  // namespace domain
