// The websocket frame watch: the rates of messages, pings and unasked pongs
// and of their payload bytes, the free answers to the server's pings, and
// what a closing socket still reads; every instant is fixed. And the token
// bucket every such rate counts with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "http/frame_watch.hpp"
#include "util/token_bucket.hpp"

namespace unit_frame_watch {

using http::detail::FrameWatch;
using Verdict = FrameWatch::Verdict;

namespace {

// `n` frames as a client sends them (masked, zero key), of `payload` bytes each.
std::string Frames(int n, bool fin, int opcode, std::size_t payload = 0) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const int extended = payload < 126 ? 0 : payload < 65536 ? 2 : 8;
  f += static_cast<char>(0x80 | (extended == 0 ? payload : extended == 2 ? 126 : 127));
  for (int i = extended - 1; i >= 0; --i) f += static_cast<char>((payload >> (8 * i)) & 0xff);
  f.append(4 + payload, '\0');
  std::string out;
  for (int i = 0; i < n; ++i) out += f;
  return out;
}
std::string Messages(int n) { return Frames(n, true, 1, 3); }
std::string Pings(int n) { return Frames(n, true, 9); }
std::string Pongs(int n) { return Frames(n, true, 10); }
std::string Closes(int n) { return Frames(n, true, 8, 2); }
// A text message of `bytes` in frames of at most `frame` bytes each.
std::string Message(std::size_t bytes, std::size_t frame) {
  std::string out;
  for (std::size_t at = 0; at < bytes || at == 0; at += frame)
    out += Frames(1, at + frame >= bytes, at == 0 ? 1 : 0, std::min(frame, bytes - at));
  return out;
}

constexpr std::int64_t kMs = 1'000'000;  // nanoseconds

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
    std::uint64_t bytes = 0, largest = 0;  // payload bytes a second (0: unbounded); the largest message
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
      // Payload bytes at 1,000 a second: ten seconds' worth, or one message of
      // the largest size, at once.
      {"one message of the largest size, then nothing more at once",
       0, 0, 0, false, {{0, Message(65536, 65536), true}, {0, Messages(1), false}}, Verdict::kRate, 1000, 65536},
      {"after it, the bytes earned back at the rate",
       0, 0, 0, false, {{0, Message(65536, 65536), true}, {5'000, Message(5000, 5000), true}, {5'000, Messages(1), false}},
       Verdict::kRate, 1000, 65536},
      {"a long silence earns no more than the burst",
       0, 0, 0, false, {{3'600'000, Message(65536, 1000), true}, {3'600'000, Messages(1), false}}, Verdict::kRate, 1000,
       65536},
      {"a fragmented message counts all its frames",
       1000, 1000, 0, false, {{0, Message(64'000, 1000), true}, {0, Frames(1, false, 2, 1000) + Frames(1, true, 0, 600), false}},
       Verdict::kRate, 1000, 65536},
      {"ten seconds' worth when that is more than the largest message",
       0, 0, 0, false, {{0, Message(65536, 65536) + Message(34464, 34464), true}, {0, Messages(1), false}},
       Verdict::kRate, 10000, 65536},
      {"pings' payload counts", 0, 0, 0, false, {{0, Frames(524, true, 9, 125), true}, {0, Frames(1, true, 9, 125), false}},
       Verdict::kRate, 1000, 65536},
      {"the answers to the server's pings are free, payload and all",
       0, 0, 2000, false, {{0, Frames(2000, true, 10, 125), true}}, Verdict::kNone, 1000, 65536},
      {"a frame past the largest message is the websocket's to refuse",
       0, 0, 0, false, {{0, Frames(1, true, 2, 70'000).substr(0, 14), true}}, Verdict::kNone, 1000, 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameWatch w;
    w.Bound(c.messages, c.pings, c.bytes, c.largest);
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
    if (c.verdict != Verdict::kNone) {
      EXPECT_FALSE(w.Feed(reinterpret_cast<const unsigned char*>(one.data()), one.size(), 24 * 3'600'000 * kMs));
    }
  }
}

// The bucket alone: bursts, the long-run rate, takes of many tokens, the
// instant a refused take would pass, and when a keeper may forget it.
TEST(TokenBucket, BurstsRatesAndTurns) {
  using util::TokenBucket;
  constexpr std::int64_t kS = TokenBucket::kSecond;
  struct Take {
    std::int64_t at;
    std::uint64_t n;
    bool passes;
    std::int64_t ready_at;  // when refused: the instant it would pass (-1: never)
  };
  struct Case {
    std::string what;
    std::uint64_t per_second, burst;
    std::vector<Take> takes;
  };
  const std::vector<Case> cases{
      {"a burst, then one a second", 1, 3,
       {{0, 1, true, 0}, {0, 1, true, 0}, {0, 1, true, 0}, {0, 1, false, kS}, {kS, 1, true, 0}, {kS, 1, false, 2 * kS}}},
      {"many at once, within the burst", 1000, 5000,
       {{0, 5000, true, 0}, {0, 1, false, kS / 1000}, {2 * kS, 2000, true, 0}, {2 * kS, 1, false, 2 * kS + kS / 1000}}},
      {"more than the burst never passes", 10, 10, {{0, 11, false, -1}, {0, 10, true, 0}}},
      {"a refused take takes nothing", 1, 1, {{0, 1, true, 0}, {kS / 2, 1, false, kS}, {kS, 1, true, 0}}},
      {"a long rest earns only the burst", 1, 2, {{100 * kS, 2, true, 0}, {100 * kS, 1, false, 101 * kS}}},
      {"unbounded", 0, 0, {{0, 1'000'000, true, 0}, {0, 1'000'000, true, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TokenBucket b(c.per_second, c.burst);
    for (std::size_t i = 0; i < c.takes.size(); ++i) {
      const auto& t = c.takes[i];
      const std::int64_t ready = b.ReadyAt(t.at, t.n);
      EXPECT_EQ(b.Take(t.at, t.n), t.passes) << "take " << i;
      if (!t.passes) EXPECT_EQ(ready, t.ready_at) << "take " << i;
      else EXPECT_EQ(ready, t.at) << "take " << i;
    }
  }
  TokenBucket b(2, 4);
  EXPECT_TRUE(b.Full(0));
  ASSERT_TRUE(b.Take(0, 4));
  EXPECT_FALSE(b.Full(kS));
  EXPECT_TRUE(b.Full(2 * kS));
}

}  // namespace unit_frame_watch
