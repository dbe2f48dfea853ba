#pragma once
// One accepted websocket connection, as the HTTP layer hands it over. No Beast
// here: the hub and the handlers include only this.
//
// A handler takes over an upgrade request by setting Response::websocket; the
// server then completes the handshake and calls that function with the
// connection (on an I/O thread, before any frame is read). The connection
// pings every few seconds and ends when no pong arrives in time (unless its
// limits turn that off), when a message passes the size limit, when its
// outgoing queue is full (a peer that stopped reading) or when either side
// closes it. A message of more than 1,024 frames, or with more than 32 empty
// frames in a row, ends it at once, without a close frame: Beast reads empty
// frames without handing anything up, so only a bound on frames keeps a peer
// from spinning a core on them. A peer that sends messages, pings or pongs
// the server did not ask for, or their payload bytes, faster than its limits
// allow is closed with 1008.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/token_bucket.hpp"

namespace http {

// The payload bytes a peer may send at once: ten seconds' worth at its
// rate, and never less than one message of the largest size.
inline std::uint64_t WsBytesBurst(std::uint64_t bytes_per_second, std::uint64_t largest_message) {
  return std::max<std::uint64_t>(10 * bytes_per_second, largest_message);
}

struct WsLimits {
  std::size_t max_message = 64 << 10;  // bytes of one incoming message
  // Bytes of outgoing messages waiting; past it the connection is closed. A
  // monitor that connects is sent one message per connected pupil at once.
  std::size_t max_queue_bytes = 16 << 20;
  int ping_seconds = 3;                // a ping after this many seconds
  int pong_seconds = 5;                // the read deadline after each pong
  int first_pong_seconds = 15;         // the read deadline from the handshake to the first pong
  // Off: no read deadline at all. A pong comes back only once the peer has
  // read everything queued before its ping, so a peer that is sent bursts
  // (a monitor) and reads them slowly would be cut off although it is there;
  // one that stops reading still fills its queue and is closed.
  bool pong_deadline = true;
  // Rates per second a peer may keep up, with ten seconds' worth at once
  // (0: unbounded): data messages, and pings with pongs that answer no ping
  // of the server. The answers to the server's pings are free.
  unsigned messages_per_second = 2;
  unsigned pings_per_second = 2;
  // Payload bytes per second of those messages, pings and pongs, with ten
  // seconds' worth at once, and never less than one message of max_message.
  std::uint64_t bytes_per_second = 1024;
  std::uint64_t BytesBurst() const { return WsBytesBurst(bytes_per_second, max_message); }
  // The login's bytes, shared by all its sockets, so that a socket closed
  // for its bytes and opened again starts from what the login has left, not
  // from a new burst (none: the socket counts its own).
  std::shared_ptr<util::SharedTokenBucket> login_bytes;
};

// The close code of a socket whose login has ended (logout, a block, a reset,
// a deactivation...): the client should not reconnect with the same token.
inline constexpr int kCloseLoginEnded = 4001;

class WsConn {
 public:
  virtual ~WsConn() = default;
  // Queues one text frame; never blocks. Answers false (and sends nothing)
  // when the connection has ended; a full queue ends the connection.
  virtual bool Send(std::string text) = 0;
  // Sends a close frame after the messages queued before it and ends the
  // connection; never blocks. From then on the peer is read for little more
  // than its answering close frame.
  virtual void Close(int code = 1000, std::string reason = {}) = 0;
  // Ends the connection at once, for one that a newer one replaces: queued
  // messages are dropped, nothing more is read, and the socket goes as soon
  // as a close frame (1000) is written, without waiting for an answer.
  virtual void Evict() = 0;
  // `fn` runs once when the connection has ended, with the close code the
  // peer sent (0 when it sent none). Set it in the accept function.
  virtual void OnClose(std::function<void(int peer_code)> fn) = 0;
  // `fn` runs for each incoming data message (text or binary).
  virtual void OnMessage(std::function<void(bool binary, const std::string& data)> fn) = 0;
  virtual bool Closed() const = 0;
};

}  // namespace http
