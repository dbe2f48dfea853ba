#include "util/memory_release.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace util {

namespace {

std::size_t Resident() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// What malloc has in use; it walks every arena, so it is asked only when the
// resident size could hold that much free.
std::size_t InUse() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

// Resident bytes beyond what malloc has in use.
std::size_t Idle(std::size_t resident) {
  const std::size_t in_use = InUse();
  return resident > in_use ? resident - in_use : 0;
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
    const std::size_t own = Idle(Resident());
    for (;;) {
      std::this_thread::sleep_for(kReleasePeriod);
      const std::size_t resident = Resident();
      if (resident > own + kReleaseStep && Idle(resident) > own + kReleaseStep) malloc_trim(0);
    }
  }).detach();
}

}  // namespace util
