#pragma once
// Gives the memory a burst freed back to the system.
//
// glibc's malloc keeps what a thread freed in that thread's arena, and a
// server of many worker threads spreads a burst (large bodies, workbook
// exports, a long result list) over many arenas: the process grew by every
// burst and never shrank. A server allocator (jemalloc) would give it back,
// but measured on the exam day it held about a fifth more per connected
// pupil, so the process keeps glibc's malloc, bounded and trimmed:
// - at most two arenas per core, so that what one worker thread freed is
//   found again by the others;
// - blocks of kOwnMapping and more mapped on their own, so that a large
//   body's memory goes back when it is freed (glibc would otherwise raise
//   that bound as large blocks come and go, and keep them in its arenas);
// - once every kReleasePeriod, when more than kReleaseStep beyond what the
//   process held at start besides malloc's blocks is resident but not in
//   use, every arena is trimmed. A trim that gave back little (memory
//   pinned among blocks still in use, as after a connection flood) would
//   give back as little the next second, walking every arena for nothing:
//   the trims then wait until what is in use, or what is resident, has moved
//   by a step.
#include <chrono>
#include <cstddef>

namespace util {

inline constexpr std::size_t kOwnMapping = 1 << 20;
inline constexpr std::size_t kReleaseStep = 32 << 20;
inline constexpr std::chrono::seconds kReleasePeriod{1};

// When to trim, from what is resident and what malloc has in use. `own` is
// what the process holds besides malloc's blocks.
class TrimPolicy {
 public:
  explicit TrimPolicy(std::size_t own) : own_(own) {}
  // Whether to ask malloc what it has in use (it walks every arena): when
  // the resident size could hold a step of idle memory, and after a futile
  // trim only when the resident size has moved by a step, or now and then.
  bool Ask(std::size_t resident);
  bool Due(std::size_t resident, std::size_t in_use) const;
  // A trim ran: what was resident before and after it, and in use before it.
  void Trimmed(std::size_t resident_before, std::size_t resident_after, std::size_t in_use);

 private:
  const std::size_t own_;
  bool futile_ = false;  // the last trim gave back little
  std::size_t futile_resident_ = 0, futile_in_use_ = 0;
  unsigned quiet_ = 0;  // periods since a futile trim without asking
};

// After a futile trim, what is in use is asked once in this many periods.
inline constexpr unsigned kFutileAskEvery = 16;

// Bounds and fixes malloc's settings as above; call first thing in main.
void TuneMalloc();

// Starts the background trim; once per process.
void StartMemoryRelease();

}  // namespace util
