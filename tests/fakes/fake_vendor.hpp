#pragma once
// The fake chat-completion vendor (fake_vendor.py beside this file) run as a
// child process of the test.
#include <string>

#include <nlohmann/json.hpp>

namespace qvtest {

class FakeVendor {
 public:
  FakeVendor();
  ~FakeVendor();
  FakeVendor(const FakeVendor&) = delete;
  FakeVendor& operator=(const FakeVendor&) = delete;

  // The base URL to configure (OPEN_AI_FIRST_VENDOR_URL): ".../v1".
  std::string BaseUrl() const;
  int Port() const { return port_; }
  // Queues steps (see the script's description); each vendor call takes the next.
  void Play(const nlohmann::json& steps) const;
  void Reset() const;
  // The recorded vendor calls: [{"path", "headers", "body"}].
  nlohmann::json Requests() const;
  // Waits (up to `seconds`) until at least `n` calls were recorded.
  nlohmann::json WaitRequests(std::size_t n, int seconds = 15) const;
  // Connection events: [{"kind": "disconnected", "request": i}].
  nlohmann::json WaitEvents(std::size_t n, int seconds = 15) const;

 private:
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace qvtest
