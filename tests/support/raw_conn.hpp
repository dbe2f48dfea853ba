#pragma once
// Raw HTTP for tests that hold connections half sent and read answers as
// they come.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/harness.hpp"

namespace qvtest {

// A client socket that sends what it is told and reads only when asked.
class Conn {
 public:
  explicit Conn(int port) {
    fd_ = qvtest::ConnectLoopback(port);
    if (fd_ < 0) throw std::runtime_error("connect failed");
  }
  ~Conn() { Close(); }
  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  // Sends once; false when the connection refuses it (the server closed it).
  bool SendSome(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0;
  }
  // Reads for up to `ms` milliseconds; true when the server closed the connection.
  bool ReadUntilClosed(int ms, std::string* got = nullptr) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[65536];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (::poll(&p, 1, std::max(left, 1)) <= 0) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      if (got) got->append(buf, static_cast<std::size_t>(n));
    }
    return false;
  }
  // Reads one answer with a Content-Length body.
  std::string ReadAnswer(int ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[65536];
    while (std::chrono::steady_clock::now() < end) {
      auto he = got.find("\r\n\r\n");
      if (he != std::string::npos) {
        auto cl = got.find("Content-Length: ");
        std::size_t len = cl == std::string::npos ? 0 : std::stoul(got.substr(cl + 16));
        if (got.size() >= he + 4 + len) return got;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_ = -1;
};

// The status and envelope of a raw answer ("" when none came).
inline int StatusOf(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}
inline nlohmann::json EnvelopeOf(const std::string& answer) {
  auto he = answer.find("\r\n\r\n");
  auto j = nlohmann::json::parse(he == std::string::npos ? "" : answer.substr(he + 4), nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

// `n` websocket upgrades sent by hand at once, each on a connection of its
// own, which closes once its answer's head (and body, if any) is read: what
// came back to each.
inline std::vector<std::string> TryUpgrades(int port, const std::string& target, int n) {
  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < n; ++i) {
    conns.push_back(std::make_unique<Conn>(port));
    conns.back()->Send("GET " + target +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  }
  std::vector<std::string> answers;
  for (auto& c : conns) {
    answers.push_back(c->ReadAnswer(30000));
    c->Close();
  }
  return answers;
}

}  // namespace qvtest
