/*
 * Starts the vendor script, learns its port from the first line of its output, then steers it over
 * loopback HTTP. The constructor blocks until that line is in, so the port is known before a test
 * can call another method. Queueing steps, resetting and reading records all go through Control.
 */
#include "fakes/fake_vendor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "fakes/fake_process.hpp"
#include "support/harness.hpp"

namespace qvtest {

FakeVendor::FakeVendor() {
  int fds[2];
  // Close-on-exec keeps both pipe ends from leaking into the script; the copy that dup2 puts on
  // its standard output does not inherit the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = StartFake("fake_vendor.py", {}, fds[1]);
  ::close(fds[1]);
  // The script's first line names the port it listens on.
  std::string line;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos) {
    // With the parent's write end closed, a script that exits early gives end of file here. The 60
    // seconds bound the wait for each byte, not for the whole line.
    if (::poll(&p, 1, 60000) <= 0 || ::read(fds[0], &c, 1) != 1) break;
    line += c;
  }
  ::close(fds[0]);
  if (line.rfind("PORT ", 0) != 0) {
    StopFake(pid_);  // no destructor runs after a throwing constructor
    throw std::runtime_error("fake vendor did not start: " + line);
  }
  port_ = std::stoi(line.substr(5));
}

FakeVendor::~FakeVendor() { StopFake(pid_); }

std::string FakeVendor::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

namespace {
nlohmann::json Control(int port, const std::string& method, const std::string& path, const std::string& body = "") {
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
                    "application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  auto r = RawRequest(port, req);
  // Parsing without exceptions turns a reply that is not JSON into null, which the waiting methods
  // treat as not ready yet.
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}
}  // namespace

void FakeVendor::Play(const nlohmann::json& steps) const { Control(port_, "POST", "/_play", steps.dump()); }
void FakeVendor::Reset() const { Control(port_, "POST", "/_reset", "{}"); }
nlohmann::json FakeVendor::Requests() const { return Control(port_, "GET", "/_requests"); }

nlohmann::json FakeVendor::WaitRequests(std::size_t n, int seconds) const {
  nlohmann::json r;
  // Twenty tries a second: 15 seconds means 300 tries, plus the time the requests take. On a
  // time-out the last reply is returned, so the caller must still check its size.
  for (int i = 0; i < seconds * 20; ++i) {
    r = Requests();
    if (r.is_array() && r.size() >= n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return r;
}

nlohmann::json FakeVendor::WaitEvents(std::size_t n, int seconds) const {
  nlohmann::json r;
  for (int i = 0; i < seconds * 20; ++i) {
    r = Control(port_, "GET", "/_events");
    if (r.is_array() && r.size() >= n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return r;
}

}  // namespace qvtest
