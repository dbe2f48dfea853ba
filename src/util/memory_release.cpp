#include "util/memory_release.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace util {

namespace {

// Resident bytes of the process, and of those what malloc has in use.
struct Reading {
  std::size_t resident = 0, in_use = 0;
  std::size_t Idle() const { return resident > in_use ? resident - in_use : 0; }
};

Reading Read() {
  Reading m;
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  m.resident = static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const struct mallinfo2 mi = mallinfo2();
  m.in_use = mi.uordblks + mi.hblkhd;
  return m;
}

}  // namespace

void TuneMalloc() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  mallopt(M_ARENA_MAX, static_cast<int>(2 * cores));
  // Fixing the bound also keeps the trim of each arena's top at glibc's 128 KiB.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMapping));
}

void StartMemoryRelease() {
  std::thread([] {
    // Code, stacks and the like: what the process holds besides malloc's blocks.
    const std::size_t own = Read().Idle();
    for (;;) {
      std::this_thread::sleep_for(kReleasePeriod);
      if (Read().Idle() > own + kReleaseStep) malloc_trim(0);
    }
  }).detach();
}

}  // namespace util
