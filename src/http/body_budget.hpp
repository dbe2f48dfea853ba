#pragma once
// The memory that requests may hold, shared by every caller: their bodies
// (BodyBudget) and what their connections read them into (BufferBudget). No
// Beast here: the server holds one of each, and the unit tests drive them
// directly.
//
// A body's share grows as its bytes arrive; bytes that have not arrived hold
// nothing, so a client that declares a large body and sends it slowly holds
// only what it sent. Every body is counted twice its size: once for its
// bytes, once for what parsing it makes (its JSON, the records read from it).
// The first kFreeBytes of a body are not counted at all: a login, an answer,
// an unsure mark or a finish never waits for anybody else's body. Those
// bytes are bounded like a request header is, by the connection caps.
//
// Past those bytes a body takes from
// - the whole budget (`limit`), less an eighth of it kept for the bodies of
//   a pupil's exam routes (the reserve): a logged-in caller's exam body takes
//   from the reserve first, one body per caller at a time, so that an answer
//   up to its route's limit finds room whoever holds the rest, and a class of
//   pupils that holds many answers half sent keeps one each in it;
// - for a caller without a login, the share of such callers together, an
//   eighth of the budget, so that they cannot take what logged-in requests
//   need;
// - its caller's share: a caller is a login (a participant or an
//   administrator), whose share is `caller_limit`, or an address for a
//   request without one, whose share is an eighth of the share of callers
//   without a login (and no more than `caller_limit`), so that one address
//   cannot take what the others need. A caller's first body in flight may
//   grow to what its route allows; the caller's further bodies wait for room
//   within the share;
// - for what a body counts past kLargeFrom (a large image, the settings'
//   two), the share of large bodies together, half of the budget outside the
//   reserve: twenty pupils sending the largest photos they may cannot hold
//   the whole budget, and another pupil's ordinary photo, or a form, still
//   finds room beside them.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace http {

class BodyBudget {
 public:
  static constexpr std::size_t kFreeBytes = 8 << 10;
  static constexpr std::size_t kParseFactor = 2;
  // What a body counts before it is a large one: a photo of about 1.5 MB as
  // base64 inside JSON.
  static constexpr std::size_t kLargeFrom = 4 << 20;

  // Why a body could not grow.
  enum class Full { kNone, kServer, kPublic, kCaller, kLarge };

  BodyBudget(std::size_t limit, std::size_t caller_limit)
      : limit_(limit),
        reserve_limit_(limit / 8),
        public_limit_(limit / 8),
        large_limit_((limit - reserve_limit_) / 2),
        caller_limit_(caller_limit),
        address_limit_(std::min(caller_limit, public_limit_ / 8)) {}

  std::size_t limit() const { return limit_; }
  std::size_t public_limit() const { return public_limit_; }
  std::size_t reserve_limit() const { return reserve_limit_; }
  std::size_t address_limit() const { return address_limit_; }
  std::size_t large_limit() const { return large_limit_; }
  // The most one body of this kind can ever be counted for.
  std::size_t Ceiling(bool login, bool exam) const {
    const std::size_t most = !login ? public_limit_ : exam ? limit_ : limit_ - reserve_limit_;
    return std::min(most, kLargeFrom + large_limit_);
  }

  // What is counted now: in all, for callers without a login, in the exam
  // reserve, in large bodies past kLargeFrom, for one caller.
  struct Usage {
    std::size_t all = 0, without_login = 0, reserve = 0, large = 0, caller = 0;
  };
  Usage Used(const std::string& caller = "") const;

  // One body's share; given back when it goes. `exam`: a body of a pupil's
  // exam route, sent with a login, which may take from the reserve.
  class Hold {
   public:
    Hold(std::shared_ptr<BodyBudget> budget, std::string caller, bool login, bool exam = false);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Makes sure `n` more body bytes may be kept in memory: true when they
    // fit (already granted, free, or taken now), else why not.
    Full Ensure(std::size_t n);
    // Records `n` bytes kept; takes what was not granted before when it fits.
    bool Use(std::size_t n);
    // The body is complete (or left memory for a file): what was granted and
    // not used goes back.
    void Settle();
    // The body went to a file: it keeps nothing in memory from now on.
    void Spilled() {
      used_ = 0;
      Settle();
    }

    const std::string& caller() const { return caller_; }
    // Bytes taken from the budget: what is granted past the free ones, twice.
    std::size_t counted() const { return (granted_ - kFreeBytes) * kParseFactor; }

   private:
    // Gives back `n` of the count, from its top: what is past kLargeFrom
    // first, what came from the reserve last.
    void GiveBack(std::size_t n);

    std::shared_ptr<BodyBudget> budget_;
    std::string caller_;
    bool login_;
    bool exam_;                // may hold the exam reserve
    bool first_ = false;       // the caller's first body in flight: not held to the caller's share
    bool reserve_ = false;     // the caller's body in the exam reserve
    std::size_t reserved_ = 0;  // of counted(), what sits in the reserve
    std::size_t large_ = 0;     // of counted(), what is past kLargeFrom
    std::size_t used_ = 0;     // body bytes kept in memory
    std::size_t granted_ = 0;  // body bytes that may be kept (free ones included)
  };

 private:
  struct Caller {
    std::size_t bytes = 0;
    std::size_t bodies = 0;
    bool reserve = false;  // one of its bodies holds the exam reserve
  };
  // Registers a body of `caller`; true when it is the caller's only one.
  bool Join(const std::string& caller);
  void Leave(const std::string& caller, bool reserve);
  // What one body takes now: `n` more of its count, `large` of them past
  // kLargeFrom. An exam body becomes its caller's body in the reserve
  // (`*reserve`) when the caller has none there; `*reserved` grows by what
  // came from the reserve.
  struct Growth {
    std::size_t n = 0, large = 0;
  };
  Full Take(const std::string& caller, bool login, bool first, bool exam, bool* reserve, Growth g,
            std::size_t* reserved);
  // Gives back `n` of a body's count: `reserved` of it to the reserve, `large` to the large bodies' share.
  void Give(const std::string& caller, bool login, std::size_t n, std::size_t reserved, std::size_t large);

  mutable std::mutex mu_;
  std::size_t used_ = 0, public_used_ = 0, reserve_used_ = 0, large_used_ = 0;
  std::unordered_map<std::string, Caller> callers_;
  const std::size_t limit_, reserve_limit_, public_limit_, large_limit_, caller_limit_, address_limit_;
};

std::string_view FullText(BodyBudget::Full f);

// What connections hold outside the bodies' budget: their read buffers and,
// while a body is awaited, their parsed header. Each connection holds its
// first kFreeBytes without asking (more than a browser's request header and
// the buffer it is read into take), bounded by the connection caps; past
// them it takes from one bound shared by every connection, so that
// connections that send large headers, or hold many read buffers, hold at
// most `limit` between them.
class BufferBudget {
 public:
  static constexpr std::size_t kFreeBytes = 8 << 10;

  explicit BufferBudget(std::size_t limit) : limit_(limit) {}
  std::size_t limit() const { return limit_; }
  std::size_t Used() const { return used_.load(std::memory_order_relaxed); }

  // One connection's share.
  class Hold {
   public:
    explicit Hold(std::shared_ptr<BufferBudget> budget) : budget_(std::move(budget)) {}
    ~Hold() { budget_->Give(counted_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // The connection holds `bytes` now: true when that fits (what it held
    // less goes back); false, holding what it held before, when the bound
    // has no room for the growth.
    bool Resize(std::size_t bytes);
    std::size_t counted() const { return counted_; }

   private:
    std::shared_ptr<BufferBudget> budget_;
    std::size_t counted_ = 0;  // past the free bytes
  };

 private:
  bool Take(std::size_t n);
  void Give(std::size_t n) {
    if (n) used_.fetch_sub(n, std::memory_order_relaxed);
  }

  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

}  // namespace http
