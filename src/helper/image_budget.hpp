#pragma once
// When each image decode of the process runs, and which are refused. Every
// route that decodes a picture (pupils' photos, settings, media, participant
// photos, shortcut icons, scanned answer papers) reserves its decode here.
//
// A decode runs on one of a few places (fewer than the cores, so that answers
// keep cores of their own) once the memory it will hold fits the budget.
// Decodes of the costly kind (a picture held whole, or CMYK) together hold at
// most half the places and half the memory, and one of them at most a quarter
// of the memory: ordinary photos always keep the rest.
//
// Waiting decodes are served in the order of a virtual deadline, their
// arrival plus kStretch times their estimated work, the cheaper first among
// equals: a photo passes a costly decode that came a little before it, and a
// costly decode comes first once it has waited kStretch times its work, so
// neither kind starves the other. A decode waits only while it can still be
// done before its request's deadline, as estimated from the work ahead of it;
// one that cannot is refused at once, as is one past the bound on decodes
// running and waiting together (each holds a worker thread).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace helper {

// What one decode costs: the memory it holds, one core's time as estimated
// from the picture's header, and whether it is of the costly kind.
struct DecodeCost {
  std::uint64_t bytes = 0;
  double seconds = 0;
  bool costly = false;
};

// The order and admission of decodes, without threads or a clock of its own:
// the caller says what happens and when.
class DecodeQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = std::uint64_t;
  struct Limits {
    std::uint64_t memory = 0;  // bytes all decodes hold together
    std::size_t places = 2;    // decodes running at once
    std::size_t most = 64;     // decodes running and waiting at once
  };
  enum class State { kWaiting, kRunning, kRefused };
  // How far a decode's work puts its turn back.
  static constexpr double kStretch = 8;

  explicit DecodeQueue(Limits limits);

  // The most one decode may hold: costly ones get a quarter of the memory.
  std::uint64_t MostBytes(bool costly) const { return costly ? limits_.memory / 4 : limits_.memory; }
  std::size_t CostlyPlaces() const { return costly_places_; }

  // A decode arriving at `now`, due by `deadline` (none: it waits as long as
  // it takes). It runs at once when its turn has come and it fits; it is
  // refused when it could never fit, when `most` decodes are already here,
  // or when it could not start in time to be done by its deadline. A decode
  // that comes before waiting ones in the order may push one of them past
  // its deadline: that one is refused then.
  Id Add(const DecodeCost& cost, std::optional<Clock::time_point> deadline, Clock::time_point now);
  State StateOf(Id id) const;
  // The latest moment a waiting decode may start and be done by its deadline.
  std::optional<Clock::time_point> LatestStart(Id id) const;
  // The decode ended (it ran), gave up waiting or was told it is refused;
  // the places and memory it held go to the next in order.
  void Remove(Id id, Clock::time_point now);

  // Wall-clock seconds that one estimated second of work takes here, learned
  // from the decodes that ended (1 until then).
  double Pace() const { return pace_; }
  std::uint64_t InUse() const { return used_; }
  std::size_t Running() const { return running_; }
  std::size_t Waiting() const { return waiting_.size(); }

 private:
  struct Entry {
    DecodeCost cost;
    std::optional<Clock::time_point> deadline;
    Clock::time_point started;
    Clock::time_point turn;  // the virtual deadline
    State state = State::kWaiting;
  };
  // Starts, in order, every waiting decode whose place and memory are free.
  void Start(Clock::time_point now);
  // Refuses the waiting decodes that, as now estimated, cannot start in time.
  void RefuseLate(Clock::time_point now);
  // When each waiting decode (in order) is expected to start.
  std::vector<Clock::time_point> ExpectedStarts(Clock::time_point now) const;
  // The wall-clock seconds a decode is expected to take.
  double Work(const Entry& e) const { return e.cost.seconds * pace_; }

  const Limits limits_;
  const std::size_t costly_places_;
  std::map<Id, Entry> entries_;
  std::vector<Id> waiting_;  // in turn order
  Id next_ = 1;
  std::uint64_t used_ = 0, costly_used_ = 0;
  std::size_t running_ = 0, costly_running_ = 0;
  double measured_, worked_;  // seconds taken and estimated, older ones counting less
  double pace_ = 1;
};

// The queue shared by the threads that decode: Take waits for a decode's turn.
class ImageBudget {
 public:
  using Limits = DecodeQueue::Limits;
  using Until = std::optional<std::chrono::steady_clock::time_point>;
  explicit ImageBudget(Limits limits) : queue_(limits), total_(limits.memory) {}
  ImageBudget(const ImageBudget&) = delete;
  ImageBudget& operator=(const ImageBudget&) = delete;

  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& o) noexcept : budget_(o.budget_), id_(o.id_) { o.budget_ = nullptr; }
    Hold& operator=(Hold&& o) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();
    bool Held() const { return budget_ != nullptr; }

   private:
    friend class ImageBudget;
    Hold(ImageBudget* b, DecodeQueue::Id id) : budget_(b), id_(id) {}
    ImageBudget* budget_ = nullptr;
    DecodeQueue::Id id_ = 0;
  };

  // A place and the decode's memory once its turn comes; nothing (Held()
  // false) when it is refused, at once or when it can no longer start in
  // time for `until`.
  Hold Take(const DecodeCost& cost, Until until = std::nullopt);
  std::uint64_t Total() const { return total_; }
  std::uint64_t MostBytes(bool costly) const { return queue_.MostBytes(costly); }
  std::uint64_t InUse() const;
  std::size_t Waiting() const;

 private:
  void Give(DecodeQueue::Id id);

  mutable std::mutex mu_;
  std::condition_variable changed_;
  DecodeQueue queue_;
  const std::uint64_t total_;
};

}  // namespace helper
