/*
 * Sends one GET request over a loopback connection and turns the answer into server-sent events.
 * Fill appends what the socket gives to raw_, Decode strips the chunk framing into body_, and Next
 * cuts body_ into lines and events. The constructor reads the status and headers, so they are
 * available as soon as the object exists.
 */
#include "support/event_stream.hpp"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/harness.hpp"

namespace qvtest {

EventStream::EventStream(int port, const std::string& target, Headers headers) {
  fd_ = ConnectLoopback(port);
  if (fd_ < 0) throw std::runtime_error("connect failed");
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
  for (auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "\r\n";
  ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
  // The status line and headers.
  std::string head;
  for (;;) {
    auto end = raw_.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = raw_.substr(0, end);
      // Bytes after the blank line already belong to the body and stay in raw_ for decoding.
      raw_.erase(0, end + 4);
      break;
    }
    if (!Fill(20000)) throw std::runtime_error("no answer head: " + raw_);
  }
  // In "HTTP/1.1 200 OK" the code starts at index 9.
  status_ = std::stoi(head.substr(9, 3));
  std::size_t pos = head.find("\r\n");
  // `pos` stands on the line break before each header line, hence the steps of 2.
  while (pos != std::string::npos) {
    auto next = head.find("\r\n", pos + 2);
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

void EventStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string EventStream::Header(const std::string& name) const {
  for (const auto& [k, v] : headers_)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

// True only when bytes were added. A timeout returns false and leaves finished_ alone, while a
// closed or failed connection sets it, which lets Next tell the two apart.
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
    // A chunk is taken only when whole, with its closing line break. For "1a" the size is 26, so 2
    // + 2 + 26 + 2 = 32 bytes must be present.
    if (raw_.size() < eol + 2 + size + 2) return;
    body_ += raw_.substr(eol + 2, size);
    raw_.erase(0, eol + 2 + size + 2);
  }
}

std::optional<SseEvent> EventStream::Next(int timeout_ms) {
  // One deadline covers the whole call, so comment lines that arrive meanwhile do not extend the
  // wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    Decode();
    // Lines as an EventSource reads them; a blank line dispatches.
    std::size_t eol;
    while ((eol = body_.find('\n')) != std::string::npos) {
      std::string line = body_.substr(0, eol);
      body_.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) {
        // A block without data gives no event, and its type must not leak into the next one.
        if (data_.empty()) {
          type_.clear();
          continue;
        }
        // Each data line added a newline, so the last one is cut: two lines "a" and "b" give
        // "a\nb".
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
    // Checked after the lines are used up, so events already buffered are still delivered once the
    // body has ended.
    if (finished_) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    if (!Fill(static_cast<int>(left)) && !finished_) return std::nullopt;
  }
}

// The timeout applies to each event, not to the total, and a timeout also ends the list.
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
    // Padding and other characters outside the alphabet are skipped. "QQ==" gives 16 twice, 12
    // bits in all: the upper 8 are 65, "A", and the 4 left over are dropped.
    if (v < 0) continue;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace qvtest
