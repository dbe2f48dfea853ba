#pragma once
// Where the end of pupils' logins is told to whoever holds something of them
// besides the database and the login cache: the websocket hub closes their
// sockets. Listeners are added at start-up; Ended may be called from any
// thread and must not block.
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace component {

class LoginEnds {
 public:
  using Listener = std::function<void(const std::vector<std::string>& peserta_ids)>;

  void Listen(Listener fn) {
    std::lock_guard lock(mu_);
    listeners_.push_back(std::move(fn));
  }

  // The logins of these participants have ended (committed).
  void Ended(const std::vector<std::string>& peserta_ids) const {
    if (peserta_ids.empty()) return;
    std::lock_guard lock(mu_);
    for (const auto& fn : listeners_) fn(peserta_ids);
  }

 private:
  mutable std::mutex mu_;
  std::vector<Listener> listeners_;
};

}  // namespace component
