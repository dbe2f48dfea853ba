#include "support/fake_vendor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "support/harness.hpp"

namespace qvtest {

FakeVendor::FakeVendor() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    DieWithParent(parent);
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::string script = std::string(QV_SOURCE_DIR) + "/tests/support/fake_vendor.py";
    ::execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string line;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  // Reads one byte at a time up to the newline, waiting up to 60 s for each byte. The write end is
  // closed in this process, so a child that exits early gives end of file here instead of a full
  // wait.
  while (line.find('\n') == std::string::npos) {
    if (::poll(&p, 1, 60000) <= 0 || ::read(fds[0], &c, 1) != 1) break;
    line += c;
  }
  ::close(fds[0]);
  if (line.rfind("PORT ", 0) != 0) {
    ::kill(pid_, SIGKILL);  // no destructor runs after a throwing constructor
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("fake vendor did not start: " + line);
  }
  // For "PORT 8123" the text from index 5 is "8123" and the newline, where stoi stops.
  port_ = std::stoi(line.substr(5));
}

FakeVendor::~FakeVendor() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string FakeVendor::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

namespace {
// RawRequest reads until the peer closes, so without "Connection: close" a kept-alive answer would
// hold it until its receive timeout. A body that is not JSON becomes null, which the waiting
// methods below treat as not there yet.
nlohmann::json Control(int port, const std::string& method, const std::string& path, const std::string& body = "") {
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
                    "application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  auto r = RawRequest(port, req);
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}
}  // namespace

void FakeVendor::Play(const nlohmann::json& steps) const { Control(port_, "POST", "/_play", steps.dump()); }
void FakeVendor::Reset() const { Control(port_, "POST", "/_reset", "{}"); }
nlohmann::json FakeVendor::Requests() const { return Control(port_, "GET", "/_requests"); }

// Asks about 20 times a second, so 5 seconds means up to 100 tries plus the time of the requests.
// On timeout it returns the last answer, perhaps with fewer than n entries, so the caller must
// check the size.
nlohmann::json FakeVendor::WaitRequests(std::size_t n, int seconds) const {
  nlohmann::json r;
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

// ---- EventStream ----

EventStream::EventStream(int port, const std::string& target, std::vector<std::pair<std::string, std::string>> headers) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
  for (auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "\r\n";
  ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
  // The status line and headers.
  std::string head;
  // Bytes after the blank line may arrive together with the head; they stay in raw_ as the start
  // of the body.
  for (;;) {
    auto end = raw_.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = raw_.substr(0, end);
      raw_.erase(0, end + 4);
      break;
    }
    if (!Fill(20000)) throw std::runtime_error("no answer head: " + raw_);
  }
  // In "HTTP/1.1 200 OK" the code is the three characters from index 9.
  status_ = std::stoi(head.substr(9, 3));
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    auto next = head.find("\r\n", pos + 2);
    // pos is at the line break before the header. The last header has none after it, because head
    // was cut before the blank line, so it runs to the end.
    std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(v.begin());
      headers_.emplace_back(line.substr(0, colon), v);
    }
    pos = next;
  }
  if (strcasecmp(Header("Transfer-Encoding").c_str(), "chunked") != 0) {
    // Not a stream: the rest is the whole body.
    while (Fill(20000)) {
    }
    body_ = raw_;
    raw_.clear();
    finished_ = true;
  }
}

EventStream::~EventStream() { Close(); }

// Resetting fd_ makes a second call harmless and lets Fill refuse a closed stream.
void EventStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string EventStream::Header(const std::string& name) const {
  for (const auto& [k, v] : headers_)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

// False means no new bytes. Only a recv that ends or fails sets finished_, which lets Next tell a
// closed connection from a quiet one.
bool EventStream::Fill(int timeout_ms) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char buf[8192];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    finished_ = true;
    return false;
  }
  raw_.append(buf, static_cast<std::size_t>(n));
  return true;
}

void EventStream::Decode() {
  for (;;) {
    auto eol = raw_.find("\r\n");
    if (eol == std::string::npos) return;
    std::size_t size = std::stoul(raw_.substr(0, eol), nullptr, 16);
    if (size == 0) {
      finished_ = true;
      raw_.clear();
      return;
    }
    // Waits for the whole chunk and its line break. For "5\r\nhello\r\n" eol is 1, so 1 + 2 + 5 +
    // 2 = 10 bytes are needed; a shorter piece stays in raw_ for the next Fill.
    if (raw_.size() < eol + 2 + size + 2) return;
    body_ += raw_.substr(eol + 2, size);
    raw_.erase(0, eol + 2 + size + 2);
  }
}

std::optional<SseEvent> EventStream::Next(int timeout_ms) {
  // One deadline covers the whole call, however many reads an event takes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    Decode();
    // Lines as an EventSource reads them; a blank line dispatches.
    std::size_t eol;
    // Chunks need not end where lines do, so a partial line waits in body_.
    while ((eol = body_.find('\n')) != std::string::npos) {
      std::string line = body_.substr(0, eol);
      body_.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) {
        if (data_.empty()) {
          type_.clear();
          continue;
        }
        // Each data line was stored with a newline, and the last one is cut: "data: a" then "data:
        // b" gives "a\nb".
        SseEvent e{type_.empty() ? "message" : type_, data_.substr(0, data_.size() - 1)};
        type_.clear();
        data_.clear();
        return e;
      }
      if (line[0] == ':') continue;
      auto colon = line.find(':');
      std::string field = line.substr(0, colon);
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      if (field == "event") type_ = value;
      if (field == "data") data_ += value + "\n";
    }
    // Checked after the buffered lines, so events received before the end are still handed out;
    // one without its closing blank line is not.
    if (finished_) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    if (!Fill(static_cast<int>(left)) && !finished_) return std::nullopt;
  }
}

// The timeout applies to each event anew, so this stops at the end of the stream or at the first
// silence that long.
std::vector<SseEvent> EventStream::Rest(int timeout_ms) {
  std::vector<SseEvent> out;
  while (auto e = Next(timeout_ms)) out.push_back(*e);
  return out;
}

std::string DecodeBase64Url(const std::string& s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  for (char c : s) {
    int v = val(c);
    // Characters outside the alphabet, such as "=" padding, are skipped.
    if (v < 0) continue;
    acc = (acc << 6) | v;
    bits += 6;
    // A byte is taken once 8 bits are there. "TQ" gives 19 and 16, so acc is 1232 with 12 bits;
    // 1232 >> 4 is 77, "M", and the 4 bits left over are dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace qvtest
