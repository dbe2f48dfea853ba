// The frame watch under every websocket (input: the first byte picks a piece
// size and whether the server is closing, the second how many pings it has
// sent, the rest is what a peer sends after the handshake): whatever the
// bytes, the watch reaches the same verdict whether they come at once or in
// pieces, as reads from a socket split them. Each piece arrives a little later.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "http/frame_watch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const bool closing = data[0] & 0x80;
  const int pings = data[1] % 8;
  data += 2;
  size -= 2;
  http::detail::FrameWatch whole, pieces;
  for (auto* w : {&whole, &pieces}) {
    w->Bound(2, 2);
    for (int i = 0; i < pings; ++i) w->PingSent();
    if (closing) w->Closing();
  }
  const bool at_once = whole.Feed(data, size, 0);
  bool split = true;
  std::int64_t now = 0;
  for (std::size_t i = 0; i < size && split; i += piece, now += 1000)
    split = pieces.Feed(data + i, std::min(piece, size - i), now);
  // Time only ever helps: whatever passed at once passes in pieces too.
  if (at_once && !split) __builtin_trap();
  if (!at_once && split && whole.verdict() != http::detail::FrameWatch::Verdict::kRate) __builtin_trap();
  return 0;
}
