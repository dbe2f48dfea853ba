// The frame watch under every websocket (input: the first byte picks a piece
// size, the rest is what a peer sends after the handshake): whatever the
// bytes, the watch reaches the same verdict whether they come at once or in
// pieces, as reads from a socket split them.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "http/ws_session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  http::detail::FrameWatch whole, pieces;
  const bool at_once = whole.Feed(data, size);
  bool split = true;
  for (std::size_t i = 0; i < size && split; i += piece) split = pieces.Feed(data + i, std::min(piece, size - i));
  if (at_once != split) __builtin_trap();
  return 0;
}
