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
//   use, every arena is trimmed.
#include <chrono>
#include <cstddef>

namespace util {

inline constexpr std::size_t kOwnMapping = 1 << 20;
inline constexpr std::size_t kReleaseStep = 32 << 20;
inline constexpr std::chrono::seconds kReleasePeriod{1};

// Bounds and fixes malloc's settings as above; call first thing in main.
void TuneMalloc();

// Starts the background trim; once per process.
void StartMemoryRelease();

}  // namespace util
