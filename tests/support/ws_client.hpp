#pragma once
// A small websocket client for the integration tests (Beast lives only in
// ws_client.cpp). It reads on its own thread, answers pings, and keeps the
// text frames it receives for the test to take one by one.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qvtest {

// The target of the websocket endpoint for a token and a kind ("00": a
// pupil's exam client, else a monitor).
inline std::string WsAct(const std::string& token, const std::string& kind) {
  std::string out = "/ws/message?act=";
  for (char ch : token + ";" + kind) {
    if (ch == '|') out += "%7C";
    else if (ch == ';') out += "%3B";
    else out += ch;
  }
  return out;
}

// One frame as a client sends it, by hand: masked with a zero key (so the
// payload reads as it is).
inline std::string WsFrame(bool fin, int opcode, const std::string& payload) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const std::size_t n = payload.size();
  const int extended = n < 126 ? 0 : n < 65536 ? 2 : 8;
  f += static_cast<char>(0x80 | (extended == 0 ? n : extended == 2 ? 126 : 127));
  for (int i = extended - 1; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xff);
  f.append(4, '\0');
  return f + payload;
}

class WsClient {
 public:
  // Opens ws://127.0.0.1:port + target; Open() tells whether the handshake passed.
  // With `reading` false nothing is read (so no ping is answered) until
  // StartReading: a peer that is there but behind on its reading.
  WsClient(int port, const std::string& target, bool reading = true);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  bool Open() const;
  void StartReading();
  // The next text frame, or none when nothing arrives within `wait`.
  std::optional<std::string> Next(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
  // True once the server has ended the connection (waits up to `wait`). A
  // client that reads nothing (and so answers no ping) sees it on the socket.
  bool Closed(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
  // The code of the close frame the server sent; 0 while none came (or the
  // connection was dropped without one). Known to a reading client.
  int CloseCode() const;
  std::string CloseReason() const;  // the reason the close frame gave
  int Pings() const;                    // pings received so far
  void Pong();                          // one pong, asked for or not (reading or not)
  void Send(const std::string& text, bool binary = false);
  // Onto the connection as they are (hand-made frames); true when all of them
  // went within 5 s, false when the server stopped taking them.
  bool SendRaw(const std::string& bytes);
  void Close();                         // a close frame, then wait for the server's
  void Drop();                          // the socket goes without a close frame

 private:
  struct Impl;
  // Starts a write on the client's loop (`start` calls its second argument
  // when the write is done) and waits up to 5 s for it; true when it was done.
  static bool WriteAndWait(const std::shared_ptr<Impl>& p, std::function<void(Impl&, std::function<void()>)> start);
  std::shared_ptr<Impl> impl_;
};

}  // namespace qvtest
