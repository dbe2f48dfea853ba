#pragma once
// A reader of the server's text/event-stream answers that splits events the
// way a browser's EventSource does.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.hpp"

namespace qvtest {

struct SseEvent {
  std::string event;  // "message" when the block names none
  std::string data;
};

class EventStream {
 public:
  EventStream(int port, const std::string& target, Headers headers = {});
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  int Status() const { return status_; }
  std::string Header(const std::string& name) const;
  // The next event; nullopt when the body ended (or the connection closed)
  // first, or nothing came within `timeout_ms`.
  std::optional<SseEvent> Next(int timeout_ms = 20000);
  // Every event up to the end of the body.
  std::vector<SseEvent> Rest(int timeout_ms = 20000);
  // True once the last chunk of the body arrived or the connection closed.
  bool Finished() const { return finished_; }
  // Closes the connection, as a browser leaving the page.
  void Close();

 private:
  bool Fill(int timeout_ms);
  void Decode();

  int fd_ = -1;
  int status_ = 0;
  Headers headers_;
  std::string raw_;   // bytes of the chunked body not yet decoded
  std::string body_;  // decoded body not yet split into events
  bool finished_ = false;
  std::string type_, data_;
};

// Decodes URL-safe base64 with padding, as the administrators' page does.
std::string DecodeBase64Url(const std::string& s);

}  // namespace qvtest
