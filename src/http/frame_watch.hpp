#pragma once
// The frame headers of what a websocket peer sends, seen as the bytes arrive
// (no Beast here). Beast reads empty frames inside its own read and hands
// nothing up for them, and answers each ping with a pong write of its own,
// so without this a peer could keep a core busy unseen. Payload is skipped by
// its length, not looked at.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "http/websocket.hpp"
#include "util/token_bucket.hpp"

namespace http::detail {

class FrameWatch {
 public:
  static constexpr std::uint16_t kMaxFrames = 1024;  // data frames of one message
  static constexpr std::uint8_t kMaxEmpty = 32;      // empty data frames in a row within one message
  // Frames other than its close a peer may still send once the server closes:
  // what it had under way when the close frame went out.
  static constexpr std::uint8_t kLateFrames = 8;
  // A rate holds in the long run; this many seconds' worth may come at once.
  static constexpr std::int64_t kBurstSeconds = 10;

  // Why the watch stopped a peer.
  enum class Verdict : std::uint8_t {
    kNone,
    kMessage,  // a message of too many frames, or of too many empty ones in a row
    kRate,     // messages, payload bytes, pings or unasked pongs faster than their rate
    kClosing,  // more than kLateFrames frames after the server closed
  };

  // Rates per second (0: unbounded): data messages; pings with the pongs
  // that answer no ping of the server; and the payload bytes of both. Each
  // may come kBurstSeconds' worth at once, and the bytes at least one message
  // of `largest_message` bytes, the most a message may hold. The bytes are
  // taken from `login_bytes` instead when given: the bucket of every socket
  // of the peer's login.
  void Bound(unsigned messages_per_second, unsigned controls_per_second, std::uint64_t bytes_per_second = 0,
             std::uint64_t largest_message = 0, std::shared_ptr<util::SharedTokenBucket> login_bytes = nullptr) {
    messages_.Rate(messages_per_second, kBurstSeconds * messages_per_second);
    controls_.Rate(controls_per_second, kBurstSeconds * controls_per_second);
    bytes_.Rate(bytes_per_second, WsBytesBurst(bytes_per_second, largest_message));
    login_bytes_ = std::move(login_bytes);
  }
  // The server sent a ping: its answer is free.
  void PingSent() {
    if (owed_pongs_ < 0xffff) ++owed_pongs_;
  }
  // The server is closing: from now on only the peer's close frame is due.
  void Closing() { closing_ = true; }
  Verdict verdict() const { return verdict_; }

  // Reads `n` bytes that came in at `now` (util::TokenBucket's instants);
  // false once the peer has passed a bound.
  bool Feed(const unsigned char* p, std::size_t n, std::int64_t now) {
    if (verdict_ != Verdict::kNone) return false;
    while (n > 0) {
      if (pos_ == kPayload) {
        const auto k = static_cast<std::uint32_t>(std::min<std::size_t>(left_, n));
        left_ -= k;
        p += k;
        n -= k;
        if (left_ == 0) pos_ = 0;
        continue;
      }
      const unsigned char c = *p++;
      --n;
      if (pos_ == 0) {
        b0_ = c;
      } else if (pos_ == 1) {
        b1_ = c;
        left_ = (c & 0x7f) < 126 ? (c & 0x7f) : 0;
      } else if (pos_ < 2 + ExtendedLength()) {
        // Lengths past 4 GiB saturate: Beast refuses such a frame (the message limit) anyway.
        left_ = left_ > 0xffffff ? 0xffffffff : (left_ << 8 | c);
      }
      if (++pos_ < 2 || pos_ < HeaderSize()) continue;
      if (!Frame(now)) return false;
      pos_ = left_ ? kPayload : 0;
    }
    return true;
  }

 private:
  static constexpr std::uint8_t kPayload = 0xff;
  static constexpr unsigned kClose = 0x8, kPong = 0xa;

  unsigned ExtendedLength() const { return (b1_ & 0x7f) == 126 ? 2 : (b1_ & 0x7f) == 127 ? 8 : 0; }
  unsigned HeaderSize() const { return 2 + ExtendedLength() + ((b1_ & 0x80) ? 4 : 0); }
  bool Stop(Verdict v) {
    verdict_ = v;
    return false;
  }

  bool Frame(std::int64_t now) {
    const unsigned op = b0_ & 0x0f;
    if (op == kClose) return true;
    if (closing_ && ++late_ > kLateFrames) return Stop(Verdict::kClosing);
    if (b0_ & 0x08) {  // control frames are no part of a message
      if (op == kPong && owed_pongs_ > 0) {
        --owed_pongs_;
        return true;
      }
      return (controls_.Take(now) && Paid(now)) || Stop(Verdict::kRate);
    }
    if (++frames_ > kMaxFrames) return Stop(Verdict::kMessage);
    empty_ = left_ == 0 ? static_cast<std::uint8_t>(empty_ + 1) : 0;
    if (empty_ > kMaxEmpty) return Stop(Verdict::kMessage);
    if (!Paid(now)) return Stop(Verdict::kRate);
    if (b0_ & 0x80) {  // the message is complete
      frames_ = 0;
      empty_ = 0;
      return messages_.Take(now) || Stop(Verdict::kRate);
    }
    return true;
  }

  // Takes the frame's payload from the bytes' bucket. A frame larger than
  // the whole burst is charged the burst: one past the largest message is
  // the websocket's to refuse for its size (1009), not this watch's.
  bool Paid(std::int64_t now) {
    if (login_bytes_) return login_bytes_->Take(now, std::min<std::uint64_t>(left_, login_bytes_->Burst()));
    return bytes_.Take(now, std::min<std::uint64_t>(left_, bytes_.Burst()));
  }

  util::TokenBucket messages_, controls_, bytes_;
  std::shared_ptr<util::SharedTokenBucket> login_bytes_;
  std::uint32_t left_ = 0;  // while in a header, the length read so far; then the payload still to come
  std::uint16_t frames_ = 0, owed_pongs_ = 0;
  std::uint8_t b0_ = 0, b1_ = 0, pos_ = 0, empty_ = 0, late_ = 0;  // pos_: header byte due next, or kPayload
  bool closing_ = false;
  Verdict verdict_ = Verdict::kNone;
};

}  // namespace http::detail
