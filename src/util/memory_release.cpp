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
std::size_t Idle(std::size_t resident, std::size_t in_use) { return resident > in_use ? resident - in_use : 0; }

std::size_t Distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

}  // namespace

bool TrimPolicy::Ask(std::size_t resident) {
  if (resident <= own_ + kReleaseStep) return false;
  if (!futile_ || Distance(resident, futile_resident_) >= kReleaseStep) return true;
  return ++quiet_ % kFutileAskEvery == 0;
}

bool TrimPolicy::Due(std::size_t resident, std::size_t in_use) const {
  if (Idle(resident, in_use) <= own_ + kReleaseStep) return false;
  return !futile_ || Distance(in_use, futile_in_use_) >= kReleaseStep ||
         Distance(resident, futile_resident_) >= kReleaseStep;
}

void TrimPolicy::Trimmed(std::size_t resident_before, std::size_t resident_after, std::size_t in_use) {
  // Less than a quarter of a step back: little to gain from trying again soon.
  futile_ = resident_before < resident_after + kReleaseStep / 4;
  futile_resident_ = resident_after;
  futile_in_use_ = in_use;
  quiet_ = 0;
}

void TuneMalloc() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  mallopt(M_ARENA_MAX, static_cast<int>(2 * cores));
  // Fixing the bound also keeps the trim of each arena's top at glibc's 128 KiB.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMapping));
}

void StartMemoryRelease() {
  std::thread([] {
    // Code, stacks and the like: what the process holds besides malloc's blocks.
    TrimPolicy policy(Idle(Resident(), InUse()));
    for (;;) {
      std::this_thread::sleep_for(kReleasePeriod);
      const std::size_t resident = Resident();
      if (!policy.Ask(resident)) continue;
      const std::size_t in_use = InUse();
      if (!policy.Due(resident, in_use)) continue;
      malloc_trim(0);
      policy.Trimmed(resident, Resident(), in_use);
    }
  }).detach();
}

}  // namespace util
