#pragma once
// The memory that request bodies may hold, shared by every caller. No Beast
// here: the server holds one, and the unit tests drive it directly.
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
// - the whole budget (`limit`);
// - for a caller without a login, the share of such callers together, an
//   eighth of the budget, so that they cannot take what logged-in requests need;
// - its caller's share (`caller_limit`): a caller is a login (a participant
//   or an administrator), or an address for a request without one. A
//   caller's first body in flight may grow to what its route allows; the
//   caller's further bodies wait for room within the share.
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

  // Why a body could not grow.
  enum class Full { kNone, kServer, kPublic, kCaller };

  BodyBudget(std::size_t limit, std::size_t caller_limit)
      : limit_(limit), public_limit_(limit / 8), caller_limit_(caller_limit) {}

  std::size_t limit() const { return limit_; }
  std::size_t public_limit() const { return public_limit_; }

  // What is counted now: in all, for callers without a login, for one caller.
  struct Usage {
    std::size_t all = 0, without_login = 0, caller = 0;
  };
  Usage Used(const std::string& caller = "") const;

  // One body's share; given back when it goes.
  class Hold {
   public:
    Hold(std::shared_ptr<BodyBudget> budget, std::string caller, bool login);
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
    std::shared_ptr<BodyBudget> budget_;
    std::string caller_;
    bool login_;
    bool first_ = false;       // the caller's first body in flight: not held to the caller's share
    std::size_t used_ = 0;     // body bytes kept in memory
    std::size_t granted_ = 0;  // body bytes that may be kept (free ones included)
  };

 private:
  struct Caller {
    std::size_t bytes = 0;
    std::size_t bodies = 0;
  };
  // Registers a body of `caller`; true when it is the caller's only one.
  bool Join(const std::string& caller);
  void Leave(const std::string& caller);
  Full Take(const std::string& caller, bool login, bool first, std::size_t n);
  void Give(const std::string& caller, bool login, std::size_t n);

  mutable std::mutex mu_;
  std::size_t used_ = 0, public_used_ = 0;
  std::unordered_map<std::string, Caller> callers_;
  const std::size_t limit_, public_limit_, caller_limit_;
};

std::string_view FullText(BodyBudget::Full f);

}  // namespace http
