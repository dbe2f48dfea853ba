#pragma once
// The body of an answer that is written after its handler has returned (an
// event stream). The HTTP layer provides it; services write to it without
// knowing about HTTP.
#include <functional>
#include <string>

namespace domain {

class ReplyStream {
 public:
  virtual ~ReplyStream() = default;
  // Queues the bytes as one piece and sends them as soon as the connection
  // can take them; never blocks. Does nothing once the client has gone or
  // the body has ended.
  virtual void Write(std::string bytes) = 0;
  // Ends the body; later writes are dropped.
  virtual void End() = 0;
  // `fn` runs once (on an I/O thread) when the client goes away before End.
  virtual void OnGone(std::function<void()> fn) = 0;
  // Runs `fn` on the pool meant for blocking work (database calls).
  virtual void Run(std::function<void()> fn) = 0;
};

}  // namespace domain
