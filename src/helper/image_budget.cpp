#include "helper/image_budget.hpp"

#include <algorithm>
#include <cmath>

namespace helper {

namespace {

using BudgetSeconds = std::chrono::duration<double>;

// The pace is learned over about this many seconds of estimated work, the
// latest counting most; it starts from one second at the estimates' pace.
constexpr double kPaceMemory = 10;
constexpr double kPacePrior = 1;
// However the measures go, an estimate is not trusted further than this.
constexpr double kPaceLeast = 0.25, kPaceMost = 8;

double SecondsBetween(DecodeQueue::Clock::time_point from, DecodeQueue::Clock::time_point to) {
  return std::chrono::duration_cast<BudgetSeconds>(to - from).count();
}

DecodeQueue::Clock::time_point SecondsAfter(DecodeQueue::Clock::time_point at, double seconds) {
  return at + std::chrono::duration_cast<DecodeQueue::Clock::duration>(BudgetSeconds(seconds));
}

}  // namespace

DecodeQueue::DecodeQueue(Limits limits)
    : limits_(limits), costly_places_(std::max<std::size_t>(1, limits.places / 2)),
      measured_(kPacePrior), worked_(kPacePrior) {}

DecodeQueue::Id DecodeQueue::Add(const DecodeCost& cost, std::optional<Clock::time_point> deadline,
                                 Clock::time_point now) {
  const Id id = next_++;
  Entry& e = entries_[id];
  e.cost = cost;
  e.deadline = deadline;
  if (cost.bytes > MostBytes(cost.costly) || running_ + waiting_.size() >= limits_.most) {
    e.state = State::kRefused;
    return id;
  }
  e.turn = SecondsAfter(now, kStretch * Work(e));
  // After every decode whose turn is earlier, or as early and no dearer.
  auto at = std::find_if(waiting_.begin(), waiting_.end(), [&](Id other) {
    const Entry& o = entries_.at(other);
    return o.turn > e.turn || (o.turn == e.turn && o.cost.seconds > e.cost.seconds);
  });
  waiting_.insert(at, id);
  Start(now);
  RefuseLate(now);
  return id;
}

DecodeQueue::State DecodeQueue::StateOf(Id id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? State::kRefused : it->second.state;
}

std::optional<DecodeQueue::Clock::time_point> DecodeQueue::LatestStart(Id id) const {
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.state != State::kWaiting || !it->second.deadline) return std::nullopt;
  return SecondsAfter(*it->second.deadline, -Work(it->second));
}

void DecodeQueue::Remove(Id id, Clock::time_point now) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  const Entry& e = it->second;
  if (e.state == State::kRunning) {
    used_ -= e.cost.bytes;
    --running_;
    if (e.cost.costly) {
      costly_used_ -= e.cost.bytes;
      --costly_running_;
    }
    // What it took against what it was thought to take, weighed by its work.
    const double keep = std::exp(-e.cost.seconds / kPaceMemory);
    measured_ = measured_ * keep + std::max(0.0, SecondsBetween(e.started, now));
    worked_ = worked_ * keep + e.cost.seconds;
    pace_ = std::clamp(measured_ / worked_, kPaceLeast, kPaceMost);
  } else if (e.state == State::kWaiting) {
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), id));
  }
  entries_.erase(it);
  Start(now);
}

void DecodeQueue::Start(Clock::time_point now) {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    Entry& e = entries_.at(*it);
    // A costly decode past its kind's share waits for one of its kind to
    // end, and holds nobody else back meanwhile.
    if (e.cost.costly &&
        (costly_running_ >= costly_places_ || costly_used_ + e.cost.bytes > limits_.memory / 2)) {
      ++it;
      continue;
    }
    // Otherwise the next place and memory that free are its own, so a large
    // decode is not passed over for ever by smaller ones.
    if (running_ >= limits_.places || used_ + e.cost.bytes > limits_.memory) break;
    e.state = State::kRunning;
    e.started = now;
    used_ += e.cost.bytes;
    ++running_;
    if (e.cost.costly) {
      costly_used_ += e.cost.bytes;
      ++costly_running_;
    }
    it = waiting_.erase(it);
  }
}

std::vector<DecodeQueue::Clock::time_point> DecodeQueue::ExpectedStarts(Clock::time_point now) const {
  // Seconds from now until each place, and each place a costly decode may
  // take, frees: running decodes end at their start plus their work.
  std::vector<double> free(limits_.places, 0), costly(costly_places_, 0);
  std::size_t place = 0, costly_place = 0;
  for (const auto& [id, e] : entries_) {
    if (e.state != State::kRunning) continue;
    const double left = std::max(0.0, SecondsBetween(now, e.started) + Work(e));
    if (place < free.size()) free[place++] = left;
    if (e.cost.costly && costly_place < costly.size()) costly[costly_place++] = left;
  }
  // Each waiting decode, in order, takes the first place that frees (and,
  // when costly, the first of its kind's).
  std::vector<Clock::time_point> starts;
  starts.reserve(waiting_.size());
  for (Id id : waiting_) {
    const Entry& e = entries_.at(id);
    auto p = std::min_element(free.begin(), free.end());
    double at = *p;
    if (e.cost.costly) {
      auto c = std::min_element(costly.begin(), costly.end());
      at = std::max(at, *c);
      *c = at + Work(e);
    }
    *p = at + Work(e);
    starts.push_back(SecondsAfter(now, at));
  }
  return starts;
}

void DecodeQueue::RefuseLate(Clock::time_point now) {
  // The first late decode is refused; those behind it then start earlier,
  // so the estimate is made again.
  for (;;) {
    const auto starts = ExpectedStarts(now);
    std::size_t late = 0;
    for (; late < waiting_.size(); ++late) {
      const Entry& e = entries_.at(waiting_[late]);
      if (e.deadline && SecondsAfter(starts[late], Work(e)) > *e.deadline) break;
    }
    if (late == waiting_.size()) return;
    entries_.at(waiting_[late]).state = State::kRefused;
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(late));
  }
}

ImageBudget::Hold& ImageBudget::Hold::operator=(Hold&& o) noexcept {
  if (this != &o) {
    if (budget_) budget_->Give(id_);
    budget_ = o.budget_;
    id_ = o.id_;
    o.budget_ = nullptr;
  }
  return *this;
}

ImageBudget::Hold::~Hold() {
  if (budget_) budget_->Give(id_);
}

ImageBudget::Hold ImageBudget::Take(const DecodeCost& cost, Until until) {
  using State = DecodeQueue::State;
  std::unique_lock<std::mutex> g(mu_);
  const auto id = queue_.Add(cost, until, DecodeQueue::Clock::now());
  // Its coming may have refused others.
  changed_.notify_all();
  for (;;) {
    const State state = queue_.StateOf(id);
    if (state == State::kRunning) return Hold(this, id);
    if (state == State::kRefused) {
      queue_.Remove(id, DecodeQueue::Clock::now());
      return {};
    }
    const auto latest = queue_.LatestStart(id);
    if (!latest) {
      changed_.wait(g);
    } else if (DecodeQueue::Clock::now() >= *latest) {
      // Too late to be done in time: its place in the order goes to the next.
      queue_.Remove(id, DecodeQueue::Clock::now());
      changed_.notify_all();
      return {};
    } else {
      changed_.wait_until(g, *latest);
    }
  }
}

void ImageBudget::Give(DecodeQueue::Id id) {
  {
    std::lock_guard<std::mutex> g(mu_);
    queue_.Remove(id, DecodeQueue::Clock::now());
  }
  changed_.notify_all();
}

std::uint64_t ImageBudget::InUse() const {
  std::lock_guard<std::mutex> g(mu_);
  return queue_.InUse();
}

std::size_t ImageBudget::Waiting() const {
  std::lock_guard<std::mutex> g(mu_);
  return queue_.Waiting();
}

}  // namespace helper
