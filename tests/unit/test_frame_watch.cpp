// The websocket frame watch: the rates of messages, pings and unasked pongs,
// the free answers to the server's pings, and what a closing socket still
// reads; every instant is fixed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "http/frame_watch.hpp"

namespace unit_frame_watch {

using http::detail::FrameWatch;
using Verdict = FrameWatch::Verdict;

namespace {

// `n` frames as a client sends them (masked, zero key), of `payload` bytes each.
std::string Frames(int n, bool fin, int opcode, std::size_t payload = 0) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  f += static_cast<char>(0x80 | payload);
  f.append(4 + payload, '\0');
  std::string out;
  for (int i = 0; i < n; ++i) out += f;
  return out;
}
std::string Messages(int n) { return Frames(n, true, 1, 3); }
std::string Pings(int n) { return Frames(n, true, 9); }
std::string Pongs(int n) { return Frames(n, true, 10); }
std::string Closes(int n) { return Frames(n, true, 8, 2); }

constexpr std::int64_t kMs = 1000;  // microseconds

struct Step {
  std::int64_t at_ms;
  std::string bytes;
  bool passes;
};

}  // namespace

TEST(FrameWatch, RatesBurstsAndClosing) {
  struct Case {
    std::string what;
    unsigned messages = 2, pings = 2;
    int pings_sent = 0;
    bool closing = false;
    std::vector<Step> steps;
    Verdict verdict;
  };
  // At 2 a second a peer may send 20 at once, then one every 500 ms.
  std::vector<Step> steady{{0, Messages(20), true}};
  for (int i = 1; i <= 50; ++i) steady.push_back({i * 500, Messages(1), true});
  steady.push_back({50 * 500, Messages(1), false});
  const std::vector<Case> cases{
      {"a burst of messages", 2, 2, 0, false, {{0, Messages(20), true}, {0, Messages(1), false}}, Verdict::kRate},
      {"messages at the rate after a burst", 2, 2, 0, false, steady, Verdict::kRate},
      {"a long silence earns no more than a burst",
       2, 2, 0, false, {{0, Messages(20), true}, {3'600'000, Messages(20), true}, {3'600'000, Messages(1), false}},
       Verdict::kRate},
      {"a flood of empty messages", 2, 2, 0, false, {{0, Frames(10'000, true, 1), false}}, Verdict::kRate},
      {"a burst of pings", 2, 2, 0, false, {{0, Pings(20), true}, {0, Pings(1), false}}, Verdict::kRate},
      {"pings and unasked pongs share their rate",
       2, 2, 0, false, {{0, Pings(10) + Pongs(10), true}, {0, Pongs(1), false}}, Verdict::kRate},
      {"the answers to the server's pings are free, however late",
       2, 2, 300, false, {{0, Pongs(300), true}, {0, Pings(20), true}, {0, Pongs(1), false}}, Verdict::kRate},
      {"messages do not use up pings", 2, 2, 0, false, {{0, Messages(20) + Pings(20), true}}, Verdict::kNone},
      {"a fragmented message counts once",
       2, 2, 0, false, {{0, Frames(1023, false, 2, 1) + Frames(1, true, 0, 1), true}, {0, Messages(19), true}},
       Verdict::kNone},
      {"too many frames in one message", 1000, 1000, 0, false, {{0, Frames(1025, false, 2, 1), false}},
       Verdict::kMessage},
      {"unbounded", 0, 0, 0, false, {{0, Messages(100'000) + Pings(100'000), true}}, Verdict::kNone},
      {"a close frame is never counted", 1, 1, 0, false, {{0, Closes(100), true}}, Verdict::kNone},
      {"closing: what was under way, then only the close",
       1000, 1000, 0, true, {{0, Pongs(4) + Messages(4) + Closes(1), true}, {0, Pings(1), false}},
       Verdict::kClosing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameWatch w;
    w.Bound(c.messages, c.pings);
    for (int i = 0; i < c.pings_sent; ++i) w.PingSent();
    if (c.closing) w.Closing();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& s = c.steps[i];
      const auto* p = reinterpret_cast<const unsigned char*>(s.bytes.data());
      EXPECT_EQ(w.Feed(p, s.bytes.size(), s.at_ms * kMs), s.passes) << "step " << i;
    }
    EXPECT_EQ(w.verdict(), c.verdict);
    // A peer once stopped stays stopped.
    const std::string one = Messages(1);
    if (c.verdict != Verdict::kNone)
      EXPECT_FALSE(w.Feed(reinterpret_cast<const unsigned char*>(one.data()), one.size(), 24 * 3'600'000 * kMs));
  }
}

}  // namespace unit_frame_watch
